#!/bin/sh
# bench-targets: travin_plist_bench
# Property-list reading in process (travin_plist_bench): the report path
# (BuildManifestReport) against libplist and its floor, and the full read
# (Plist::loadFile) against libplist, on the inputs of make_inputs.py.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/travin_plist_bench
inputs=$TRAVIN_BENCH_TMP/plist
sizes=${TRAVIN_BENCH_SIZES:-1K 100K 10M 100M}
# shellcheck disable=SC2086
python3 "$here/make_inputs.py" "$inputs" $sizes

echo "note	plist rows: libplist on XML files below 20 MiB only"
for size in $sizes; do
    for variant in dict array; do
        for form in xml bplist; do
            "$bench" warm "$TRAVIN_BENCH_REPS" report "$inputs/$variant-$size.$form"
            "$bench" warm "$TRAVIN_BENCH_REPS" load "$inputs/$variant-$size.$form"
        done
    done
done

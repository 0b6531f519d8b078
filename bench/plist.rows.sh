#!/bin/sh
# bench-targets: travin_plist_bench
# Property-list reading in process (travin_plist_bench): the report path
# (BuildManifestReport) and the full read (Plist::loadFile), each against
# libplist, the report path on XML also against pugixml, on the inputs of
# make_inputs.py.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/travin_plist_bench
inputs=$TRAVIN_BENCH_TMP/plist
sizes=${TRAVIN_BENCH_SIZES:-1K 100K 10M 100M}
# shellcheck disable=SC2086
python3 "$here/make_inputs.py" "$inputs" $sizes

for size in $sizes; do
    case $size in
    ???M) reps=$TRAVIN_BENCH_REPS_HUGE ;;
    *M) reps=$TRAVIN_BENCH_REPS_LARGE ;;
    *) reps=$TRAVIN_BENCH_REPS ;;
    esac
    for variant in dict array; do
        for form in xml bplist; do
            "$bench" warm "$reps" report "$inputs/$variant-$size.$form"
            "$bench" warm "$reps" load "$inputs/$variant-$size.$form"
        done
    done
done

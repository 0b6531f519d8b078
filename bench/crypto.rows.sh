#!/bin/sh
# bench-targets: crypto_bench TravinUtility travinutil
# The component in process (crypto_bench): SHA1, S/MIME, activation and calls.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/crypto_bench
python3 "$here/make_inputs.py" "$TRAVIN_BENCH_TMP/plist" 4K
TRAVIN_BENCH_MANIFEST=$TRAVIN_BENCH_TMP/plist/dict-4K.xml
export TRAVIN_BENCH_MANIFEST

for mib in 1 16 128; do
    reps=$TRAVIN_BENCH_REPS
    [ "$mib" -lt 16 ] || reps=$TRAVIN_BENCH_REPS_LARGE
    "$bench" warm "$reps" sha1 $((mib * 1048576))
done
for size in 1024 1048576; do
    "$bench" warm $((TRAVIN_BENCH_REPS * 2)) encrypt "$size"
    "$bench" warm $((TRAVIN_BENCH_REPS * 2)) decrypt "$size"
    "$bench" warm "$TRAVIN_BENCH_REPS" smime "$size"
done
"$bench" warm "$TRAVIN_BENCH_REPS" activation
"$bench" warm "$TRAVIN_BENCH_REPS" calls
"$bench" warm 3 keygen

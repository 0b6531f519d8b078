#!/bin/sh
# bench-targets: registry_bench
# The registry store with 20,000 and 100,000 values in one key: a read (the
# first call parses, later ones reuse the parsed file), a write, a write and
# the read after it (also at 1,000 and 10,000 values: its time grows with the
# store's size); every subkey of a key with 20,000 subkeys listed by index.
set -eu

bench=$TRAVIN_BENCH_BIN/registry_bench
for n in 1000 10000; do
    "$bench" warm "$TRAVIN_BENCH_REPS" reread "$n"
done
for n in 20000 100000; do
    "$bench" warm "$TRAVIN_BENCH_REPS" read "$n"
    "$bench" warm "$TRAVIN_BENCH_REPS" write "$n"
    "$bench" warm "$TRAVIN_BENCH_REPS" reread "$n"
done
"$bench" warm "$TRAVIN_BENCH_REPS" list 20000

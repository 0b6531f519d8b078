#!/bin/sh
# bench-targets: travinutil TravinUtility travin_manifest_floor
# Whole processes (process_bench.py): travinutil manifest against its floor,
# plistutil and plistlib, travinutil call ... SHA1 @FILE against openssl
# dgst -sha1, travinutil decrypt against openssl smime -decrypt.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
inputs=$TRAVIN_BENCH_TMP/plist
sizes=${TRAVIN_BENCH_PROCESS_SIZES:-100K 10M 100M}
# shellcheck disable=SC2086
python3 "$here/make_inputs.py" "$inputs" $sizes
TRAVINUTILITY_REGISTRY=$TRAVIN_BENCH_TMP/process-registry.reg
VTL_LIBPATH=$TRAVIN_BENCH_BIN
export TRAVINUTILITY_REGISTRY VTL_LIBPATH
"$TRAVIN_BENCH_BIN/travinutil" register >/dev/null
# shellcheck disable=SC2086
python3 "$here/process_bench.py" "$TRAVIN_BENCH_BIN" "$inputs" "$TRAVIN_BENCH_REPS" $sizes

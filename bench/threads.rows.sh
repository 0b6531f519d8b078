#!/bin/sh
# bench-targets: travin_threads_bench TravinUtility travinutil
# Threads against processes (travin_threads_bench): EncryptWithCert 1 KiB,
# SHA1 1 KiB and CreateObject + GetManifestInfo (4 KiB) + Release, from 1, 2,
# 4 and 8 threads and as many threads as this machine has processors, against
# as many single-threaded processes. TRAVIN_BENCH_WINDOW: the seconds that
# each side calls for in a round (default 0.25).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/travin_threads_bench
inputs=$TRAVIN_BENCH_TMP/threads
mkdir -p "$inputs"
python3 "$here/make_inputs.py" "$inputs" 4K
TRAVIN_BENCH_MANIFEST=$inputs/dict-4K.xml
TRAVIN_BENCH_MANIFEST_REPORT=$inputs/dict-4K.report
python3 "$here/make_inputs.py" --report "$TRAVIN_BENCH_MANIFEST" >"$TRAVIN_BENCH_MANIFEST_REPORT"
TRAVIN_BENCH_CERT=$inputs/cert.pem
TRAVIN_BENCH_KEY=$inputs/key.pem
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Threads" \
    -keyout "$TRAVIN_BENCH_KEY" -out "$TRAVIN_BENCH_CERT" 2>/dev/null
TRAVINUTILITY_REGISTRY=$inputs/registry.reg
VTL_LIBPATH=$TRAVIN_BENCH_BIN
export TRAVIN_BENCH_MANIFEST TRAVIN_BENCH_MANIFEST_REPORT TRAVIN_BENCH_CERT TRAVIN_BENCH_KEY
export TRAVINUTILITY_REGISTRY VTL_LIBPATH
"$TRAVIN_BENCH_BIN/travinutil" register >/dev/null

cores=$(nproc 2>/dev/null || echo 8)
counts="1 2 4 8"
case " $counts " in *" $cores "*) ;; *) counts="$counts $cores" ;; esac
window=${TRAVIN_BENCH_WINDOW:-0.25}
printf 'note\tthreads rows: %s s a side a round, %s rounds; speed = threads / processes\n' \
    "$window" "$TRAVIN_BENCH_REPS"
for kind in encrypt sha1 manifest; do
    # shellcheck disable=SC2086
    "$bench" rows "$TRAVIN_BENCH_REPS" "$window" "$kind" $counts
done

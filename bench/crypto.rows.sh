#!/bin/sh
# bench-targets: crypto_bench TravinUtility travinutil
# The component in process (crypto_bench): SHA1, S/MIME, activation and calls.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/crypto_bench
python3 "$here/make_inputs.py" "$TRAVIN_BENCH_TMP/plist" 4K
TRAVIN_BENCH_MANIFEST=$TRAVIN_BENCH_TMP/plist/dict-4K.xml
TRAVIN_BENCH_MANIFEST_REPORT=$TRAVIN_BENCH_TMP/plist/dict-4K.report
python3 "$here/make_inputs.py" --report "$TRAVIN_BENCH_MANIFEST" >"$TRAVIN_BENCH_MANIFEST_REPORT"
export TRAVIN_BENCH_MANIFEST TRAVIN_BENCH_MANIFEST_REPORT

for mib in 1 16 128; do
    "$bench" warm "$TRAVIN_BENCH_REPS" sha1 $((mib * 1048576))
done
for size in 1024 1048576; do
    "$bench" warm $((TRAVIN_BENCH_REPS * 2)) encrypt "$size"
    "$bench" warm $((TRAVIN_BENCH_REPS * 2)) decrypt "$size"
    "$bench" warm "$TRAVIN_BENCH_REPS" smime "$size"
done
"$bench" warm "$TRAVIN_BENCH_REPS" activation
"$bench" warm "$TRAVIN_BENCH_REPS" calls
"$bench" warm "$TRAVIN_BENCH_REPS" keygen

# PKCS#12 files: OpenSSL's defaults at 2048 and at 600000 per count (the
# costliest that real writers make), and 3DES contents at 4995000 (the MAC no
# longer matches), work that the file's bound refuses.
p12=$TRAVIN_BENCH_TMP/p12
mkdir -p "$p12"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Bench" -keyout "$p12/key.pem" \
    -out "$p12/cert.pem" 2>/dev/null
export_p12() { # name extra...
    name=$1
    shift
    openssl pkcs12 -export -in "$p12/cert.pem" -inkey "$p12/key.pem" -passout pass:bench \
        -out "$p12/$name.p12" "$@"
}
export_p12 iter2048 -iter 2048
export_p12 iter600k -iter 600000
export_p12 3des-2048 -iter 2048 -legacy -certpbe PBE-SHA1-3DES
python3 "$here/../tests/crypto/set-p12-iterations.py" "$p12/3des-2048.p12" \
    "$p12/3des-contents-4995000.p12" contents 4995000
for name in iter2048 iter600k 3des-contents-4995000; do
    "$bench" warm "$TRAVIN_BENCH_REPS" p12 "$p12/$name.p12" bench
done

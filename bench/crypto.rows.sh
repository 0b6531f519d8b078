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

# PKCS#12 files, ours against OpenSSL's PKCS12_parse in the same process:
# the 600000-iteration file of each writer (GnuTLS certtool, NSS pk12util,
# openssl, Python cryptography), OpenSSL's defaults at 2048 and 2000000,
# openssl's defaults at the bound (3500000 for each count, weighed 1.96 s)
# and just beyond it (3600000, 2.02 s: ours refuses before any derivation,
# OpenSSL reads it), 3DES contents at 9000000 (beyond; the MAC no longer
# matches, so OpenSSL fails at its cheap MAC) and a file of 270000
# certificates without encryption or MAC (63 MB), which ours refuses
# before reading any and OpenSSL reads.
p12=$TRAVIN_BENCH_TMP/p12
sh "$here/../tests/crypto/make-p12-writers.sh" "$p12" >/dev/null
for name in gnutls-chain nss-default openssl-iter600000 python-600000 openssl-iter2000000 \
    openssl-iter2000000-legacy; do
    "$bench" warm "$TRAVIN_BENCH_REPS" p12 "$p12/$name.p12" "$(cat "$p12/$name.pw")"
done
export_p12() { # name extra...
    name=$1
    shift
    openssl pkcs12 -export -in "$p12/leaf.pem" -inkey "$p12/leaf.key" -passout pass:secret \
        -out "$p12/$name.p12" "$@"
}
export_p12 iter2048 -iter 2048
export_p12 3des-2048 -iter 2048 -legacy -certpbe PBE-SHA1-3DES
python3 "$here/../tests/crypto/set-p12-iterations.py" "$p12/3des-2048.p12" \
    "$p12/3des-contents-9000000.p12" contents 9000000
export_p12 iter3500000 -iter 3500000 -certfile "$p12/cas.pem"
export_p12 iter3600000 -iter 3600000 -certfile "$p12/cas.pem"
"$bench" warm "$TRAVIN_BENCH_REPS" p12 "$p12/iter2048.p12" secret
"$bench" warm 3 p12 "$p12/iter3500000.p12" secret
"$bench" warm 3 p12 "$p12/iter3600000.p12" secret --refused "Leaf One"
"$bench" warm 3 p12 "$p12/3des-contents-9000000.p12" secret
python3 "$here/../tests/crypto/make-p12-many.py" "$p12/many.pem" "$p12/many.key" 270000 \
    "$p12/many-270000.p12"
"$bench" warm 1 p12 "$p12/many-270000.p12" "" --refused Many

#!/bin/sh
# bench-targets: crypto_bench TravinUtility
# The Crypto object in-process through IDispatch: SHA1 against OpenSSL's own
# SHA1 on the same UTF-8 bytes; EncryptWithCert followed by Decrypt against
# openssl smime processes on the same key pair; InitializeKeyPairAndCert
# (SIZE is one call). One process per measurement.
set -eu

bench=$TRAVIN_BENCH_BIN/crypto_bench
field() { printf '%s\n' "$2" | sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
row() { # case size ours reference-name reference
    if [ -n "$4" ]; then
        printf 'row\t%s\t%s\t%s\t%s\t%s=%s:%s\n' "$1" "$2" "$(field seconds "$3")" \
            "$(field peak_kib "$3")" "$4" "$(field seconds "$5")" "$(field peak_kib "$5")"
    else
        printf 'row\t%s\t%s\t%s\t%s\n' "$1" "$2" "$(field seconds "$3")" "$(field peak_kib "$3")"
    fi
}

for mib in 1 16 128; do
    size=$((mib * 1048576))
    row "crypto SHA1 ${mib}M" "$size" "$("$bench" sha1-dispatch "$size")" \
        openssl-SHA1 "$("$bench" sha1-raw "$size")"
done
for size in 1024 1048576; do
    row "crypto smime $size" "$size" "$("$bench" smime-dispatch "$size")" \
        openssl-smime "$("$bench" smime-openssl "$size")"
done
keygen=$("$bench" keygen)
printf 'note\tInitializeKeyPairAndCert through IDispatch: %s calls per second\n' \
    "$(awk -v s="$(field seconds "$keygen")" 'BEGIN { printf "%.1f", 1 / s }')"

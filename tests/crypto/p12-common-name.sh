#!/bin/sh
# Prints "NAME<TAB>HEX": the first common name, in hexadecimal, of the first
# certificate in the PKCS#12 file FILE that matches the file's key, as the
# openssl command reads them ("-" when it reads none).
# Usage: p12-common-name.sh FILE PASSWORD-FILE NAME
set -eu
file=$1 name=$3
pass=$(cat "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! openssl pkcs12 -in "$file" -passin "pass:$pass" -nodes -out "$tmp/all.pem" 2>/dev/null &&
    ! openssl pkcs12 -legacy -in "$file" -passin "pass:$pass" -nodes -out "$tmp/all.pem" 2>/dev/null; then
    printf '%s\t-\n' "$name"
    exit 0
fi
if ! openssl pkey -in "$tmp/all.pem" -pubout -out "$tmp/key.pub" 2>/dev/null; then
    printf '%s\t-\n' "$name"
    exit 0
fi
awk -v dir="$tmp" '/-----BEGIN CERTIFICATE-----/ { n++; out = dir "/cert" n ".pem" }
    out { print > out } /-----END CERTIFICATE-----/ { close(out); out = "" }' "$tmp/all.pem"
n=1
while [ -f "$tmp/cert$n.pem" ]; do
    openssl x509 -in "$tmp/cert$n.pem" -noout -pubkey >"$tmp/cert.pub"
    if cmp -s "$tmp/cert.pub" "$tmp/key.pub"; then
        cn=$(openssl x509 -in "$tmp/cert$n.pem" -noout -subject -nameopt sep_multiline,utf8,-esc_msb,sname |
            sed -n 's/^ *CN=//p' | head -n 1)
        printf '%s\t%s\n' "$name" "$(printf '%s' "$cn" | od -An -tx1 | tr -d ' \n')"
        exit 0
    fi
    n=$((n + 1))
done
printf '%s\t-\n' "$name"

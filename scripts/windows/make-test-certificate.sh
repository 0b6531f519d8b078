#!/usr/bin/env bash
# Makes a throwaway code-signing certificate for development builds and CI:
# a CA of its own (FOLDER/ca.pem) and a signing certificate issued by it
# (FOLDER/cert.pem, its key FOLDER/key.pem, both with the CA in
# FOLDER/chain.pem). Nothing trusts the CA but a check that is given it.
# Usage: scripts/windows/make-test-certificate.sh FOLDER
set -euo pipefail
dir="$1"
mkdir -p "$dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
umask 077
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 3650 \
    -subj "/CN=TravinUtility development CA (throwaway)" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>"$work/log" || { cat "$work/log" >&2; exit 1; }
openssl req -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/req.csr" \
    -subj "/CN=TravinUtility development signing (throwaway)" 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }
printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=codeSigning' 'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' \
    >"$work/ext.cnf"
openssl x509 -req -in "$work/req.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 3650 -extfile "$work/ext.cnf" -out "$work/cert.pem" 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }
cat "$work/cert.pem" "$work/ca.pem" >"$work/chain.pem"
# The CA's key goes with the temporary folder: nothing else can be issued.
chmod 644 "$work/ca.pem" "$work/cert.pem" "$work/chain.pem"
mv "$work/ca.pem" "$work/cert.pem" "$work/chain.pem" "$work/key.pem" "$dir/"

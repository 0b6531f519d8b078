#!/usr/bin/env bash
# Authenticode-signs Windows files (PE or MSI) in place with SHA-256.
# Usage: scripts/windows/sign.sh CERTS KEY FILE...
#   CERTS  the signing certificate, followed by its issuers (PEM)
#   KEY    its private key (PEM); TRAVIN_SIGNING_PASSWORD_FILE names a file
#          holding the key's password, when it has one
#   TRAVIN_SIGNING_TIMESTAMP_URL  a time-stamping service (RFC 3161), when set
set -euo pipefail
certs="$1" key="$2"
shift 2
extra=()
if [[ -n ${TRAVIN_SIGNING_PASSWORD_FILE:-} ]]; then extra+=(-readpass "$TRAVIN_SIGNING_PASSWORD_FILE"); fi
if [[ -n ${TRAVIN_SIGNING_TIMESTAMP_URL:-} ]]; then extra+=(-ts "$TRAVIN_SIGNING_TIMESTAMP_URL"); fi
for f in "$@"; do
    tmp="$f.signing"
    rm -f "$tmp"
    # A file signed before (a relink keeps nothing, a package may be re-signed)
    # loses its old signature first.
    src="$f"
    if osslsigncode extract-signature -in "$f" -out "$tmp.sig" >/dev/null 2>&1; then
        osslsigncode remove-signature -in "$f" -out "$tmp.unsigned" >/dev/null
        src="$tmp.unsigned"
    fi
    rm -f "$tmp.sig"
    if ! osslsigncode sign -certs "$certs" -key "$key" -h sha256 -n TravinUtility \
        "${extra[@]}" -in "$src" -out "$tmp" >"$tmp.log" 2>&1; then
        cat "$tmp.log" >&2
        rm -f "$tmp" "$tmp.log" "$tmp.unsigned"
        echo "sign: cannot sign $f" >&2
        exit 1
    fi
    mv "$tmp" "$f"
    rm -f "$tmp.log" "$tmp.unsigned"
done

#!/usr/bin/env bash
# Builds a static OpenSSL 3 for mingw-w64 from Debian's source package of the
# installed libssl-dev, once, into a cache outside the repository:
#   ${TRAVIN_CACHE:-$HOME/.cache/travin}/openssl-mingw-<version>     i686
#   ${TRAVIN_CACHE:-$HOME/.cache/travin}/openssl-mingw64-<version>   x86-64
# The legacy provider is built into libcrypto (no-module), so PKCS#12 files
# with RC2-40 or 3DES parse once it is loaded by name.
# Prints the install folder as the last line.
# Usage: scripts/windows/build-openssl-mingw.sh [i686|x86_64]   (default i686)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${TRAVIN_CACHE:-$HOME/.cache/travin}"
# shellcheck source=debian-source.sh
source "$here/debian-source.sh"
mingw_arch "${1:-i686}"

if prefix="$(cached_build "openssl-$MINGW_CACHE_NAME" libssl-dev)"; then
    echo "OpenSSL for $MINGW_TRIPLET is cached in $prefix" >&2
    echo "$prefix"
    exit 0
fi

jobs="$(nproc)"
if [[ $jobs -gt 4 ]]; then jobs=4; fi
start=$SECONDS
mkdir -p "$cache"
work="$cache/openssl-src-$MINGW_CACHE_NAME"
fetch_debian_source openssl libssl-dev "$work"
prefix="$cache/openssl-$MINGW_CACHE_NAME-$(upstream_of "$SOURCE_VERSION")"

cd "$SOURCE_DIR"
# Debian's pic.patch makes the x86 assembler modules ELF position-independent,
# which COFF cannot represent; take it back out, or do without assembler.
asm=()
if [[ -f debian/patches/pic.patch ]]; then
    if patch -R -p1 -s -f --dry-run <debian/patches/pic.patch >/dev/null; then
        patch -R -p1 -s -f <debian/patches/pic.patch >/dev/null
    else
        asm=(no-asm)
    fi
fi
./Configure "$MINGW_OPENSSL_TARGET" no-shared no-module no-tests "${asm[@]}" \
    --cross-compile-prefix="$MINGW_TRIPLET-" --prefix="$prefix" --libdir=lib \
    --openssldir="$prefix/ssl" -O2 >/dev/null
make -j"$jobs" build_libs >/dev/null
rm -rf "$prefix"
make install_dev >/dev/null
cd /
rm -rf "$work"
mark_complete "$prefix" libssl-dev
echo "OpenSSL $SOURCE_VERSION built for $MINGW_TRIPLET in $((SECONDS - start)) s" >&2
echo "$prefix"

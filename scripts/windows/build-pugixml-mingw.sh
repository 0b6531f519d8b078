#!/usr/bin/env bash
# Builds a static pugixml for mingw-w64 from Debian's source package of the
# installed libpugixml-dev, once, into a cache outside the repository:
#   ${TRAVIN_CACHE:-$HOME/.cache/travin}/pugixml-mingw-<version>     i686
#   ${TRAVIN_CACHE:-$HOME/.cache/travin}/pugixml-mingw64-<version>   x86-64
# with pugixml's CMake package files, which the mingw toolchain file finds.
# Prints the install folder as the last line.
# Usage: scripts/windows/build-pugixml-mingw.sh [i686|x86_64]   (default i686)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache="${TRAVIN_CACHE:-$HOME/.cache/travin}"
# shellcheck source=debian-source.sh
source "$here/debian-source.sh"
mingw_arch "${1:-i686}"

if prefix="$(cached_build "pugixml-$MINGW_CACHE_NAME" libpugixml-dev)"; then
    echo "pugixml for $MINGW_TRIPLET is cached in $prefix" >&2
    echo "$prefix"
    exit 0
fi

start=$SECONDS
mkdir -p "$cache"
work="$cache/pugixml-src-$MINGW_CACHE_NAME"
fetch_debian_source pugixml libpugixml-dev "$work"
prefix="$cache/pugixml-$MINGW_CACHE_NAME-$(upstream_of "$SOURCE_VERSION")"

rm -rf "$prefix"
cmake -S "$SOURCE_DIR" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$MINGW_TOOLCHAIN" \
    -DTRAVIN_MINGW_NO_DEPS=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DPUGIXML_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" >/dev/null
rm -rf "$work"
mark_complete "$prefix" libpugixml-dev
echo "pugixml $SOURCE_VERSION built for $MINGW_TRIPLET in $((SECONDS - start)) s" >&2
echo "$prefix"

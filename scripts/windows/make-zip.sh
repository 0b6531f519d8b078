#!/usr/bin/env bash
# Makes the Windows zip from the mingw builds: TravinUtility.dll, both crypto
# library files and travinutil.exe of the 32-bit build, those of the 64-bit
# build under x64\ when that build exists, install.cmd, uninstall.cmd and
# their helper fileversion.vbs, docs/windows-admin.md as
# README-Windows.txt and the CHANGELOG. Checks that every file carries the
# project's version in its version resource.
# Usage: scripts/windows/make-zip.sh [BUILD32 [BUILD64]]
#   (default build/mingw and build/mingw64; writes build/TravinUtility-<version>-windows.zip,
#    or the file named by TRAVIN_ZIP)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build32="${1:-$root/build/mingw}"
build64="${2:-$root/build/mingw64}"
# The builds' version (the project's, or -DTRAVIN_PACKAGE_VERSION of their
# configuration): every file must carry it.
version="$( { strings -el "$build32/bin/TravinUtility.dll" 2>/dev/null | grep -A1 -x FileVersion || true; } | tail -n1)"
version="${version%.0}"
out="${TRAVIN_ZIP:-$root/build/TravinUtility-$version-windows.zip}"
fail() { echo "make-zip: $*" >&2; exit 1; }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$build32/bin/TravinUtility.dll has no version X.Y.Z.0 (build the preset)"

files=(TravinUtility.dll libVTLcrypto_1_0_0_1.dll libVTLcrypto_1_0_0_4.dll travinutil.exe)
# check_build FOLDER: the files, each with the version resource.
check_build() {
    local f v
    for f in "${files[@]}"; do
        [[ -f $1/bin/$f ]] || fail "no $1/bin/$f"
        v="$(strings -el "$1/bin/$f" | grep -A1 -x FileVersion | tail -n1)"
        [[ $v == "$version.0" ]] || fail "$1/bin/$f: FileVersion '$v', not $version.0"
    done
    if ! grep -q '^TRAVIN_RELEASE:BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null; then
        echo "make-zip: note: $1 is a development build (its own FIPS access value)" >&2
    fi
}
check_build "$build32"
have64=0
if [[ -f $build64/bin/TravinUtility.dll ]]; then
    check_build "$build64"
    have64=1
fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dir="$stage/TravinUtility-$version"
mkdir -p "$dir"
for f in "${files[@]}"; do cp "$build32/bin/$f" "$dir/"; done
if [[ $have64 -eq 1 ]]; then
    mkdir "$dir/x64"
    for f in "${files[@]}"; do cp "$build64/bin/$f" "$dir/x64/"; done
fi
# Text files with CRLF line ends, as Windows' tools (and cmd's labels) want them.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
crlf packaging/windows/install.cmd "$dir/install.cmd"
crlf packaging/windows/uninstall.cmd "$dir/uninstall.cmd"
crlf packaging/windows/fileversion.vbs "$dir/fileversion.vbs"
crlf CHANGELOG.md "$dir/CHANGELOG.txt"
[[ -s docs/windows-admin.md ]] || fail "no docs/windows-admin.md"
crlf docs/windows-admin.md "$dir/README-Windows.txt"

mkdir -p "$(dirname "$out")"
rm -f "$out"
(cd "$stage" && cmake -E tar cf "$out" --format=zip "TravinUtility-$version")
echo "$out:"
(cd "$stage" && find "TravinUtility-$version" -type f | sort | sed 's/^/    /')

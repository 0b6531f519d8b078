#!/usr/bin/env bash
# The FIPS access value across build trees: a release configure refuses to
# run without a value file; the crypto library of a second, release-built
# tree works with this tree's component when both have the same value and
# is refused (code 100) when the values differ.
# Usage: fips-interop.sh SOURCE_DIR BIN_DIR VALUE WORK_DIR
set -euo pipefail
source_dir="$1" bin="$2" value="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"
other="$work/build"
fail() { echo "FAIL: $*" >&2; exit 1; }

configure() {
    cmake -S "$source_dir" -B "$other" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVIN_RELEASE=ON \
        -DTRAVIN_BUILD_TESTS=OFF -DTRAVIN_BUILD_BENCH=OFF "$@"
}

# No value file: the release configure stops and says why.
if configure >"$work/refused.txt" 2>&1; then fail "a release build configured without a value file"; fi
grep -q "takes the FIPS access value from a file" "$work/refused.txt" ||
    { cat "$work/refused.txt"; fail "no reason given"; }
rm -rf "$other"

export TRAVINUTILITY_REGISTRY="$work/registry.reg"
export VTL_LIBPATH="$other/bin"
export TRAVINUTILITY_DEBUG_OUTPUT=stderr
"$bin/travinutil" register "$bin/TravinUtility.so" >/dev/null

sha1() {
    cmake --build "$other" -j4 --target vtlcrypto_1_0_0_1 >"$work/build.txt" 2>&1 ||
        { tail -n 40 "$work/build.txt"; fail "cannot build the second tree"; }
    "$bin/travinutil" sha1 abc >"$work/out.txt" 2>"$work/err.txt"
}

echo "$value" >"$work/same.txt"
configure -DTRAVIN_FIPS_ACCESS_VALUE_FILE="$work/same.txt" >"$work/configure.txt" 2>&1 ||
    { cat "$work/configure.txt"; fail "configure with the value file"; }
sha1 || { cat "$work/err.txt"; fail "the same value was not accepted"; }
[[ $(cat "$work/out.txt") == a9993e364706816aba3e25717850c26c9cd0d89d ]] || fail "wrong digest"
echo "PASS: same value, other tree"

# Another value: the library refuses the component's value.
other_value="$(printf '%s' "$value" | tr '0-9a-f' '1-9a-f0')"
echo "$other_value" >"$work/other.txt"
configure -DTRAVIN_FIPS_ACCESS_VALUE_FILE="$work/other.txt" >"$work/configure.txt" 2>&1 ||
    { cat "$work/configure.txt"; fail "configure with the other value file"; }
if sha1; then fail "a different value was accepted"; fi
cat "$work/err.txt"
# Code 100's text, as the component reports it.
grep -qF "[TravinUtility] Crypto library initialisation failed: FIPS access value rejected" \
    "$work/err.txt" || fail "no code 100 line"
echo "PASS: different values, code 100"
rm -rf "$work"

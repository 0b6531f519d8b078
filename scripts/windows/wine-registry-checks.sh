#!/usr/bin/env bash
# The registry store against Windows' own tools under Wine: values written with
# `travinutil reg add` (non-ASCII text, `\` and `"`, REG_EXPAND_SZ,
# REG_MULTI_SZ, REG_BINARY of 100 bytes) are imported from the store file with
# `wine regedit /s`, and `wine reg query` must print what `travinutil reg
# query` prints; then a file made by `wine reg export` must read back in the
# store with the same values. Runs in a fresh Wine prefix of its own.
# Each check prints PASS or FAIL; the script ends with
# "wine: N passed, M failed" and exits non-zero on any failure.
# Usage: scripts/windows/wine-registry-checks.sh
#   TRAVINUTIL   the Linux travinutil (default build/default/bin/travinutil,
#                built with the default preset when missing)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=wine-common.sh
source "$root/scripts/windows/wine-common.sh"
wine_begin
work="$log"

tool="${TRAVINUTIL:-$root/build/default/bin/travinutil}"
if [[ ! -x $tool ]]; then
    (cd "$root" && { [[ -f build/default/CMakeCache.txt ]] || cmake --preset default >/dev/null; } &&
        cmake --build build/default -j"$jobs" --target travinutil >/dev/null) || die "build travinutil"
fi
wine_prefix win32

export TRAVINUTILITY_REGISTRY="$work/store.reg"
key='HKCU\Software\Vantrel\WineRegistryCheck'
sub="$key\\Sous-clé"
blob="$(for i in $(seq 0 99); do printf '%02X' $(((i * 37 + 11) % 256)); done)"
add() { "$tool" reg add "$@" /f >/dev/null || die "travinutil reg add $*"; }
add "$key" /v Text /t REG_SZ /d 'héllo wörld \ "quoted" \\server\share\'
add "$key" /v Expand /t REG_EXPAND_SZ /d '%SystemRoot%\Système'
add "$key" /v Multi /t REG_MULTI_SZ /d 'one\0twö "2"\0three \ x'
add "$key" /v Count /t REG_DWORD /d 42
add "$key" /v Blob /t REG_BINARY /d "$blob"
add "$key" /ve /d 'défaut'
add "$sub" /v Euro /d 'prix: 5 € (cinq)'
names=(Text Expand Multi Count Blob)

utf16_bom() { head -c 2 "$1" | od -An -tx1 | grep -q 'ff fe'; }
check "the store with non-ASCII text is a version 5 file in UTF-16LE" utf16_bom "$TRAVINUTILITY_REGISTRY"
if wine regedit /s "$(winepath -w "$TRAVINUTILITY_REGISTRY")" >"$work/regedit.txt" 2>&1; then
    pass "wine regedit /s imports the store file"
else
    cat "$work/regedit.txt"
    fail "wine regedit /s imports the store file"
fi

# wine reg prints in the console's OEM code page (437 here): what it cannot
# show becomes "?", so the values compared this way hold only what 437 has.
wine_query() { wine reg query "$@" 2>/dev/null | tr -d '\r' | iconv -f CP437 -t UTF-8; }
ours_query() { "$tool" reg query "$@" 2>/dev/null; }
compare() {
    local name="$1"
    shift
    local theirs ours
    theirs="$(wine_query "$@")"
    ours="$(ours_query "$@")"
    if [[ -n $ours && $theirs == "$ours" ]]; then
        pass "$name"
    else
        fail "$name"
        diff <(echo "$theirs") <(echo "$ours") | sed 's/^/    /'
    fi
}
for name in "${names[@]}"; do
    compare "wine reg query and travinutil reg query agree on $name" "$key" /v "$name"
done
compare "wine reg query and travinutil reg query agree on the default value" "$key" /ve

# Text that code page 437 cannot show, and everything else, through wine's
# export: read back into a store of its own, it must hold the same values.
exported="$work/wine-export.reg"
check "wine reg export writes the key" wine reg export "$key" "$(winepath -w "$exported")" /y
# Wine writes the values in an order of its own: the lines are compared sorted.
before="$(TRAVINUTILITY_REGISTRY="$work/store.reg" "$tool" reg query "$key" /s | sort)"
after="$(TRAVINUTILITY_REGISTRY="$work/back.reg" "$tool" reg import "$exported" >/dev/null &&
    TRAVINUTILITY_REGISTRY="$work/back.reg" "$tool" reg query "$key" /s | sort)"
if [[ -n $before && $before == "$after" ]]; then
    pass "the store reads the file made by wine reg export with the same values"
else
    fail "the store reads the file made by wine reg export with the same values"
    diff <(echo "$before") <(echo "$after") | sed 's/^/    /'
fi
TRAVINUTILITY_REGISTRY="$exported" "$tool" reg query "$sub" /v Euro 2>/dev/null |
    grep -qF 'prix: 5 € (cinq)' &&
    pass "the store reads wine's export as it is" ||
    fail "the store reads wine's export as it is"

wine_end

#!/usr/bin/env bash
# Sets up and builds, registers the module in a registry store of its own and
# prints the report of a property-list file through `travinutil call`.
# Usage: scripts/main.sh [PLIST]   (default: tools/samples/Info.plist; a
# relative PLIST is taken from the folder the script is called from)
# Exits 1 with a message when there is no report, 2 for more than one PLIST.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ $# -gt 1 ]]; then
    echo "usage: bash scripts/main.sh [PLIST]  (one property-list file; given $#)" >&2
    exit 2
fi
plist="${1:-$root/tools/samples/Info.plist}"
if [[ $plist != /* ]]; then plist="$PWD/$plist"; fi
if [[ ! -e $plist ]]; then
    echo "main.sh: no report: $plist does not exist" >&2
    exit 1
elif [[ -d $plist ]]; then
    echo "main.sh: no report: $plist is a folder, not a property-list file" >&2
    exit 1
elif [[ ! -r $plist ]]; then
    echo "main.sh: no report: this user cannot read $plist" >&2
    exit 1
fi
# shellcheck source=scripts/clone-owner.sh
source "$root/scripts/clone-owner.sh"
clone_owner_check "$root" main.sh
cd "$root"
scripts/setup.sh
cmake --preset main >/dev/null
# Everything of the preset: the module, travinutil and the crypto libraries
# that the Crypto calls load.
cmake --build --preset main >/dev/null
bin="$root/build/main/bin"
export TRAVINUTILITY_REGISTRY="$root/build/main/main-registry.reg"
"$bin/travinutil" register "$bin/TravinUtility.so"
report="$("$bin/travinutil" call TravinUtility.IPA GetManifestInfo "$plist")"
if [[ -z $report ]]; then
    # The people's command says what is wrong with the file.
    "$bin/travinutil" manifest "$plist" >/dev/null || true
    echo "main.sh: no report for $plist" >&2
    exit 1
fi
printf '%s\n' "$report"

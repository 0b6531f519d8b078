#!/usr/bin/env bash
# Sets up and builds, registers the module in a registry store of its own and
# prints the report of a property-list file through `travinutil call`.
# Usage: scripts/main.sh [PLIST]   (default: tools/samples/Info.plist; a
# relative PLIST is taken from the folder the script is called from)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plist="${1:-$root/tools/samples/Info.plist}"
if [[ $plist != /* ]]; then plist="$PWD/$plist"; fi
cd "$root"
scripts/setup.sh
cmake --preset main >/dev/null
cmake --build --preset main --target TravinUtility travinutil >/dev/null
bin="$root/build/main/bin"
export TRAVINUTILITY_REGISTRY="$root/build/main/main-registry.reg"
"$bin/travinutil" register "$bin/TravinUtility.so"
"$bin/travinutil" call TravinUtility.IPA GetManifestInfo "$plist"

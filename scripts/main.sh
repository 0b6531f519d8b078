#!/usr/bin/env bash
# Sets up and builds, registers the module in a registry store of its own and
# prints the report of a property-list file through `travinutil call`.
# Usage: scripts/main.sh [PLIST]   (default: tools/samples/Info.plist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
plist="${1:-$root/tools/samples/Info.plist}"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target TravinUtility travinutil >/dev/null
bin="$root/build/default/bin"
export TRAVINUTILITY_REGISTRY="$root/build/default/main-registry.reg"
"$bin/travinutil" register "$bin/TravinUtility.so"
"$bin/travinutil" call TravinUtility.IPA GetManifestInfo "$plist"

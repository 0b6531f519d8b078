#!/usr/bin/env bash
# Sets up, builds and runs the tests. Usage: scripts/test.sh [PRESET]  (default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
# shellcheck source=scripts/clone-owner.sh
source scripts/clone-owner.sh
clone_owner_check "$PWD" test.sh
scripts/setup.sh --test
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"

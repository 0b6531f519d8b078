#!/usr/bin/env bash
# The lint stage: a clang build of every target with warnings as errors (the
# lint preset), clang-tidy with the repository's .clang-tidy over what that
# build compiles, clang-format's check of every C and C++ file, and a
# warning-level shellcheck of every shell script (.shellcheckrc follows
# their `source` lines).
# Usage: scripts/lint.sh   (TRAVIN_JOBS: parallel jobs, default all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root" || exit
scripts/setup.sh --test --lint

jobs="${TRAVIN_JOBS:-$(nproc)}"
failed=0
step() { printf -- '-- %s\n' "$1"; }

step "clang build of every target, warnings as errors"
cmake --preset lint >/dev/null
cmake --build --preset lint -j "$jobs"

step "clang-tidy"
# Our own sources only: the build's generated files are left out.
folders="base|platform|foundation|bindings|plist|manifest|OpenSSL|crypto|cryptolib|component|tools|tests|bench|fuzz"
if ! run-clang-tidy -p build/lint -j "$jobs" -quiet "^$root/($folders)/" >build/lint/clang-tidy.txt 2>&1; then
    grep -E -A3 ': (warning|error):' build/lint/clang-tidy.txt || cat build/lint/clang-tidy.txt
    echo "FAIL: clang-tidy"
    failed=1
fi

step "clang-format"
mapfile -t sources < <(git ls-files | grep -E '\.(c|cc|cpp|h|hpp)$')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "FAIL: clang-format (run clang-format -i on the files named)"
    failed=1
fi

step "shellcheck"
mapfile -t scripts < <(git ls-files | while read -r f; do
    case "$f" in
    *.sh) echo "$f" ;;
    *) if [[ -f $f ]] && head -n1 "$f" | grep -qE '^#!.*\b(ba|da)?sh\b'; then echo "$f"; fi ;;
    esac
done)
if ! shellcheck --severity=warning "${scripts[@]}"; then
    echo "FAIL: shellcheck"
    failed=1
fi

if [[ $failed -ne 0 ]]; then exit 1; fi
echo "lint: ${#sources[@]} C and C++ files formatted, ${#scripts[@]} scripts clean"

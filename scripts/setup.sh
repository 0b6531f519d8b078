#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing.
# Usage: scripts/setup.sh [--test] [--windows] [--package]
#   (none)     what the main job needs: compiler, CMake, Ninja, Python 3, OpenSSL 3,
#              pugixml and Boost headers
#   --test     adds the tests, sanitizers, fuzzers and benchmarks
#   --windows  adds the mingw-w64 cross compiler and 32-bit Wine
#   --package  adds what building and checking the packages needs
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config python3 libssl-dev libpugixml-dev libboost-dev)
windows=0
for flag in "$@"; do
    case "$flag" in
    --test)
        packages+=(clang libclang-rt-14-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
                   libplist-dev libplist-utils)
        ;;
    --windows)
        windows=1
        packages+=(g++-mingw-w64-i686 mingw-w64-tools wine32:i386 libwine-dev:i386 dpkg-dev)
        ;;
    --package) packages+=(dpkg-dev file) ;;
    *)
        echo "usage: scripts/setup.sh [--test] [--windows] [--package]" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
if [[ $windows -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# Usage: scripts/setup.sh [--windows]   (--windows adds the Wine stage's packages)
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    libssl-dev openssl libpugixml-dev libboost-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libplist-dev libplist-utils python3
    g++-mingw-w64-i686 mingw-w64-tools
)
if [[ "${1:-}" == "--windows" ]]; then
    packages+=(wine32:i386 libwine-dev:i386 dpkg-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
if [[ "${1:-}" == "--windows" ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what the Wine stages need: 32-bit Wine on i386 multiarch and 64-bit
# Wine beside it, the mingw-w64 cross compilers (i686, x86-64) and widl, the system IDL files that widl imports
# (libwine-dev:i386; stdole2.tlb comes with libwine:i386), dpkg-dev for
# `apt-get source`, and for the packages wixl and msitools (Windows Installer
# files), osslsigncode and openssl (Authenticode signatures). Does nothing
# when all is there.
# Usage: scripts/windows/setup-wine.sh
set -euo pipefail

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

packages=(wine wine32:i386 wine64 libwine-dev:i386 dpkg-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64
          mingw-w64-tools wixl msitools osslsigncode openssl
          cmake ninja-build make perl patch libboost-dev python3)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ -n $sudo ]] && ! command -v sudo >/dev/null; then
        echo "$0: installing needs root and there is no sudo: run this script as root, or install sudo (as root: apt-get install sudo)" >&2
        exit 1
    fi
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    # sudo resets the environment: the front end goes through env.
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian installs the 32-bit loader as /usr/lib/wine/wine; `wine` finds it.
wine --version

#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing.
# Usage: scripts/setup.sh [--test] [--windows] [--package] [--lint]
#   (none)     what the main job needs: compiler, CMake, Ninja, Python 3, OpenSSL 3
#              (and its command, which the walkthrough uses), pugixml and Boost
#              headers
#   --test     adds the tests, sanitizers, fuzzers and benchmarks
#   --windows  adds the mingw-w64 cross compiler and 32-bit Wine
#   --package  adds what building the packages needs
#   --lint     adds lintian, which checks the Debian package, and the lint stage's
#              clang-tidy, clang-format and shellcheck (with --test: its clang)
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config python3 libssl-dev openssl libpugixml-dev
          libboost-dev)
windows=0
for flag in "$@"; do
    case "$flag" in
    --test)
        # file: a test configures a release tree, which needs what cpack runs.
        # gnutls-bin, libnss3-tools, python3-cryptography: writers of the
        # PKCS#12 files that the tests read.
        packages+=(clang libclang-rt-14-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
                   libplist-dev libplist-utils dpkg-dev file gnutls-bin libnss3-tools
                   python3-cryptography)
        ;;
    --windows)
        windows=1
        packages+=(g++-mingw-w64-i686 mingw-w64-tools wine32:i386 libwine-dev:i386 dpkg-dev)
        ;;
    --package) packages+=(dpkg-dev file) ;;
    --lint) packages+=(lintian clang-tidy clang-format shellcheck) ;;
    *)
        echo "usage: scripts/setup.sh [--test] [--windows] [--package] [--lint]" >&2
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

# Installing needs root; sudo resets the environment, so the front end goes
# through env.
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "scripts/setup.sh: installing ${missing[*]} needs root and there is no sudo: run this script as root, or install sudo (as root: apt-get install sudo)" >&2
        exit 1
    fi
    sudo=(sudo)
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
if [[ $windows -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"

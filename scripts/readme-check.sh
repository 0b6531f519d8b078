#!/usr/bin/env bash
# Runs README.md's command blocks as they are written, so that the README
# says what works: the blocks of "Quick start" in the tree, those of
# "Using travinutil" in a folder of their own (with the files the walkthrough
# takes as the reader's own: Info.plist, bundle.p12 and its password pw.txt),
# and those of "Packages and installation (Linux)", which install the
# package; it is purged at the end. Every run has a HOME of its own. A block's
# commands run in one shell that stops at the first failure.
# Usage: scripts/readme-check.sh [quick|walkthrough|package]...
#   (none: all three; package only under CI=true or with TRAVIN_PACKAGE_CHECK=1,
#   as root or with sudo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
parts=("$@")
if [[ ${#parts[@]} -eq 0 ]]; then
    parts=(quick walkthrough)
    if [[ ${CI:-} == true || ${TRAVIN_PACKAGE_CHECK:-} == 1 ]]; then parts+=(package); fi
fi

# The indented and the sh/bash fenced blocks between the heading TITLE and
# the next heading.
blocks() {
    awk -v title="$1" '
        /^```/ {
            if (fence) { fence = 0; next }
            fence = 1; shown = on && ($0 == "```sh" || $0 == "```bash"); next
        }
        fence { if (shown) print; next }
        /^#+ / { h = $0; sub(/^#+ +/, "", h); on = (h == title); code = 0; prev = ""; next }
        on && /^    / && (prev == "" || code) { code = 1; print substr($0, 5); prev = $0; next }
        { code = 0; prev = $0 }
    ' README.md
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset TRAVINUTILITY_REGISTRY TRAVINUTILITY_MACHINE_REGISTRY XDG_CONFIG_HOME

run() { # TITLE FOLDER
    local script start=$SECONDS
    script="$(blocks "$1")"
    [[ -n $script ]] || { echo "FAIL: README has no commands under \"$1\"" >&2; exit 1; }
    printf '\n--- README: %s\n' "$1"
    (cd "$2" && bash -e -o pipefail -v -c "$script") || { echo "FAIL: README's \"$1\"" >&2; exit 1; }
    echo "PASS: README's \"$1\" ($((SECONDS - start)) s)"
}

for part in "${parts[@]}"; do
    case "$part" in
    quick) run "Quick start" "$root" ;;
    walkthrough)
        # The walkthrough uses the default build and the tree's samples.
        [[ -x build/default/bin/travinutil ]] || run "Quick start" "$root"
        folder="$work/walkthrough"
        mkdir -p "$folder"
        ln -s "$root/build" "$root/tools" "$folder/"
        cp tools/samples/Info.plist "$folder/"
        (cd "$folder" && umask 077 && printf 'readme\n' >pw.txt &&
            openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=README -days 2 \
                -keyout p12-key.pem -out p12-cert.pem 2>/dev/null &&
            openssl pkcs12 -export -inkey p12-key.pem -in p12-cert.pem -passout file:pw.txt -out bundle.p12)
        run "Using travinutil" "$folder"
        ;;
    package)
        if [[ ${CI:-} != true && ${TRAVIN_PACKAGE_CHECK:-} != 1 ]]; then
            echo "the package steps install a package: set TRAVIN_PACKAGE_CHECK=1" >&2
            exit 2
        fi
        if dpkg-query -W travinutility >/dev/null 2>&1; then
            echo "FAIL: travinutility is installed already" >&2
            exit 1
        fi
        # As root, README's sudo is left out.
        if [[ $(id -u) -eq 0 ]] && ! command -v sudo >/dev/null; then
            sudo() { "$@"; }
            export -f sudo
        fi
        run "Packages and installation (Linux)" "$root"
        sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y travinutility >"$work/purge.txt" 2>&1 || { cat "$work/purge.txt"; exit 1; }
        ;;
    *)
        echo "usage: scripts/readme-check.sh [quick|walkthrough|package]..." >&2
        exit 2
        ;;
    esac
done

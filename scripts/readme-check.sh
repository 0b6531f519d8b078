#!/usr/bin/env bash
# Runs the command blocks of README.md and of the guides in docs/ as they are
# written, so that the documentation says what works. A runnable block is a
# fenced block marked `sh` or `bash`, or an indented block after a blank
# line; any other block (```text, ```bat, ```powershell, ...) is shown only.
# Each file's runnable blocks run in order in one shell that stops at the
# first failure, in the tree (where a reader who has cloned it pastes them):
#   quick        README.md: the main job and the tests; then the main job's
#                refusals (no report, two arguments, root in a clone of
#                another user's)
#   walkthrough  docs/using.md: travinutil and the Crypto set-up, given
#                nothing but the main job's build: it makes its own folder and
#                files, and the tree must be as it was after it
#   package      docs/linux-admin.md: builds and installs the Debian package,
#                which is purged at the end (CI=true or TRAVIN_PACKAGE_CHECK=1,
#                as root or with sudo)
#   windows      docs/windows-admin.md: the Windows builds (run by CI after the
#                Wine stages, whose mingw libraries it finds in TRAVIN_CACHE)
# Every run has a HOME of its own. A file of docs/ with runnable blocks that
# no part runs fails the check.
# Usage: scripts/readme-check.sh [quick|walkthrough|package|windows]...
#   (none: quick and walkthrough; package too under CI=true or with
#   TRAVIN_PACKAGE_CHECK=1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
declare -A file_of=([quick]=README.md [walkthrough]=docs/using.md
    [package]=docs/linux-admin.md [windows]=docs/windows-admin.md)
parts=("$@")
if [[ ${#parts[@]} -eq 0 ]]; then
    parts=(quick walkthrough)
    if [[ ${CI:-} == true || ${TRAVIN_PACKAGE_CHECK:-} == 1 ]]; then parts+=(package); fi
fi

# The runnable blocks of FILE, in order.
blocks() {
    awk '
        /^```/ {
            if (fence) { fence = 0; next }
            fence = 1; shown = ($0 == "```sh" || $0 == "```bash"); next
        }
        fence { if (shown) print; next }
        /^#+ / { code = 0; prev = ""; next }
        /^    / && (prev == "" || code) { code = 1; print substr($0, 5); prev = $0; next }
        { code = 0; prev = $0 }
    ' "$1"
}

for f in README.md docs/*.md; do
    known=0
    for part in "${!file_of[@]}"; do [[ ${file_of[$part]} == "$f" ]] && known=1; done
    if [[ $known -eq 0 && -n $(blocks "$f") ]]; then
        echo "FAIL: $f has commands that no part of scripts/readme-check.sh runs: fence a block that is only shown as \`\`\`text, or give the file a part here" >&2
        blocks "$f" | sed 's/^/    /' >&2
        exit 1
    fi
done

# The mingw libraries of the Wine stages stay where they were built.
export TRAVIN_CACHE="${TRAVIN_CACHE:-${HOME:-/root}/.cache/travin}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset TRAVINUTILITY_REGISTRY TRAVINUTILITY_MACHINE_REGISTRY XDG_CONFIG_HOME

run() { # FILE FOLDER
    local script start=$SECONDS
    script="$(blocks "$1")"
    [[ -n $script ]] || { echo "FAIL: $1 has no commands" >&2; exit 1; }
    printf '\n--- %s\n' "$1"
    (cd "$2" && bash -e -o pipefail -v -c "$script") || { echo "FAIL: $1's commands" >&2; exit 1; }
    echo "PASS: $1's commands ($((SECONDS - start)) s)"
}

# The main job fails, with a message, whenever it has no report to show.
main_refuses() { # after the main job's build
    local folder="$work/refusals" out status
    mkdir -p "$folder"
    printf 'garbage\n' >"$folder/garbage.plist"
    refuses() { # STATUS MESSAGE ARG...
        local want="$1" message="$2"
        shift 2
        status=0
        out="$(bash "$root/scripts/main.sh" "$@" 2>&1)" || status=$?
        if [[ $status -ne $want || $out != *"$message"* ]]; then
            printf 'FAIL: main.sh %s: exit status %s (expected %s), output:\n%s\n' "$*" "$status" "$want" "$out" >&2
            exit 1
        fi
        echo "PASS: main.sh $* exits $want: $message"
    }
    refuses 1 "no report: /nonexistent.plist does not exist" /nonexistent.plist
    refuses 1 "is a folder" "$folder"
    refuses 1 "no report for $folder/garbage.plist" "$folder/garbage.plist"
    refuses 1 "it is not a property list" "$folder/garbage.plist"
    refuses 2 "usage: bash scripts/main.sh [PLIST]" a.plist b.plist
    if [[ $(id -u) -eq 0 ]]; then
        # Root in a clone of another user's stops before it builds anything:
        # the scripts and the sample are all it may touch.
        mkdir -p "$folder/clone/tools"
        cp -r "$root/scripts" "$folder/clone/"
        cp -r "$root/tools/samples" "$folder/clone/tools/"
        chown -R 65534:65534 "$folder/clone"
        status=0
        out="$(bash "$folder/clone/scripts/main.sh" 2>&1)" || status=$?
        if [[ $status -ne 1 || $out != "main.sh: this clone belongs to "*": run it as "*", not as root" || -e $folder/clone/build ]]; then
            printf 'FAIL: main.sh as root in a clone of user 65534: exit status %s, output:\n%s\n' "$status" "$out" >&2
            exit 1
        fi
        echo "PASS: main.sh as root in another user's clone refuses: $out"
    fi
}

for part in "${parts[@]}"; do
    case "$part" in
    quick)
        run "${file_of[$part]}" "$root"
        main_refuses
        ;;
    windows) run "${file_of[$part]}" "$root" ;;
    walkthrough)
        [[ -x build/main/bin/travinutil ]] || bash scripts/main.sh >/dev/null
        before="$(git status --porcelain --ignored)"
        run "${file_of[$part]}" "$root"
        [[ $(git status --porcelain --ignored) == "$before" ]] ||
            { echo "FAIL: docs/using.md's commands changed the tree" >&2; exit 1; }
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
        # As root, the guide's sudo is left out.
        if [[ $(id -u) -eq 0 ]] && ! command -v sudo >/dev/null; then
            sudo() { "$@"; }
            export -f sudo
        fi
        run "${file_of[$part]}" "$root"
        # The log is ours: only the purge needs root.
        # shellcheck disable=SC2024
        sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y travinutility >"$work/purge.txt" 2>&1 || { cat "$work/purge.txt"; exit 1; }
        ;;
    *)
        echo "usage: scripts/readme-check.sh [quick|walkthrough|package|windows]..." >&2
        exit 2
        ;;
    esac
done

# Sourced by main.sh and test.sh: refuses, in one line and before anything is
# built, a run that would leave the clone broken for its owner: root in
# another user's clone (the build would be root's, and that user's next run
# would fail), or a user who cannot write the clone or a build folder another
# user left in it.
# shellcheck shell=bash
clone_owner_check() { # ROOT SCRIPT
    local root="$1" script="$2" me owner folder
    me="$(id -u)"
    owner="$(stat -c %u "$root")"
    account() { getent passwd "$1" | cut -d: -f1 | grep . || echo "user $1"; }
    if [[ $me -eq 0 && $owner -ne 0 ]]; then
        echo "$script: this clone belongs to $(account "$owner"): run it as $(account "$owner"), not as root" >&2
        exit 1
    fi
    for folder in "$root" "$root/build" "$root/build"/*/; do
        if [[ -e $folder && ! -w $folder ]]; then
            echo "$script: ${folder%/} belongs to $(account "$(stat -c %u "$folder")") and this user cannot write it: run it as the clone's owner, or remove it (sudo rm -rf ${folder%/})" >&2
            exit 1
        fi
    done
}

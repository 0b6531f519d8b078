#!/usr/bin/env bash
# No program or library of ours lets the current folder choose a library: every
# entry of every RPATH and RUNPATH is an absolute folder or starts at $ORIGIN,
# in the build tree and in an installed copy.
# Usage: run-paths.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
failed=0

# Every ELF program and shared object below a folder, CMake's own files aside.
elf_files() {
    find "$1" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' -o -name '*.dll' \) -print |
        while IFS= read -r file; do
            [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && printf '%s\n' "$file"
        done
}

check_tree() {
    local tree="$1" count=0 file line entries entry
    while IFS= read -r file; do
        count=$((count + 1))
        while IFS= read -r line; do
            entries="${line#*\[}"
            entries="${entries%\]}"
            # A trailing separator is an empty last entry.
            [[ "$entries" == *: ]] && entries="$entries:"
            IFS=: read -r -a list <<<"$entries"
            [ "${#list[@]}" -gt 0 ] || list=("")
            for entry in "${list[@]}"; do
                case "$entry" in
                /*|'$ORIGIN'|'$ORIGIN/'*|'${ORIGIN}'|'${ORIGIN}/'*) ;;
                *)
                    echo "FAIL: $file: entry '$entry' in $line" >&2
                    failed=1
                    ;;
                esac
            done
        done < <(readelf -d "$file" | grep -E '\((RPATH|RUNPATH)\)' || true)
    done < <(elf_files "$tree")
    [ "$count" -gt 0 ] || { echo "FAIL: no ELF file below $tree" >&2; failed=1; }
    echo "$tree: $count ELF files read"
}

check_tree "$build"

# The installed copies, and the installed program still starts.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.txt" 2>&1 ||
    { cat "$work/install.txt"; echo "FAIL: install" >&2; exit 1; }
check_tree "$work/root"
LD_LIBRARY_PATH="" "$work/root/usr/bin/travinutil" --version >/dev/null ||
    { echo "FAIL: the installed travinutil does not start" >&2; failed=1; }
exit "$failed"

# shellcheck shell=bash
# Sourced by the scripts that build Windows dependencies from Debian's source
# packages. fetch_debian_source PACKAGE DEVPACKAGE WORKDIR: fetches the source
# of the installed DEVPACKAGE's version into WORKDIR, or, when the archive does
# not serve that version (a security update's source can be missing from a
# mirror), the newest other source of the same upstream major.minor series.
# Sets SOURCE_VERSION and SOURCE_DIR.

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

# mingw_arch ARCH (i686 or x86_64): sets MINGW_TRIPLET, MINGW_TOOLCHAIN (the
# CMake toolchain file's name), MINGW_CACHE_NAME (the cache folders' stem:
# mingw for i686, mingw64 for x86-64) and MINGW_OPENSSL_TARGET.
# shellcheck disable=SC2034 # the sourcing script reads them
mingw_arch() {
    case "$1" in
    i686) MINGW_CACHE_NAME=mingw MINGW_OPENSSL_TARGET=mingw ;;
    x86_64) MINGW_CACHE_NAME=mingw64 MINGW_OPENSSL_TARGET=mingw64 ;;
    *) echo "unknown architecture $1 (i686 or x86_64)" >&2; return 2 ;;
    esac
    MINGW_TRIPLET="$1-w64-mingw32"
    MINGW_TOOLCHAIN="$MINGW_TRIPLET.cmake"
}

upstream_of() { local v="${1#*:}"; echo "${v%%-*}"; }

# A deb-src entry for each archive the machine already uses.
add_deb_src() {
    local lists=() f
    shopt -s nullglob
    lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
    shopt -u nullglob
    if grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "${lists[@]}"; then
        return 0
    fi
    local out=/etc/apt/sources.list.d/travin-deb-src.sources tmp
    tmp="$(mktemp)"
    for f in "${lists[@]}"; do
        [[ -f $f && $f != "$out" ]] || continue
        case "$f" in
        *.sources)
            # deb822: copy each stanza of Types: deb as Types: deb-src.
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb([[:space:]]|$)/ {
                     sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
            ;;
        *)
            # One-line style: the same archive, suite and components as deb-src.
            awk '/^[[:space:]]*deb[[:space:]]/ {
                     sub(/^[[:space:]]*deb[[:space:]]+/, "");
                     print "deb-src " $0 }' "$f" >"$tmp.list"
            if [[ -s $tmp.list ]]; then
                $sudo install -m 644 "$tmp.list" "/etc/apt/sources.list.d/travin-deb-src-$(basename "$f" .list).list"
            fi
            rm -f "$tmp.list"
            ;;
        esac
    done
    if [[ -s $tmp ]]; then $sudo install -m 644 "$tmp" "$out"; fi
    rm -f "$tmp"
    $sudo apt-get update
}

fetch_debian_source() {
    local package="$1" dev="$2" work="$3" installed series v
    if ! command -v dpkg-source >/dev/null; then
        $sudo apt-get update
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends dpkg-dev
    fi
    add_deb_src
    installed="$(dpkg-query -W -f='${Version}' "$dev")"
    series="$(upstream_of "$installed")"
    series="${series%.*}"
    local candidates=("$installed")
    while read -r v; do
        [[ $v == "$installed" ]] && continue
        [[ $(upstream_of "$v") == "$series".* ]] && candidates+=("$v")
    done < <(apt-cache showsrc --only-source "$package" | sed -n 's/^Version: //p' |
             sort -u | sort -r -V)
    SOURCE_VERSION=""
    for v in "${candidates[@]}"; do
        rm -rf "$work"
        mkdir -p "$work"
        if (cd "$work" && apt-get source --only-source "$package=$v" >/dev/null 2>"$work.log"); then
            SOURCE_VERSION="$v"
            break
        fi
        echo "apt-get source $package=$v failed:" >&2
        grep -E '^E:' "$work.log" >&2 || true
    done
    rm -f "$work.log"
    if [[ -z $SOURCE_VERSION ]]; then
        echo "no source of $package $series.x could be fetched" >&2
        return 1
    fi
    if [[ $SOURCE_VERSION != "$installed" ]]; then
        echo "warning: building $package $SOURCE_VERSION, the installed $dev is $installed" >&2
    fi
    SOURCE_DIR="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | head -n1)"
    if [[ -z $SOURCE_DIR ]]; then
        echo "apt-get source $package=$SOURCE_VERSION gave no source tree" >&2
        return 1
    fi
}

# cached_build NAME DEVPACKAGE: prints the cache folder of NAME built for the
# installed version of DEVPACKAGE and returns 0, or returns 1. The sourcing
# script sets cache.
# shellcheck disable=SC2154
cached_build() {
    local name="$1" installed d
    installed="$(dpkg-query -W -f='${Version}' "$2")"
    for d in "$cache/$name"-*; do
        if [[ -f $d/.complete ]] && grep -qxF "installed=$installed" "$d/.complete"; then
            echo "$d"
            return 0
        fi
    done
    return 1
}

# mark_complete FOLDER DEVPACKAGE: records what FOLDER was built from.
mark_complete() {
    printf 'source=%s\ninstalled=%s\n' "$SOURCE_VERSION" \
        "$(dpkg-query -W -f='${Version}' "$2")" >"$1/.complete"
}

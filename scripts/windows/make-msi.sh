#!/usr/bin/env bash
# Makes the Windows Installer packages with wixl (msitools) from the mingw
# builds: TravinUtility-<version>-x64.msi with both builds (the 64-bit one
# under Program Files, the 32-bit one under Program Files (x86)) and
# TravinUtility-<version>-x86.msi with the 32-bit build for 32-bit Windows.
# The COM registration comes from each build's generated fragment
# (packaging/Registry32.wxs, Registry64.wxs). Each package is signed with
# the certificate its build signed with (the 64-bit build's for x64).
# The version is the builds' own (the project's, or -DTRAVIN_PACKAGE_VERSION
# of their configuration): every file of both must carry it, and it is the
# packages' ProductVersion and file names.
# Usage: scripts/windows/make-msi.sh [BUILD32 [BUILD64]]
#   (default build/mingw and build/mingw64; the packages go to build/, or to
#    TRAVIN_MSI_DIR)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build32="$(cd "${1:-$root/build/mingw}" && pwd)"
build64="$(cd "${2:-$root/build/mingw64}" && pwd)"
out="${TRAVIN_MSI_DIR:-$root/build}"
fail() { echo "make-msi: $*" >&2; exit 1; }
trap 'echo "make-msi: a step failed (line $LINENO)" >&2' ERR
command -v wixl >/dev/null || fail "no wixl: run scripts/windows/setup-wine.sh"
[[ -z ${TRAVIN_MSI_VERSION:-} ]] ||
    fail "TRAVIN_MSI_VERSION is no longer read: configure the builds with -DTRAVIN_PACKAGE_VERSION=X.Y.Z, which stamps every file, --version and the packages"

files=(TravinUtility.dll libVTLcrypto_1_0_0_1.dll libVTLcrypto_1_0_0_4.dll travinutil.exe)
# file_version FILE: the FileVersion of a PE file's version resource.
file_version() { { strings -el "$1" | grep -A1 -x FileVersion || true; } | tail -n1; }
# check_build FOLDER VIEW [FILE...]: the files (and the extra ones), signed
# and of the version, and the registration fragment.
check_build() {
    local folder="$1" view="$2" f v
    shift 2
    for f in "${files[@]}" "$@"; do
        [[ -f $folder/bin/$f ]] || fail "no $folder/bin/$f"
        rm -f "$work/signature"
        osslsigncode extract-signature -in "$folder/bin/$f" -out "$work/signature" >/dev/null 2>&1 ||
            fail "$folder/bin/$f is not signed"
        v="$(file_version "$folder/bin/$f")"
        [[ $v == "$version.0" ]] ||
            fail "$folder/bin/$f is version '$v', not the $version.0 of $build32/bin/TravinUtility.dll: build both presets with one version"
    done
    [[ -f $folder/packaging/Registry$view.wxs ]] || fail "no $folder/packaging/Registry$view.wxs (build the preset)"
}
# client_files MSI: a client folder may already hold a crypto library file of
# the client's own. For each component whose key file is a crypto library,
# AppSearch sets CLIENTFILE_<COMPONENT> when the component's folder holds a
# file of that name (DrLocator) and OURFILE_<COMPONENT> when Windows Installer
# has the component installed (CompLocator: an earlier version of this
# package, whose file an upgrade replaces). The component's condition leaves
# it out when the file is the client's, so that file is neither overwritten
# nor removed. The folder searched is the one the folder's public property
# names (CLIENTDIR64=... on the command line); without one, an action before
# AppSearch gives the property the default folder, which is where Windows
# Installer would put it. wixl has no DirectorySearch, ComponentSearch or
# component Condition: the tables are written here.
client_files() {
    local msi="$1" idt="$work/idt" id parent name comp guid dir cond key file path p secure seq
    local -A up folder keyfile defaulted
    local queries=() props=(KEYFOLDER KEYACCOUNT INSTALLDIR64 INSTALLDIR32 CLIENTDIR64 CLIENTDIR32)
    # rows MSI TABLE: the rows, fields split at \x1f (read would merge empty ones at tabs).
    rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4 | tr '\t' '\037'; }
    rm -rf "$idt"
    mkdir -p "$idt"
    while IFS=$'\037' read -r id parent name; do
        name="${name%%:*}"
        up[$id]="$parent" folder[$id]="${name##*|}"
    done < <(rows "$msi" Directory)
    while IFS=$'\037' read -r id _ name _; do
        keyfile[$id]="${name##*|}"
    done < <(rows "$msi" File)
    msiinfo export "$msi" Signature | tr -d '\r' >"$idt/Signature.idt"
    msiinfo export "$msi" AppSearch | tr -d '\r' >"$idt/AppSearch.idt"
    printf 'Signature_\tParent\tPath\tDepth\ns72\tS72\tS255\tI2\nDrLocator\tSignature_\tParent\tPath\n' \
        >"$idt/DrLocator.idt"
    printf 'Signature_\tComponentId\tType\ns72\ts38\tI2\nCompLocator\tSignature_\n' >"$idt/CompLocator.idt"
    msiinfo export "$msi" CustomAction | tr -d '\r' >"$idt/CustomAction.idt"
    while IFS=$'\037' read -r comp guid dir _ cond key; do
        [[ -n $key ]] || continue
        file="${keyfile[$key]:-}"
        [[ $file == libVTLcrypto_*.dll ]] || continue
        [[ -z $cond ]] || fail "component $comp has a condition already"
        # The folder as a formatted path: [ProgramFilesFolder]Vantrel\QuellonClient
        path="" id="$dir"
        while [[ ${up[$id]} != TARGETDIR ]]; do
            path="${folder[$id]}${path:+\\$path}" id="${up[$id]}"
        done
        path="[$id]$path" p="${comp^^}"
        if [[ -z ${defaulted[$dir]:-} ]]; then
            defaulted[$dir]=1
            printf 'DefaultFolder.%s\t51\t%s\t%s\\\t\n' "$dir" "$dir" "$path" >>"$idt/CustomAction.idt"
            for seq in InstallExecuteSequence InstallUISequence; do
                queries+=(-q "INSERT INTO \`$seq\` (\`Action\`, \`Condition\`, \`Sequence\`)
                    VALUES ('DefaultFolder.$dir', 'NOT $dir', 45)")
            done
        fi
        printf 'Client.%s\t%s\t\t\t\t\t\t\t\n' "$comp" "$file" >>"$idt/Signature.idt"
        printf 'Client.%s\t\t[%s]\t0\n' "$comp" "$dir" >>"$idt/DrLocator.idt"
        printf 'Ours.%s\t%s\t1\n' "$comp" "$guid" >>"$idt/CompLocator.idt"
        printf 'CLIENTFILE_%s\tClient.%s\nOURFILE_%s\tOurs.%s\n' "$p" "$comp" "$p" "$comp" >>"$idt/AppSearch.idt"
        queries+=(-q "UPDATE \`Component\` SET \`Condition\` = 'NOT CLIENTFILE_$p OR OURFILE_$p' WHERE \`Component\` = '$comp'")
        props+=("CLIENTFILE_$p" "OURFILE_$p")
    done < <(rows "$msi" Component)
    [[ ${#props[@]} -gt 0 ]] || fail "no crypto library component in the package"
    # The properties pass from the client to the installing service.
    secure="$(rows "$msi" Property | sed -n 's/^SecureCustomProperties\x1f//p')"
    if [[ -n $secure ]]; then
        queries+=(-q "UPDATE \`Property\` SET \`Value\` = '$secure;$(IFS=';' && echo "${props[*]}")'
            WHERE \`Property\` = 'SecureCustomProperties'")
    else
        queries+=(-q "INSERT INTO \`Property\` (\`Property\`, \`Value\`)
            VALUES ('SecureCustomProperties', '$(IFS=';' && echo "${props[*]}")')")
    fi
    for p in InstallExecuteSequence InstallUISequence; do
        [[ $'\n'$(rows "$msi" "$p") == *$'\n'AppSearch$'\037'* ]] ||
            queries+=(-q "INSERT INTO \`$p\` (\`Action\`, \`Sequence\`) VALUES ('AppSearch', 50)")
    done
    msibuild "$msi" -i "$idt/Signature.idt" -i "$idt/DrLocator.idt" -i "$idt/CompLocator.idt" \
        -i "$idt/AppSearch.idt" -i "$idt/CustomAction.idt" "${queries[@]}" ||
        fail "writing the search for the client's crypto library"
}
# same_version_upgrade MSI: wixl's MajorUpgrade removes lower versions only,
# so a rebuild of the same version (a new product code) would be installed
# beside the first: its removal row takes the same version too. The row that
# detects a later version stays exclusive, so this is no downgrade.
same_version_upgrade() {
    local rows="$work/idt/Upgrade.idt"
    msiinfo export "$1" Upgrade | tr -d '\r' >"$rows.old"
    # 1 (migrate features) + 0x200 (VersionMax inclusive); the key column
    # cannot be updated in place, so the table is written again.
    awk -F'\t' -v OFS='\t' 'NR > 3 && $7 == "WIX_UPGRADE_DETECTED" && $5 == 1 { $5 = 513 } { print }' \
        "$rows.old" >"$rows"
    grep -q $'\t513\t\tWIX_UPGRADE_DETECTED$' "$rows" || fail "no upgrade row of attributes 1 in $1"
    msibuild "$1" -i "$rows" || fail "the same-version upgrade row"
}
# signer FOLDER: the chain and key that the build signed with.
signer() {
    local chain key
    chain="$(sed -n 's/^TRAVIN_SIGNING_CERTIFICATE_FILE:FILEPATH=//p' "$1/CMakeCache.txt")"
    key="$(sed -n 's/^TRAVIN_SIGNING_KEY_FILE:FILEPATH=//p' "$1/CMakeCache.txt")"
    if [[ -z $chain ]]; then chain="$1/signing/chain.pem" key="$1/signing/key.pem"; fi
    echo "$chain" "$key"
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
version="$(file_version "$build32/bin/TravinUtility.dll")"
version="${version%.0}"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "$build32/bin/TravinUtility.dll has no version MAJOR.MINOR.PATCH.0 (build the presets)"
check_build "$build32" 32 TravinSetupAction.dll
check_build "$build64" 64
mkdir -p "$out"
# package ARCH BUILD-OF-THE-SIGNER FRAGMENT...
package() {
    local arch="$1" signed_by="$2" msi="$out/TravinUtility-$version-$1.msi"
    shift 2
    rm -f "$msi"
    rm -rf "$work/stage"
    mkdir -p "$work/stage"
    ln -s "$build32/bin" "$work/stage/bin32"
    ln -s "$build64/bin" "$work/stage/bin64"
    cp "$root/packaging/windows/TravinUtility.wxs" "$@" "$work/stage/"
    (cd "$work/stage" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" -o "$work/package.msi" \
        TravinUtility.wxs "${@##*/}") >"$work/wixl.txt" 2>&1 ||
        { cat "$work/wixl.txt" >&2; fail "wixl ($arch)"; }
    # wixl warns of GLib properties it does not know; anything else is a fault.
    if grep -v -e '^$' -e 'GLib-GObject-WARNING' -e 'has no property named' "$work/wixl.txt" | grep -q .; then
        cat "$work/wixl.txt" >&2
        fail "wixl ($arch) complained"
    fi
    # wixl leaves the File table's Version empty, which would make every DLL
    # an unversioned file to Windows Installer: each gets its version resource.
    local id name v
    while IFS=$'\t' read -r id _ name _; do
        v="$(file_version "$work/stage/bin${id: -2}/$name")"
        [[ -n $v ]] || fail "$name (${id: -2}-bit) has no FileVersion"
        msibuild "$work/package.msi" -q \
            "UPDATE \`File\` SET \`Version\` = '$v', \`Language\` = '1033' WHERE \`File\` = '$id'" ||
            fail "setting the version of $id"
    done < <(msiinfo export "$work/package.msi" File | tr -d '\r' | tail -n +4)
    client_files "$work/package.msi"
    same_version_upgrade "$work/package.msi"
    # shellcheck disable=SC2046
    bash "$root/scripts/windows/sign.sh" $(signer "$signed_by") "$work/package.msi"
    mv "$work/package.msi" "$msi"
    echo "$msi"
}
package x64 "$build64" "$build64/packaging/Registry64.wxs" "$build32/packaging/Registry32.wxs"
package x86 "$build32" "$build32/packaging/Registry32.wxs"

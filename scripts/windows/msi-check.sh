#!/usr/bin/env bash
# The Windows Installer stage: builds both mingw presets (as ci-wine64.sh
# does), verifies the Authenticode signature of every DLL and package (and
# that a tampered copy fails), makes the MSI packages and a later version of
# the x64 one, and in a fresh 64-bit Wine prefix: registers both builds with
# regsvr32 to record what the registrar writes, installs the x64 package with
# `msiexec /i ... /qn`, compares its registration with the registrar's, sets
# up the settings with the installed travinutil.exe, runs the VBScript and
# JScript checks with both cscripts and doctor with both travinutil.exe,
# upgrades to the later version and runs them again, repairs deleted files
# (REINSTALL=ALL REINSTALLMODE=amus: Wine's msiexec has no /fa), removes the
# package with `msiexec /x ... /qn` and checks that only the client settings
# and keys are left; installs, upgrades, repairs and removes it again with
# the client's own crypto library files in the client folders, which must
# stay as they are; a rebuild of the same version replacing the product;
# the later version built with -DTRAVIN_PACKAGE_VERSION and every file and
# --version stamped with it; CLIENTDIR64 naming another client folder (the
# client's library there kept, the folder kept by an upgrade and a repair
# without it); INSTALLDIR and per-user requests refused; the one-line
# KEYFOLDER install on a machine without settings (doctor passes in both
# views, doctor --json parsed, a VBScript round trip), a second one keeping
# pass phrase and key pair, and a failing setup failing the installation with
# its reason in the log; then the x86 package in a fresh 32-bit prefix: its
# registration against regsvr32's, a call, its removal, and the one-line
# KEYFOLDER install there. Each check prints
# PASS or FAIL; the script ends with "wine: N passed, M failed" and exits
# non-zero on any failure.
# Usage: scripts/windows/msi-check.sh
#   TRAVIN_WINE64_BUILD_DIR  64-bit build folder (default build/mingw64)
#   TRAVIN_WINE_BUILD_DIR    32-bit build folder (default build/mingw)
#   TRAVIN_WINE_KEEP=1       keep the Wine prefix, the packages and the logs
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root" || exit
# shellcheck source=wine-common.sh
source "$root/scripts/windows/wine-common.sh"
wine_begin
ours() { python3 "$root/scripts/windows/wine-registry-ours.py" "$@"; }

# --- Build -----------------------------------------------------------------
stage "set-up"
wine_setup
stage "builds"
build_windows x86_64 mingw64 "${TRAVIN_WINE64_BUILD_DIR:-$root/build/mingw64}"
build64="$(dirname "$bin")"
build_windows i686 mingw "${TRAVIN_WINE_BUILD_DIR:-$root/build/mingw}"
build32="$(dirname "$bin")"

# --- Signatures ---------------------------------------------------------------
# verify CA FILE LABEL: the file's signature verifies against the CA.
verify() {
    osslsigncode verify -CAfile "$1" -in "$2" >"$log/verify-$3.txt" 2>&1 &&
        grep -q '^Signature verification: ok' "$log/verify-$3.txt" &&
        grep -Eq '^Message digest algorithm +: SHA256' "$log/verify-$3.txt"
}
stage "signatures of the binaries"
for b in "$build32:32" "$build64:64"; do
    w="${b##*:}" b="${b%:*}"
    for f in "$b"/bin/*.dll "$b"/bin/*.exe; do
        case "$(basename "$f")" in travin_*) continue ;; esac
        check "$w-bit: $(basename "$f") is signed (SHA-256) and verifies" \
            verify "$b/signing/ca.pem" "$f" "$w-$(basename "$f")"
    done
done
echo "  osslsigncode verify of the 64-bit TravinUtility.dll:"
sed -n '/^Signer.s certificate:/,/^Succeeded/p' "$log/verify-64-TravinUtility.dll.txt" |
    grep -E 'Subject|Issuer|digest algorithm|verification|Number of|Succeeded' | sed 's/^\s*/    /'
# A byte changed in the code section: the digest no longer matches.
tampered() {
    cp "$1" "$log/tampered"
    printf '\x5a' | dd of="$log/tampered" bs=1 seek="$2" conv=notrunc status=none
    ! verify "$3" "$log/tampered" tampered
}
check "a tampered DLL fails verification" tampered "$build64/bin/TravinUtility.dll" 4096 "$build64/signing/ca.pem"
grep -E 'MISMATCH|verification: failed' "$log/verify-tampered.txt" | sed 's/^/    /'
check "a DLL signed by another CA fails verification" \
    bash -c '! osslsigncode verify -CAfile "$1" -in "$2" >/dev/null 2>&1' _ \
    "$build32/signing/ca.pem" "$build64/bin/TravinUtility.dll"

# --- Packages ---------------------------------------------------------------
stage "packages"
msis="$log/msi" next="$log/next"
version="$(sed -n 's/^project(TravinUtility VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
later="${version%.*}.$((${version##*.} + 1))"
TRAVIN_MSI_DIR="$msis" bash scripts/windows/make-msi.sh "$build32" "$build64" >"$log/make-msi.txt" 2>&1 ||
    { cat "$log/make-msi.txt"; die "make-msi"; }
x64="$msis/TravinUtility-$version-x64.msi" x86="$msis/TravinUtility-$version-x86.msi"
# A rebuild of the same version: a package of its own (another product code).
TRAVIN_MSI_DIR="$log/rebuild" bash scripts/windows/make-msi.sh "$build32" "$build64" >>"$log/make-msi.txt" 2>&1 ||
    { cat "$log/make-msi.txt"; die "make-msi (rebuild)"; }
x64r="$log/rebuild/TravinUtility-$version-x64.msi"
cp "$x64r" "$log/TravinUtility-$version-x64-rebuild.msi"
x64r="$log/TravinUtility-$version-x64-rebuild.msi"
# The later version: both presets built with it given once, which stamps every
# file, travinutil.exe --version and the packages.
stage "builds of version $later"
build_windows x86_64 mingw64 "$next/mingw64" -DTRAVIN_PACKAGE_VERSION="$later"
build_windows i686 mingw "$next/mingw" -DTRAVIN_PACKAGE_VERSION="$later"
TRAVIN_MSI_DIR="$msis" bash scripts/windows/make-msi.sh "$next/mingw" "$next/mingw64" >>"$log/make-msi.txt" 2>&1 ||
    { cat "$log/make-msi.txt"; die "make-msi $later"; }
x64b="$msis/TravinUtility-$later-x64.msi"
check "make-msi takes the version from the builds (TravinUtility-$later-x64.msi)" test -f "$x64b"
check "make-msi refuses builds of two versions" \
    bash -c '! TRAVIN_MSI_DIR="$1/mixed" bash scripts/windows/make-msi.sh "$2" "$3" >"$1/mixed.txt" 2>&1 &&
        grep -q "build both presets with one version" "$1/mixed.txt"' _ "$log" "$build32" "$next/mingw64"
check "make-msi refuses TRAVIN_MSI_VERSION" \
    bash -c '! TRAVIN_MSI_VERSION=9.9.9 TRAVIN_MSI_DIR="$1/mixed" bash scripts/windows/make-msi.sh "$2" "$3" >/dev/null 2>&1' \
    _ "$log" "$build32" "$build64"
# Each package is signed with the certificate of its build (x64: the 64-bit one).
for m in "$x64:$build64" "$x86:$build32" "$x64b:$next/mingw64"; do
    check "$(basename "${m%:*}") is signed (SHA-256) and verifies" \
        verify "${m##*:}/signing/ca.pem" "${m%:*}" "$(basename "${m%:*}")"
done
# Inside the summary stream: the signature covers the whole package.
size="$(stat -c %s "$x64")"
check "a tampered package fails verification" tampered "$x64" "$((size / 2))" "$build64/signing/ca.pem"

# --- A fresh 64-bit prefix ---------------------------------------------------
stage "Wine prefix (win64)"
wine_prefix win64
wine64="$(wine64_loader)" || die "no wine64 loader"
cp "$x64" "$x86" "$x64b" "$c/"
pf64="$c/Program Files" pf32="$c/Program Files (x86)"
stage_tests
# msiexec ARGS...: Wine's msiexec, its exit code checked by the caller. The
# 32-bit one: Wine's 64-bit msiexec puts the 32-bit components' keys of the
# shared part of HKCR (ProgIDs, AppID, TypeLib) under Wow6432Node, where
# Windows (and Wine's own 32-bit registration) keeps one copy for both views.
msiexec() { WINEDEBUG=-all wine msiexec "$@" >>"$log/msiexec.txt" 2>&1; }
snapshot() { wineserver -w; ours classes "$WINEPREFIX" | sed 's/\(\\1\.0\\flags|@|\)8$/\10/'; }

# --- What the registrar writes --------------------------------------------------
stage "regsvr32 of both builds (the registrar's entries)"
mkdir -p "$pf64/TravinUtility" "$pf32/TravinUtility"
cp "$build64/bin/TravinUtility.dll" "$pf64/TravinUtility/"
cp "$build32/bin/TravinUtility.dll" "$pf32/TravinUtility/"
WINE="$wine64" REGSVR32='C:\windows\system32\regsvr32.exe' \
    regsvr32 "regsvr32 from System32 registers the 64-bit module" 'C:\Program Files\TravinUtility\TravinUtility.dll'
REGSVR32='C:\windows\syswow64\regsvr32.exe' \
    regsvr32 "regsvr32 from SysWOW64 registers the 32-bit module" 'C:\Program Files (x86)\TravinUtility\TravinUtility.dll'
# (Wine's RegisterTypeLib writes FLAGS 8, LIBFLAG_FHASDISKIMAGE, a property of
# the loaded library rather than of its description; snapshot masks it.)
snapshot >"$log/registrar.txt"
check "the registrar wrote both views" grep -q 'wow6432node\\clsid' "$log/registrar.txt"
WINE="$wine64" REGSVR32='C:\windows\system32\regsvr32.exe' \
    regsvr32 "regsvr32 /u of the 64-bit module" /u 'C:\Program Files\TravinUtility\TravinUtility.dll'
REGSVR32='C:\windows\syswow64\regsvr32.exe' \
    regsvr32 "regsvr32 /u of the 32-bit module" /u 'C:\Program Files (x86)\TravinUtility\TravinUtility.dll'
rm -rf "$pf64/TravinUtility" "$pf32/TravinUtility"
check "nothing registered before the package" test -z "$(snapshot)"

# --- The x86 package refuses 64-bit Windows --------------------------------------
stage "x86 package on 64-bit Windows"
msiexec /i "C:\\$(basename "$x86")" /qn /l*v 'C:\x86.log'
code=$?
check "msiexec /i of the x86 package fails on 64-bit Windows (exit $code)" test "$code" -ne 0
check "the x86 package stops at its launch condition" \
    bash -c 'grep -a "LaunchConditions\. Return value" "$1" | grep -vq "Return value 1\."' _ "$c/x86.log"
check "the x86 package installed nothing" test ! -e "$pf32/TravinUtility"

# --- Install ------------------------------------------------------------------
use64() {
    client='C:\Program Files\Vantrel\QuellonClient' keys='C:\travin-keys64'
    tool='C:\Program Files\TravinUtility\travinutil.exe'
    REG_VIEW=64 CSCRIPT='C:\windows\system32\cscript.exe' PREFIX="64-bit: " WINE="$wine64"
}
use32() {
    client='C:\Program Files (x86)\Vantrel\QuellonClient' keys='C:\travin-keys32'
    tool='C:\Program Files (x86)\TravinUtility\travinutil.exe'
    REG_VIEW=32 CSCRIPT='C:\windows\syswow64\cscript.exe' PREFIX="32-bit: " WINE=wine
}
# installed_tool LABEL ARGS...: the installed travinutil.exe of this build.
installed_tool() {
    local label="$1" status try
    shift
    for try in 1 2; do
        WINEDEBUG=-all $WINE "$tool" "$@" >"$log/$label.out" 2>&1
        status=$?
        # Under load Wine now and then starts no process at all: nothing
        # printed, a failure status. That is Wine's, so once more.
        [[ $status -ne 0 && ! -s $log/$label.out && $try -eq 1 ]] || break
        echo "  ($tool printed nothing and exited $status: once more)"
    done
    tr -d '\r' <"$log/$label.out" >"$log/$label.txt"
    [[ $status -eq 0 ]] || { sed 's/^/  | /' "$log/$label.txt" | tail -n 15; return 1; }
}
# installed_files BUILD32 BUILD64: the installed files are those of the builds
# (but for the client's own files, listed in client_own).
client_own=()
is_client_own() {
    local o
    for o in "${client_own[@]}"; do [[ $o == "$1" ]] && return 0; done
    return 1
}
installed_files() {
    local f t
    for f in "$2/bin/TravinUtility.dll:$pf64/TravinUtility" "$1/bin/TravinUtility.dll:$pf32/TravinUtility" \
        "$2/bin/travinutil.exe:$pf64/TravinUtility" "$1/bin/travinutil.exe:$pf32/TravinUtility" \
        "$2/bin/libVTLcrypto_1_0_0_1.dll:$pf64/Vantrel/QuellonClient" \
        "$2/bin/libVTLcrypto_1_0_0_4.dll:$pf64/Vantrel/QuellonClient" \
        "$1/bin/libVTLcrypto_1_0_0_1.dll:$pf32/Vantrel/QuellonClient" \
        "$1/bin/libVTLcrypto_1_0_0_4.dll:$pf32/Vantrel/QuellonClient"; do
        t="${f##*:}/$(basename "${f%:*}")"
        is_client_own "${t#"$c/"}" && continue
        cmp -s "${f%:*}" "$t" || { echo "  $t differs"; return 1; }
    done
}
# scripts LABEL: every VBScript and JScript check with each cscript.
scripts() {
    local w
    for w in 64 32; do
        "use$w"
        run_script "ipa-vbs-$w-$1" -- ipa.vbs "$fixtures"
        run_script "ipa-js-$w-$1" -- ipa.js "$fixtures"
        run_script "crypto-vbs-$w-$1" -- crypto.vbs "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"
        run_script "crypto-js-$w-$1" -- crypto.js "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"
    done
}
# products: the product entries (Uninstall keys) named TravinUtility.
products() {
    wineserver -w
    ours all "$WINEPREFIX" >"$log/all.txt"
    awk -F'|' 'index($2, "\\uninstall\\{") && tolower($3) == "displayname" && $4 == "TravinUtility" { print $2 }' \
        "$log/all.txt"
}
# stamped VERSION: every installed file carries it, and both travinutil.exe say it.
file_version() { { strings -el "$1" | grep -A1 -x FileVersion || true; } | tail -n1; }
stamped() {
    local f v ok=0 w
    for f in "$pf64/TravinUtility/TravinUtility.dll" "$pf64/TravinUtility/travinutil.exe" \
        "$pf32/TravinUtility/TravinUtility.dll" "$pf32/TravinUtility/travinutil.exe" \
        "$pf64"/Vantrel/QuellonClient/libVTLcrypto_*.dll "$pf32"/Vantrel/QuellonClient/libVTLcrypto_*.dll; do
        v="$(file_version "$f")"
        [[ $v == "$1.0" ]] || { echo "  ${f#"$c/"}: FileVersion $v"; ok=1; }
    done
    for w in 64 32; do
        "use$w"
        installed_tool "version-$w" --version || ok=1
        grep -qx "travinutil $1" "$log/version-$w.txt" || { echo "  $tool --version: $(head -n1 "$log/version-$w.txt")"; ok=1; }
    done
    return $ok
}
# product_code: the key name of the one product entry.
product_code() { products | head -n1 | sed 's/.*\\//'; }
install_location() {
    local p
    p="$(products | head -n1)"
    awk -F'|' -v k="$p" '$2 == k && tolower($3) == "installlocation" { print $4 }' "$log/all.txt"
}
display_version() {
    local p
    p="$(products | head -n1)"
    awk -F'|' -v k="$p" '$2 == k && tolower($3) == "displayversion" { print $4 }' "$log/all.txt"
}

stage "msiexec /i (x64, $version)"
msiexec /i "C:\\$(basename "$x64")" /qn /l*v 'C:\install.log'
code=$?
check "msiexec /i /qn exits 0 (exit $code)" test "$code" -eq 0
check "the log says the installation ended well" grep -aq 'INSTALL\. Return value 1\.' "$c/install.log"
check "the installed files are the package's" installed_files "$build32" "$build64"
check "one product" test "$(products | wc -l)" -eq 1
check "its version is $version" test "$(display_version)" = "$version"
check "every installed file and travinutil.exe --version say $version" stamped "$version"
check "the product entry names its InstallLocation" \
    test "$(install_location)" = "C:\\Program Files\\TravinUtility\\"
check "the package asks for a log of every installation (MsiLogging)" \
    test "$(msiinfo export "$x64" Property | tr -d '\r' | awk -F'\t' '$1 == "MsiLogging" { print $2 }')" = voicewarmupx
first_code="$(product_code)"
snapshot >"$log/package.txt"
check "the package registers what the registrar writes (both views)" diff "$log/registrar.txt" "$log/package.txt"
# The settings as an administrator writes them after installing: setup of
# the installed travinutil.exe, one key folder for each view here.
stage "travinutil.exe setup (both views)"
for w in 64 32; do
    "use$w"
    check "${PREFIX}travinutil.exe setup writes the settings of its view" \
        installed_tool "setup-$w" setup --key-folder "$keys" "--client-folder$w" "$client" --view "$w"
    check "${PREFIX}setup made the pass-phrase file" test "$(stat -c %s "$c/travin-keys$w/passphrase.txt")" -eq 32
done
stage "scripts after install"
scripts install
for w in 64 32; do
    "use$w"
    check "${PREFIX}travinutil.exe doctor passes after install" installed_tool "doctor-$w-install" doctor
done

# --- A rebuild of the same version ------------------------------------------------
stage "msiexec /i (x64, a rebuild of $version)"
cp "$x64r" "$c/"
msiexec /i "C:\\$(basename "$x64r")" /qn /l*v 'C:\rebuild.log'
code=$?
check "msiexec /i of a same-version rebuild exits 0 (exit $code)" test "$code" -eq 0
check "the rebuild replaced the installed product: one product" test "$(products | wc -l)" -eq 1
check "the one product is the rebuild's (another product code)" test "$(product_code)" != "$first_code"
check "the rebuild's log found the first product to remove" grep -aqiF "WIX_UPGRADE_DETECTED = $first_code" "$c/rebuild.log"
check "the installed files are the rebuild's" installed_files "$build32" "$build64"
check "the registration is intact after the rebuild" diff "$log/registrar.txt" <(snapshot)
use64
check "64-bit: doctor passes after the rebuild" installed_tool doctor-rebuild doctor

# --- Upgrade ------------------------------------------------------------------
stage "msiexec /i (x64, $later over $version)"
msiexec /i "C:\\$(basename "$x64b")" /qn /l*v 'C:\upgrade.log'
code=$?
check "msiexec /i of the later version exits 0 (exit $code)" test "$code" -eq 0
check "one product after the upgrade" test "$(products | wc -l)" -eq 1
check "its version is $later" test "$(display_version)" = "$later"
check "the installed files are the later version's" installed_files "$next/mingw" "$next/mingw64"
check "every installed file and travinutil.exe --version say $later" stamped "$later"
check "the registration is intact after the upgrade" diff "$log/registrar.txt" <(snapshot)
stage "scripts after upgrade"
scripts upgrade
for w in 64 32; do
    "use$w"
    check "${PREFIX}travinutil.exe doctor passes after the upgrade" installed_tool "doctor-$w-upgrade" doctor
done

# --- Repair -------------------------------------------------------------------
# Wine's msiexec does not implement /f (with a product code it says so, with a
# package it fails with 69); REINSTALL=ALL REINSTALLMODE=amus is what /fa sets.
stage "repair (a deleted DLL)"
rm -f "$pf64/TravinUtility/TravinUtility.dll" "$pf32/Vantrel/QuellonClient/libVTLcrypto_1_0_0_4.dll"
msiexec /i "C:\\$(basename "$x64b")" REINSTALL=ALL REINSTALLMODE=amus /qn /l*v 'C:\repair.log'
code=$?
check "msiexec /i REINSTALL=ALL REINSTALLMODE=amus exits 0 (exit $code)" test "$code" -eq 0
check "the repair kept one product" test "$(products | wc -l)" -eq 1
check "the repair restored the deleted files" installed_files "$next/mingw" "$next/mingw64"
use64
run_script "ipa-vbs-64-repair" -- ipa.vbs "$fixtures"
use32
run_script "crypto-js-32-repair" -- crypto.js "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"

# --- Uninstall ----------------------------------------------------------------
stage "msiexec /x"
msiexec /x "C:\\$(basename "$x64b")" /qn /l*v 'C:\uninstall.log'
code=$?
check "msiexec /x /qn exits 0 (exit $code)" test "$code" -eq 0
for d in "$pf64/TravinUtility" "$pf32/TravinUtility" "$pf64/Vantrel" "$pf32/Vantrel"; do
    check "no ${d#"$c/"} left" test ! -e "$d"
done
check "no product left" test -z "$(products)"
check "no registration left in either view" test -z "$(snapshot)"
wineserver -w
ours all "$WINEPREFIX" >"$log/left.txt"
echo "  What the uninstall leaves in the registry:"
sed 's/^/    /' "$log/left.txt"
settings_only() { ! grep -qv '^system.reg|software\\\(wow6432node\\\)\?vantrel\\quellonclient\(\\encryptioncontrol\)\?|' "$log/left.txt"; }
check "only the client settings are left in the registry" settings_only
check "the settings are left in both views" test "$(grep -ci '|quellonclientfolder|' "$log/left.txt")" -eq 2
check "the key pair and the pass-phrase files are left" \
    test -s "$c/travin-keys64/passphrase.txt" -a -s "$c/travin-keys64/private.pem" -a -s "$c/travin-keys32/cert.pem"

# --- A client folder that holds its own crypto library ------------------------
# The 64-bit client folder holds an older copy of libVTLcrypto_1_0_0_1.dll
# (its version resource lowered), the 32-bit one a libVTLcrypto_1_0_0_4.dll
# without a version resource: by the file versioning rules the package's
# files would replace both. They are the client's: the package must leave
# them as they are through install, upgrade, repair and removal.
stage "a client folder with its own crypto library"
older_version() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("no version resource in " + sys.argv[1])
# dwFileVersionMS/LS and dwProductVersionMS/LS: 0.9.8.0
struct.pack_into("<IIII", data, at + 8, 9, 8 << 16, 9, 8 << 16)
open(sys.argv[2], "wb").write(data)
PY
}
client_own=("Program Files/Vantrel/QuellonClient/libVTLcrypto_1_0_0_1.dll"
    "Program Files (x86)/Vantrel/QuellonClient/libVTLcrypto_1_0_0_4.dll")
mkdir -p "$pf64/Vantrel/QuellonClient" "$pf32/Vantrel/QuellonClient" "$log/client-own"
older_version "$build64/bin/libVTLcrypto_1_0_0_1.dll" "$log/client-own/64" || die "the client's own library"
printf "the client's own library\r\n" >"$log/client-own/32"
cp "$log/client-own/64" "$c/${client_own[0]}"
cp "$log/client-own/32" "$c/${client_own[1]}"
client_files_kept() {
    local w=64 f ok=0
    for f in "${client_own[@]}"; do
        cmp -s "$log/client-own/$w" "$c/$f" || { echo "  $f is not the client's own"; ok=1; }
        w=32
    done
    return $ok
}
msiexec /i "C:\\$(basename "$x64")" /qn /l*v 'C:\install-own.log'
code=$?
check "msiexec /i with the client's own library exits 0 (exit $code)" test "$code" -eq 0
check "the client's own library files are unchanged after install" client_files_kept
check "the package installed its other files" installed_files "$build32" "$build64"
check "the log names the client's files (AppSearch)" \
    grep -aqF 'CLIENTFILE_CRYPTO1_64 = C:\Program Files\Vantrel\QuellonClient\libVTLcrypto_1_0_0_1.dll' "$c/install-own.log"
msiexec /i "C:\\$(basename "$x64b")" /qn /l*v 'C:\upgrade-own.log'
code=$?
check "the upgrade with the client's own library exits 0 (exit $code)" test "$code" -eq 0
check "the client's own library files are unchanged after the upgrade" client_files_kept
check "the upgrade installed the later version's other files" installed_files "$next/mingw" "$next/mingw64"
rm -f "$pf64/Vantrel/QuellonClient/libVTLcrypto_1_0_0_4.dll"
msiexec /i "C:\\$(basename "$x64b")" REINSTALL=ALL REINSTALLMODE=amus /qn /l*v 'C:\repair-own.log'
code=$?
check "the repair with the client's own library exits 0 (exit $code)" test "$code" -eq 0
check "the client's own library files are unchanged after the repair" client_files_kept
check "the repair restored the package's files" installed_files "$next/mingw" "$next/mingw64"
msiexec /x "C:\\$(basename "$x64b")" /qn /l*v 'C:\uninstall-own.log'
code=$?
check "msiexec /x with the client's own library exits 0 (exit $code)" test "$code" -eq 0
check "the client's own library files are there and unchanged after removal" client_files_kept
only_client_files() {
    local left
    left="$(cd "$c" && find "Program Files" "Program Files (x86)" -path '*Vantrel*' -type f | sort)"
    [[ $left == "$(printf '%s\n' "${client_own[@]}" | sort)" ]] || { echo "$left" | sed 's/^/  left: /'; return 1; }
}
check "only the client's files are left in the Vantrel folders" only_client_files
check "no TravinUtility folder left" test ! -e "$pf64/TravinUtility" -a ! -e "$pf32/TravinUtility"
check "no product left" test -z "$(products)"
check "no registration left in either view" test -z "$(snapshot)"
client_own=()

# --- A client folder elsewhere (CLIENTDIR64) ----------------------------------------
# The client's own library in the folder that CLIENTDIR64 names: the search
# looks there, so the package keeps it and installs its other file beside it.
stage "CLIENTDIR64 naming a client folder elsewhere"
rm -rf "$pf64/Vantrel" "$pf32/Vantrel"
moved="$c/Apps/Client 64"
mkdir -p "$moved"
cp "$log/client-own/64" "$moved/libVTLcrypto_1_0_0_1.dll"
msiexec /i "C:\\$(basename "$x64")" 'CLIENTDIR64=C:\Apps\Client 64' /qn /l*v 'C:\install-moved.log'
code=$?
check "msiexec /i CLIENTDIR64=... exits 0 (exit $code)" test "$code" -eq 0
check "the search looked in the folder CLIENTDIR64 names" \
    grep -aqF 'CLIENTFILE_CRYPTO1_64 = C:\Apps\Client 64\libVTLcrypto_1_0_0_1.dll' "$c/install-moved.log"
check "the client's own library in the moved folder is unchanged" \
    cmp -s "$log/client-own/64" "$moved/libVTLcrypto_1_0_0_1.dll"
check "the package's other library went into the moved folder" \
    cmp -s "$build64/bin/libVTLcrypto_1_0_0_4.dll" "$moved/libVTLcrypto_1_0_0_4.dll"
check "nothing went into the default 64-bit client folder" test ! -e "$pf64/Vantrel/QuellonClient"
# An upgrade and a repair without CLIENTDIR64 keep the folder the product was given.
msiexec /i "C:\\$(basename "$x64b")" /qn /l*v 'C:\upgrade-moved.log'
code=$?
check "the upgrade without CLIENTDIR64 exits 0 (exit $code)" test "$code" -eq 0
check "the upgrade took the folder the installed product was given" \
    grep -aqF 'CLIENTDIR64 = C:\Apps\Client 64\ (the installed product' "$c/upgrade-moved.log"
check "the upgrade put the later library into the moved folder" \
    cmp -s "$next/mingw64/bin/libVTLcrypto_1_0_0_4.dll" "$moved/libVTLcrypto_1_0_0_4.dll"
check "the client's own library in the moved folder is unchanged after the upgrade" \
    cmp -s "$log/client-own/64" "$moved/libVTLcrypto_1_0_0_1.dll"
check "nothing went into the default 64-bit client folder on the upgrade" test ! -e "$pf64/Vantrel/QuellonClient"
rm -f "$moved/libVTLcrypto_1_0_0_4.dll"
msiexec /i "C:\\$(basename "$x64b")" REINSTALL=ALL REINSTALLMODE=amus /qn /l*v 'C:\repair-moved.log'
code=$?
check "a repair without CLIENTDIR64 exits 0 (exit $code)" test "$code" -eq 0
check "the repair restored the library in the moved folder" \
    cmp -s "$next/mingw64/bin/libVTLcrypto_1_0_0_4.dll" "$moved/libVTLcrypto_1_0_0_4.dll"
msiexec /x "C:\\$(basename "$x64b")" /qn /l*v 'C:\uninstall-moved.log'
code=$?
check "msiexec /x of it exits 0 (exit $code)" test "$code" -eq 0
check "removal keeps the client's library in the moved folder and takes the package's" \
    test -f "$moved/libVTLcrypto_1_0_0_1.dll" -a ! -e "$moved/libVTLcrypto_1_0_0_4.dll"
check "no product left" test -z "$(products)"
rm -rf "$c/Apps"

# --- Properties refused ------------------------------------------------------------
stage "INSTALLDIR and a per-user installation are refused"
msiexec /i "C:\\$(basename "$x64")" 'INSTALLDIR=C:\Somewhere' /qn /l*v 'C:\installdir.log'
code=$?
check "msiexec /i INSTALLDIR=... fails (exit $code)" test "$code" -ne 0
# (Wine's log has no line with a launch condition's message, Windows' has.)
launch_refused() {
    grep -a 'LaunchConditions\. Return value' "$1" | grep -vq 'Return value 1\.' &&
        msiinfo export "$x64" LaunchCondition | grep -qF "$2"
}
check "the launch condition stops it and says which properties to give instead" \
    launch_refused "$c/installdir.log" 'give INSTALLDIR64 and INSTALLDIR32'
# (Wine's msiexec takes ALLUSERS="" as a backslash; ALLUSERS= is empty.)
msiexec /i "C:\\$(basename "$x64")" 'ALLUSERS=' /qn /l*v 'C:\peruser.log'
code=$?
check "msiexec /i ALLUSERS=\"\" (per user) fails (exit $code)" test "$code" -ne 0
msiexec /i "C:\\$(basename "$x64")" MSIINSTALLPERUSER=1 ALLUSERS=2 /qn /l*v 'C:\peruser2.log'
code=$?
check "msiexec /i MSIINSTALLPERUSER=1 fails (exit $code)" test "$code" -ne 0
check "the launch condition stops it: the package installs for all users only" \
    launch_refused "$c/peruser2.log" 'installs for all users only'
check "the x86 package refuses INSTALLDIR too" \
    bash -c 'msiinfo export "$1" LaunchCondition | grep -q "give INSTALLDIR32"' _ "$x86"
check "nothing installed" test -z "$(products)" -a ! -e "$pf64/TravinUtility" -a ! -e "$c/Somewhere"

# --- One line to a working machine: KEYFOLDER ------------------------------------------
# No settings and no keys before: the package's setup writes both views and
# makes the key pair; doctor passes in both, and a message goes there and back.
stage "msiexec /i KEYFOLDER=... (a machine without settings)"
for w in 64 32; do
    WINEDEBUG=-all wine reg delete 'HKLM\SOFTWARE\Vantrel' /f "/reg:$w" >/dev/null 2>&1
done
rm -rf "$c/travin-keys64" "$c/travin-keys32" "$c/ProgramData/Vantrel"
msiexec /i "C:\\$(basename "$x64")" 'KEYFOLDER=C:\ProgramData\Vantrel\Keys' /qn /l*v 'C:\keyfolder.log'
code=$?
check "msiexec /i KEYFOLDER=C:\\ProgramData\\Vantrel\\Keys /qn exits 0 (exit $code)" test "$code" -eq 0
check "the log holds what the installed travinutil.exe setup printed" \
    grep -aqF 'TravinUtility: settings (32-bit view): QuellonClientFolder C:\Program Files (x86)\Vantrel\QuellonClient' \
    "$c/keyfolder.log"
check "setup made the pass phrase and the key pair" \
    test "$(stat -c %s "$c/ProgramData/Vantrel/Keys/passphrase.txt")" -eq 32 -a -s "$c/ProgramData/Vantrel/Keys/private.pem"
for w in 64 32; do
    "use$w"
    check "${PREFIX}doctor passes after the one-line install" installed_tool "doctor-$w-keyfolder" doctor --view "$w"
    run_script "roundtrip-vbs-$w" -- roundtrip.vbs 'C:\ProgramData\Vantrel\Keys\cert.pem'
done
# doctor --json as a monitoring script reads it: one array, an object per
# step of both views (the 32-bit ones from the 32-bit travinutil.exe), all PASS.
json_passes() {
    python3 - "$1" <<'PY'
import collections, json, sys
steps = json.load(open(sys.argv[1], encoding="utf-8"))
views = collections.Counter(s["view"] for s in steps)
bad = [s for s in steps if set(s) != {"step", "view", "verdict", "what", "fix"} or s["verdict"] != "PASS"]
print(f"  {len(steps)} steps, views {dict(views)}, not PASS: {bad}")
sys.exit(0 if steps and not bad and views[64] > 0 and views[32] > 0 else 1)
PY
}
use64
check "64-bit: doctor --json exits 0" installed_tool doctor-json doctor --json
check "doctor --json parses: every step of both views PASS" json_passes "$log/doctor-json.txt"
phrase="$(cat "$c/ProgramData/Vantrel/Keys/passphrase.txt")"
cert="$(cat "$c/ProgramData/Vantrel/Keys/cert.pem")"
# The later version with KEYFOLDER again: the set-up stays as it is.
msiexec /i "C:\\$(basename "$x64b")" 'KEYFOLDER=C:\ProgramData\Vantrel\Keys' /qn /l*v 'C:\keyfolder2.log'
code=$?
check "a second install with KEYFOLDER exits 0 (exit $code)" test "$code" -eq 0
check "the second install kept the pass phrase" test "$(cat "$c/ProgramData/Vantrel/Keys/passphrase.txt")" = "$phrase"
check "the second install kept the key pair" test "$(cat "$c/ProgramData/Vantrel/Keys/cert.pem")" = "$cert"
check "the log says the key pair was kept" grep -aqF 'TravinUtility: key pair: C:\ProgramData\Vantrel\Keys\private.pem and' \
    "$c/keyfolder2.log"
use64
check "doctor passes in both views after the second install" installed_tool doctor-keyfolder2 doctor
run_script "roundtrip-vbs-64-again" -- roundtrip.vbs 'C:\ProgramData\Vantrel\Keys\cert.pem'
msiexec /x "C:\\$(basename "$x64b")" /qn /l*v 'C:\uninstall-keyfolder.log'
code=$?
check "msiexec /x after the KEYFOLDER installs exits 0 (exit $code)" test "$code" -eq 0
check "the key folder stays after removal" test "$(cat "$c/ProgramData/Vantrel/Keys/passphrase.txt")" = "$phrase"
# A setup that fails fails the installation, with its reason in the log.
msiexec /i "C:\\$(basename "$x64")" 'KEYFOLDER=Keys' /qn /l*v 'C:\keyfolder-bad.log'
code=$?
# (Windows exits 1603 and logs "Return value 3"; Wine's msiexec 67 and 0.)
check "msiexec /i with a KEYFOLDER that setup refuses fails (exit $code)" test "$code" -ne 0
check "the log names the reason" grep -aqF 'TravinUtility: travinutil: --key-folder Keys is a relative path' \
    "$c/keyfolder-bad.log"
check "the failed installation left no product and no files" test -z "$(products)" -a ! -e "$pf64/TravinUtility"
# KEYACCOUNT reaches setup: an account that does not exist fails it.
msiexec /i "C:\\$(basename "$x64")" 'KEYFOLDER=C:\ProgramData\Vantrel\Keys' KEYACCOUNT=travin-nobody /qn \
    /l*v 'C:\keyaccount-bad.log'
code=$?
check "msiexec /i with a KEYACCOUNT that does not exist fails (exit $code)" test "$code" -ne 0
check "the log names the account" grep -aqF 'TravinUtility: travinutil: --account: no account travin-nobody' \
    "$c/keyaccount-bad.log"
check "the key folder of the first install is as it was" \
    test "$(cat "$c/ProgramData/Vantrel/Keys/passphrase.txt")" = "$phrase"

# --- The x86 package on 32-bit Windows ------------------------------------------
stage "x86 package in a fresh 32-bit prefix"
wineserver -k >/dev/null 2>&1
rm -rf "$WINEPREFIX"
wine_prefix win32
cp "$x86" "$c/"
stage_tests
mkdir -p "$c/Program Files/TravinUtility"
cp "$build32/bin/TravinUtility.dll" "$c/Program Files/TravinUtility/"
WINE=wine REGSVR32=regsvr32 regsvr32 "32-bit Windows: regsvr32 registers the module" \
    'C:\Program Files\TravinUtility\TravinUtility.dll'
snapshot >"$log/registrar32.txt"
WINE=wine REGSVR32=regsvr32 regsvr32 "32-bit Windows: regsvr32 /u" /u 'C:\Program Files\TravinUtility\TravinUtility.dll'
rm -rf "$c/Program Files/TravinUtility"
msiexec /i "C:\\$(basename "$x86")" /qn /l*v 'C:\install32.log'
code=$?
check "32-bit Windows: msiexec /i of the x86 package exits 0 (exit $code)" test "$code" -eq 0
check "32-bit Windows: the package registers what the registrar writes" diff "$log/registrar32.txt" <(snapshot)
tool='C:\Program Files\TravinUtility\travinutil.exe' WINE=wine
check "32-bit Windows: travinutil.exe setup" installed_tool setup-x86 setup --key-folder 'C:\travin-keys' \
    --client-folder32 'C:\Program Files\Vantrel\QuellonClient'
printf 'WScript.Echo CreateObject("TravinUtility.Crypto").SHA1("abc")\r\n' >"$c/sha1.vbs"
check "32-bit Windows: the installed DLL and crypto library answer" test \
    "$(wine cscript //nologo 'C:\sha1.vbs' 2>/dev/null | tr -d '\r')" = a9993e364706816aba3e25717850c26c9cd0d89d
msiexec /x "C:\\$(basename "$x86")" /qn /l*v 'C:\uninstall32.log'
code=$?
check "32-bit Windows: msiexec /x exits 0 (exit $code)" test "$code" -eq 0
# The one line on 32-bit Windows: KEYFOLDER sets up the one view.
WINEDEBUG=-all wine reg delete 'HKLM\SOFTWARE\Vantrel' /f >/dev/null 2>&1
msiexec /i "C:\\$(basename "$x86")" 'KEYFOLDER=C:\ProgramData\Vantrel\Keys' /qn /l*v 'C:\keyfolder32.log'
code=$?
check "32-bit Windows: msiexec /i KEYFOLDER=... exits 0 (exit $code)" test "$code" -eq 0
check "32-bit Windows: doctor passes after the one-line install" installed_tool doctor-x86-keyfolder doctor
CSCRIPT=cscript PREFIX="32-bit Windows: " run_script roundtrip-vbs-x86 -- roundtrip.vbs 'C:\ProgramData\Vantrel\Keys\cert.pem'
msiexec /x "C:\\$(basename "$x86")" /qn /l*v 'C:\uninstall32b.log'
code=$?
check "32-bit Windows: msiexec /x after it exits 0 (exit $code)" test "$code" -eq 0
check "32-bit Windows: no TravinUtility or Vantrel folder left" \
    test ! -e "$c/Program Files/TravinUtility" -a ! -e "$c/Program Files/Vantrel"
wineserver -w
ours all "$WINEPREFIX" >"$log/left.txt"
check "32-bit Windows: only the client settings are left in the registry" settings_only

wine_end

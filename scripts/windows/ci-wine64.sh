#!/usr/bin/env bash
# The 64-bit Wine stage: builds the mingw64 preset (and the mingw preset, as
# ci-wine.sh does), then, in a fresh 64-bit Wine prefix (WINEARCH=win64), puts
# the 64-bit TravinUtility.dll in "Program Files" and the 32-bit one in
# "Program Files (x86)", registers each with the regsvr32 of its word size
# (System32, SysWOW64), checks both registry views with `reg query /reg:64`
# and `/reg:32`, runs the VBScript and JScript tests with the 64-bit cscript
# and with the 32-bit one, compares the results of every method between them,
# and unregisters each build with the other still installed. Each check
# prints PASS or FAIL; the script ends with "wine: N passed, M failed" and
# exits non-zero on any failure.
# Usage: scripts/windows/ci-wine64.sh
#   TRAVIN_WINE64_BUILD_DIR  64-bit build folder (default build/mingw64)
#   TRAVIN_WINE_BUILD_DIR    32-bit build folder (default build/mingw)
#   TRAVIN_CACHE             cache of the mingw libraries (default ~/.cache/travin)
#   TRAVIN_WINE_KEEP=1       keep the Wine prefix and the logs
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root" || exit
# shellcheck source=wine-common.sh
source "$root/scripts/windows/wine-common.sh"
wine_begin

# --- Build -----------------------------------------------------------------
stage "set-up"
wine_setup
stage "build (64-bit)"
build_windows x86_64 mingw64 "${TRAVIN_WINE64_BUILD_DIR:-$root/build/mingw64}"
stage "PE files (64-bit)"
pe_checks x86_64-w64-mingw32-objdump "64-bit"
bin64="$bin" dll64="$dll" lib1_64="$lib1" lib4_64="$lib4" have64="$have_cryptolib"
stage "build (32-bit)"
build_windows i686 mingw "${TRAVIN_WINE_BUILD_DIR:-$root/build/mingw}"
bin32="$bin" dll32="$dll" lib1_32="$lib1" lib4_32="$lib4" have32="$have_cryptolib"
for b in "$bin64" "$bin32"; do
    [[ -f $b/travin_wine_checks.exe ]] || die "no travin_wine_checks.exe in $b"
done

# --- A fresh 64-bit prefix ---------------------------------------------------
stage "Wine prefix (win64)"
wine_prefix win64
[[ -f "$c/windows/syswow64/cscript.exe" ]] || die "the prefix has no 32-bit side (wine32 missing?)"
wine64="$(wine64_loader)" || die "no wine64 loader"
pf64="$c/Program Files" pf32="$c/Program Files (x86)"
mkdir -p "$pf64/TravinUtility" "$pf64/Vantrel/QuellonClient" "$pf32/TravinUtility" \
    "$pf32/Vantrel/QuellonClient"
cp "$dll64" "$bin64/travin_wine_checks.exe" "$pf64/TravinUtility/"
cp "$dll32" "$bin32/travin_wine_checks.exe" "$pf32/TravinUtility/"
[[ $have64 == 1 ]] && cp "$lib1_64" "$lib4_64" "$pf64/Vantrel/QuellonClient/"
[[ $have32 == 1 ]] && cp "$lib1_32" "$lib4_32" "$pf32/Vantrel/QuellonClient/"
stage_tests
new_passphrase "$c/travin-keys64"
new_passphrase "$c/travin-keys32"

# use64, use32: the module, registry view, regsvr32, cscript, client folder
# and key folder of one build; PREFIX marks its checks.
use64() {
    module='C:\Program Files\TravinUtility\TravinUtility.dll'
    client='C:\Program Files\Vantrel\QuellonClient'
    keys='C:\travin-keys64'
    REG_VIEW=64 REGSVR32='C:\windows\system32\regsvr32.exe' CSCRIPT='C:\windows\system32\cscript.exe'
    PREFIX="64-bit: " kind=win64 word=64 WINE="$wine64"
}
use32() {
    module='C:\Program Files (x86)\TravinUtility\TravinUtility.dll'
    client='C:\Program Files (x86)\Vantrel\QuellonClient'
    keys='C:\travin-keys32'
    REG_VIEW=32 REGSVR32='C:\windows\syswow64\regsvr32.exe' CSCRIPT='C:\windows\syswow64\cscript.exe'
    PREFIX="32-bit: " kind=win32 word=32 WINE=wine
}
# registered_view: this build's registration as its own view shows it.
registered_view() {
    registered HKCR "$word-bit view"
    registered 'HKLM\Software\Classes' "$word-bit view (HKLM)"
    typelib_registered HKCR "$word-bit view" "$kind"
}
# reachable LABEL: the objects of this build answer its cscript.
reachable() {
    run_script "ipa-vbs-$word-$1" -- ipa.vbs "$fixtures"
}

# --- Both registered -----------------------------------------------------------
stage "regsvr32 (both builds)"
use64
regsvr32 "regsvr32 from System32 registers the 64-bit module" "$module"
use32
regsvr32 "regsvr32 from SysWOW64 registers the 32-bit module" "$module"
for w in 64 32; do
    "use$w"
    registered_view
    settings "$client" "$keys\\private.pem" "$keys\\cert.pem"
done
use64
check "each view has its own InprocServer32" test \
    "$(REG_VIEW=64 reg_value "HKCR\\CLSID\\$ipa_clsid\\InprocServer32")" != \
    "$(REG_VIEW=32 reg_value "HKCR\\CLSID\\$ipa_clsid\\InprocServer32")"
check "the type library names both files" reg_is 'C:\Program Files (x86)\TravinUtility\TravinUtility.dll' \
    "HKCR\\TypeLib\\$libid\\1.0\\409\\win32"

# The cscript of each build runs as a process of its word size.
mkdir -p "$c/travin-tests"
printf '%s\r\n' 'WScript.Echo CreateObject("WScript.Shell").Environment("PROCESS")("PROCESSOR_ARCHITECTURE")' \
    >"$c/travin-tests/architecture.vbs"
use64
check "the 64-bit cscript runs as an AMD64 process" test \
    "$($WINE "$CSCRIPT" //nologo "$tests\\architecture.vbs" 2>/dev/null | tr -d '\r')" = AMD64
use32
check "the 32-bit cscript runs as an x86 process" test \
    "$($WINE "$CSCRIPT" //nologo "$tests\\architecture.vbs" 2>/dev/null | tr -d '\r')" = x86

# --- Every test with each cscript ----------------------------------------------------
for w in 64 32; do
    "use$w"
    stage "scripts ($w-bit cscript)"
    run_script "ipa-vbs-$w" -- ipa.vbs "$fixtures"
    run_script "ipa-js-$w" -- ipa.js "$fixtures"
    check "${PREFIX}IPA writes no debug lines" test ! -s "$log/ipa-vbs-$w.debug"
    run_script "crypto-vbs-$w" -- crypto.vbs "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"
    expect_line "crypto-vbs-$w" "[EncryptWithCert] After Assign"
    expect_line "crypto-vbs-$w" "[GetP12FirstCerSubjectCN] Couldn't parse the PKCS12 file"
    expect_line "crypto-vbs-$w" "PKCS7 decryption failed"
    no_line "crypto-vbs-$w" "[TravinUtility] Error: could not find VTL client directory"
    run_script "crypto-js-$w" -- crypto.js "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"
    # Each build reads the settings of its own registry view.
    check "${PREFIX}the key pair is in the folder of its own view's settings" \
        test -s "$c/travin-keys$w/cert.pem"
    stage "COM checks ($w-bit)"
    com_checks "checks-$w" "${module%\\*}\\travin_wine_checks.exe"
done

# --- The same results from both ------------------------------------------------------
# Both views name one key pair: each build decrypts the other's message.
stage "same results from the 64-bit and the 32-bit cscript"
for w in 64 32; do
    "use$w"
    keys='C:\travin-keys64' settings "$client" 'C:\travin-keys64\private.pem' 'C:\travin-keys64\cert.pem'
done
rm -f "$c/travin-tests/message64.txt" "$c/travin-tests/message32.txt"
use64
run_script results-64 -- results.vbs "$fixtures" 'C:\travin-keys64\cert.pem' \
    "$tests\\none.txt" "$tests\\message64.txt"
use32
run_script results-32 -- results.vbs "$fixtures" 'C:\travin-keys64\cert.pem' \
    "$tests\\message64.txt" "$tests\\message32.txt"
use64
run_script results-64b -- results.vbs "$fixtures" 'C:\travin-keys64\cert.pem' \
    "$tests\\message32.txt" "$tests\\message64.txt"
results() { grep '^RESULT ' "$log/$1.txt" | grep -v "other build's message"; }
check "both cscripts give the same result of every method" \
    diff <(results results-64) <(results results-32)
check "the fixed results are all there" test "$(results results-64 | wc -l)" -eq 11
other() { sed -n "s/^RESULT Decrypt of the other build's message=//p" "$log/$1.txt"; }
check "the 32-bit build decrypts the 64-bit build's message" test -n "$(other results-32)"
check "the 64-bit build decrypts the 32-bit build's message" test "$(other results-64b)" = "$(other results-32)"
for w in 64 32; do
    "use$w"
    settings "$client" "$keys\\private.pem" "$keys\\cert.pem"
done

# --- Failures in the 64-bit process ------------------------------------------------------
stage "crypto library missing (64-bit)"
use64
settings 'C:\travin-empty' "$keys\\private.pem" "$keys\\cert.pem"
run_script missing-library-64 -- crypto_missing.vbs 'C:\travin-empty'
check "64-bit: library missing: one debug line per attempt" \
    test "$(grep -c '^\[TravinUtility\] Crypto library initialisation failed: ' \
        "$log/missing-library-64.debug")" -eq 4
# The 32-bit build still finds its library through its own view's settings.
use32
run_script after-missing-32 -- crypto_settings.vbs a9993e364706816aba3e25717850c26c9cd0d89d ";$client"
use64
settings "$client" "$keys\\private.pem" "$keys\\cert.pem"

# --- Unregistering one build leaves the other working -------------------------------------
# --- travinutil.exe of each build ------------------------------------------------------
# shellcheck source=wine-travinutil.sh
source "$root/scripts/windows/wine-travinutil.sh"
use64
travinutil_checks "$bin64" 'C:\Program Files (x86)\Vantrel\QuellonClient'
use32
travinutil_checks "$bin32" 'C:\Program Files\Vantrel\QuellonClient'
use64
travinutil_both_views

stage "regsvr32 /u of the 32-bit module"
use32
regsvr32 "regsvr32 /u from SysWOW64 unregisters the 32-bit module" /u "$module"
check "32-bit view: the IPA class is gone" key_absent "HKCR\\CLSID\\$ipa_clsid"
check "32-bit view: the Crypto class is gone" key_absent "HKCR\\CLSID\\$crypto_clsid"
check "the type library's win32 file is gone" key_absent "HKCR\\TypeLib\\$libid\\1.0\\409\\win32"
use64
registered_view
reachable "after-32-u"
run_script "crypto-vbs-64-after-32-u" -- crypto.vbs "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"

stage "regsvr32 /u of the 64-bit module"
use32
regsvr32 "regsvr32 from SysWOW64 registers the 32-bit module again" "$module"
use64
regsvr32 "regsvr32 /u from System32 unregisters the 64-bit module" /u "$module"
check "64-bit view: the IPA class is gone" key_absent "HKCR\\CLSID\\$ipa_clsid"
check "64-bit view: the Crypto class is gone" key_absent "HKCR\\CLSID\\$crypto_clsid"
check "the type library's win64 file is gone" key_absent "HKCR\\TypeLib\\$libid\\1.0\\409\\win64"
use32
registered_view
reachable "after-64-u"
run_script "crypto-vbs-32-after-64-u" -- crypto.vbs "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"

stage "regsvr32 /u of the last module"
use32
regsvr32 "regsvr32 /u from SysWOW64 unregisters the last module" /u "$module"
for w in 64 32; do
    "use$w"
    unregistered HKCR "$w-bit view, after both /u"
    typelib_unregistered HKCR "$w-bit view, after both /u"
done

wine_end

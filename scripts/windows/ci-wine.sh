#!/usr/bin/env bash
# The Wine stage: builds OpenSSL and pugixml for mingw (cached) and the mingw
# preset, then, in a fresh 32-bit Wine prefix, registers TravinUtility.dll
# with regsvr32 (machine-wide, per user, and unregistered), checks the
# registry with `reg query`, and drives both objects from VBScript and
# JScript through `cscript`, reading the debug lines through
# WINEDEBUG=+debugstr. Each check prints PASS or FAIL; the script ends with
# "wine: N passed, M failed" and exits non-zero on any failure.
# Usage: scripts/windows/ci-wine.sh
#   TRAVIN_WINE_BUILD_DIR  build folder (default build/mingw)
#   TRAVIN_CACHE           cache of the mingw libraries (default ~/.cache/travin)
#   TRAVIN_WINE_KEEP=1     keep the Wine prefix and the logs
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
start=$SECONDS
passed=0
failed=0
log="$(mktemp -d)"
if [[ -n ${TRAVIN_WINE_KEEP:-} ]]; then
    echo "The prefix and the logs stay in $log"
else
    trap 'rm -rf "$log"' EXIT
fi

pass() {
    echo "PASS $*"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL $*"
    failed=$((failed + 1))
}
# check NAME COMMAND...: PASS when the command succeeds.
check() {
    local name="$1"
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}
die() {
    echo "FAIL $*"
    echo "wine: $passed passed, $((failed + 1)) failed"
    exit 1
}
stage() { echo "== $* ($((SECONDS - start)) s)"; }

# --- Build -----------------------------------------------------------------
stage "set-up"
scripts/windows/setup-wine.sh >"$log/setup.txt" 2>&1 || { cat "$log/setup.txt"; die "Wine set-up"; }
openssl_root="$(scripts/windows/build-openssl-mingw.sh 2>"$log/openssl.txt" | tail -n1)" ||
    { cat "$log/openssl.txt"; die "OpenSSL for mingw"; }
scripts/windows/build-pugixml-mingw.sh >/dev/null 2>"$log/pugixml.txt" ||
    { cat "$log/pugixml.txt"; die "pugixml for mingw"; }
stage "build"
build="${TRAVIN_WINE_BUILD_DIR:-$root/build/mingw}"
jobs="$(nproc)"
if [[ $jobs -gt 4 ]]; then jobs=4; fi
cmake --preset mingw -B "$build" -DOPENSSL_ROOT_DIR="$openssl_root" \
    >"$log/configure.txt" 2>&1 || { cat "$log/configure.txt"; die "configure the mingw preset"; }
cmake --build "$build" -j"$jobs" >"$log/build.txt" 2>&1 ||
    { tail -n 60 "$log/build.txt"; die "build the mingw preset"; }
bin="$build/bin"
dll="$bin/TravinUtility.dll"
lib1="$bin/libVTLcrypto_1_0_0_1.dll"
lib4="$bin/libVTLcrypto_1_0_0_4.dll"
[[ -f $dll ]] || die "the build made no TravinUtility.dll"
have_cryptolib=0
if [[ -f $lib1 && -f $lib4 ]]; then have_cryptolib=1; fi

# --- The files themselves ----------------------------------------------------
stage "PE files"
objdump=i686-w64-mingw32-objdump
exports() { $objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort; }
# Only DLLs of the system: no mingw runtime, no OpenSSL DLL.
system_imports_only() {
    local bad
    bad="$($objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' |
        grep -viE '^(kernel32|advapi32|ole32|oleaut32|user32|gdi32|ws2_32|crypt32|bcrypt|msvcrt|shell32)\.dll$')"
    [[ -z $bad ]] || { echo "  imports $bad" | tr '\n' ' '; echo; return 1; }
}
check "TravinUtility.dll imports only system DLLs" system_imports_only "$dll"
check "TravinUtility.dll exports exactly the five entry points" \
    test "$(exports "$dll" | tr '\n' ' ')" = \
    "DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer "
if [[ $have_cryptolib == 1 ]]; then
    # The names of the binding list of a kind (required, optional), which
    # drives the libraries' exports.
    names_of() {
        sed -n "/^#define VTL_CRYPTO_BINDINGS(/,/end of list/s/^    [FV](\($1\), [^,]*, *\([A-Za-z_0-9]*\) *,.*/\2/p" \
            bindings/CryptoBindingList.h | sort
    }
    check "the binding list has required names" test -n "$(names_of required)"
    check "libVTLcrypto_1_0_0_1.dll exports the required names" \
        diff -q <(exports "$lib1") <(names_of required)
    check "libVTLcrypto_1_0_0_4.dll exports the required and the optional names" \
        diff -q <(exports "$lib4") <(names_of 'required\|optional')
    check "libVTLcrypto_1_0_0_1.dll imports only system DLLs" system_imports_only "$lib1"
    check "libVTLcrypto_1_0_0_4.dll imports only system DLLs" system_imports_only "$lib4"
else
    fail "the build made no libVTLcrypto DLLs (cryptolib makes them when OpenSSL for mingw is found)"
fi

# --- A fresh prefix ------------------------------------------------------------
stage "Wine prefix"
export WINEPREFIX="$log/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# UTF-8 file names on the Linux side, the ANSI code page 1252 on Wine's.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$log/wineboot.txt" 2>&1 || { cat "$log/wineboot.txt"; die "wineboot"; }
wineserver -w
c="$WINEPREFIX/drive_c"
mkdir -p "$c/Program Files/TravinUtility" "$c/Program Files/Vantrel/QuellonClient" \
    "$c/travin-tests/fixtures" "$c/travin-keys" "$c/travin-empty"
cp "$dll" "$bin/travin_wine_checks.exe" "$c/Program Files/TravinUtility/"
if [[ $have_cryptolib == 1 ]]; then cp "$lib1" "$lib4" "$c/Program Files/Vantrel/QuellonClient/"; fi
# Each test after its language's checks (Wine's VBScript has no ExecuteGlobal).
for t in tests/wine/*.vbs tests/wine/*.js; do
    case "$t" in */common.*) continue ;; esac
    cat "tests/wine/common.${t##*.}" "$t" >"$c/travin-tests/$(basename "$t")"
done
cp tests/wine/fixtures/* "$c/travin-tests/fixtures/"
mkdir -p "$c/travin-tests/scripts"
cp component/scripts/*.rgs "$c/travin-tests/scripts/"
iconv -f UTF-8 -t UTF-16 tests/wine/fixtures/texts.txt >"$c/travin-tests/fixtures/texts.utf16.txt"
cp tests/wine/fixtures/Info.plist "$c/travin-tests/fixtures/Démo.plist"
cp tests/wine/fixtures/Info.plist "$c/travin-tests/fixtures/Ωmega.plist"
module='C:\Program Files\TravinUtility\TravinUtility.dll'
tests='C:\travin-tests'
fixtures='C:\travin-tests\fixtures'
client='C:\Program Files\Vantrel\QuellonClient'
keys='C:\travin-keys'

# reg_value KEY [NAME]: the data of a value (the default value without NAME).
reg_value() {
    local args=(/ve)
    [[ $# -gt 1 ]] && args=(/v "$2")
    wine reg query "$1" "${args[@]}" 2>/dev/null | tr -d '\r' |
        awk '/^    [^ ]+    REG_[A-Z_]+/ { sub(/^    [^ ]+    REG_[A-Z_]+(    )?/, ""); print; exit }'
}
reg_is() {
    local want="$1"
    shift
    local got
    got="$(reg_value "$@")"
    [[ $got == "$want" ]] || { echo "  $*: got [$got], expected [$want]"; return 1; }
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }

crypto_clsid='{C5A43980-AD5F-44BE-9C2B-B21B2848C660}'
ipa_clsid='{ABA7CE1F-5345-478F-8A17-0F3E61439B62}'
appid='{ADE290FC-FE5F-4223-9E07-4D10577B4E75}'
libid='{FEC3BB64-E101-4639-9C7F-954D25C8D0F2}'
icrypto='{6C5A72F5-8E43-4583-890D-366F5447B10B}'
iipa='{3809F63F-BAC1-4A2E-99F4-8C225D72EF27}'

# registered ROOT WHAT: the keys of a registration under ROOT
# (HKCR, HKLM\Software\Classes or HKCU\Software\Classes).
registered() {
    local r="$1" what="$2"
    check "$what: TravinUtility.Crypto.1 names the class" reg_is 'Crypto Class' "$r\\TravinUtility.Crypto.1"
    check "$what: TravinUtility.Crypto.1 CLSID" reg_is "$crypto_clsid" "$r\\TravinUtility.Crypto.1\\CLSID"
    check "$what: TravinUtility.Crypto CLSID" reg_is "$crypto_clsid" "$r\\TravinUtility.Crypto\\CLSID"
    check "$what: TravinUtility.Crypto CurVer" reg_is 'TravinUtility.Crypto.1' "$r\\TravinUtility.Crypto\\CurVer"
    check "$what: TravinUtility.IPA.1 CLSID" reg_is "$ipa_clsid" "$r\\TravinUtility.IPA.1\\CLSID"
    check "$what: TravinUtility.IPA CurVer" reg_is 'TravinUtility.IPA.1' "$r\\TravinUtility.IPA\\CurVer"
    local cls name
    for cls in "$crypto_clsid:Crypto" "$ipa_clsid:IPA"; do
        name="${cls#*:}"
        cls="${cls%%:*}"
        check "$what: CLSID of $name" reg_is "$name Class" "$r\\CLSID\\$cls"
        check "$what: $name InprocServer32 is the module" reg_is "$module" "$r\\CLSID\\$cls\\InprocServer32"
        check "$what: $name ThreadingModel" reg_is Apartment "$r\\CLSID\\$cls\\InprocServer32" ThreadingModel
        check "$what: $name ProgID" reg_is "TravinUtility.$name.1" "$r\\CLSID\\$cls\\ProgID"
        check "$what: $name VersionIndependentProgID" reg_is "TravinUtility.$name" \
            "$r\\CLSID\\$cls\\VersionIndependentProgID"
        check "$what: $name Programmable" key_exists "$r\\CLSID\\$cls\\Programmable"
        check "$what: $name TypeLib" reg_is "$libid" "$r\\CLSID\\$cls\\TypeLib"
    done
    check "$what: AppID" reg_is TravinUtility "$r\\AppID\\$appid"
    check "$what: AppID of TravinUtility.DLL" reg_is "$appid" "$r\\AppID\\TravinUtility.DLL" AppID
}
typelib_registered() {
    local r="$1" what="$2"
    check "$what: type library" reg_is 'TravinUtility 1.0 Type Library' "$r\\TypeLib\\$libid\\1.0"
    check "$what: type library file" reg_is "$module" "$r\\TypeLib\\$libid\\1.0\\409\\win32"
    check "$what: ICrypto names its type library" reg_is "$libid" "$r\\Interface\\$icrypto\\TypeLib"
    check "$what: IIPA names its type library" reg_is "$libid" "$r\\Interface\\$iipa\\TypeLib"
}
# unregistered ROOT WHAT: what unregistration removes, and what it keeps.
unregistered() {
    local r="$1" what="$2" k
    for k in TravinUtility.Crypto.1 TravinUtility.Crypto TravinUtility.IPA.1 TravinUtility.IPA \
        "CLSID\\$crypto_clsid" "CLSID\\$ipa_clsid" "AppID\\$appid" "AppID\\TravinUtility.DLL"; do
        check "$what: $k is gone" key_absent "$r\\$k"
    done
}
typelib_unregistered() {
    check "$2: the type library is gone" key_absent "$1\\TypeLib\\$libid"
    check "$2: ICrypto is gone" key_absent "$1\\Interface\\$icrypto"
}
regsvr32() {
    local name="$1"
    shift
    check "$name" wine regsvr32 /s "$@"
}

# run_script LABEL [ENV=VALUE...] -- SCRIPT ARGS...: runs a test script under
# cscript, counts its PASS and FAIL lines and keeps its debug lines in
# $log/LABEL.debug.
run_script() {
    local label="$1"
    shift
    local envs=()
    while [[ $1 != -- ]]; do envs+=("$1"); shift; done
    shift
    env "${envs[@]}" WINEDEBUG=-all,+debugstr wine cscript //nologo "$tests\\$1" "${@:2}" \
        >"$log/$label.out" 2>"$log/$label.err"
    tr -d '\r' <"$log/$label.out" >"$log/$label.txt"
    sed -n 's/^[0-9a-f]*:warn:debugstr:OutputDebugStringA "\(.*\)"$/\1/p' "$log/$label.err" \
        >"$log/$label.debug"
    local line
    while IFS= read -r line; do
        case "$line" in
        "PASS "*) pass "${line#PASS }" ;;
        "FAIL "*) fail "${line#FAIL }" ;;
        esac
    done <"$log/$label.txt"
    if ! grep -q '^DONE ' "$log/$label.txt"; then
        fail "$label: the script did not run to its end"
        sed 's/^/  | /' "$log/$label.txt" | tail -n 20
        grep -v debugstr "$log/$label.err" | tail -n 5 | sed 's/^/  ! /'
    fi
}
# Wine writes a debug line escaped as C text.
escaped() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
debug_has() { grep -qxF -- "$(escaped "$2")" "$log/$1.debug"; }
debug_count() { grep -cxF -- "$(escaped "$2")" "$log/$1.debug"; }
expect_line() { check "$1: debug line \"$2\"" debug_has "$1" "$2"; }
debug_lacks() { ! debug_has "$@"; }
no_line() { check "$1: no debug line \"$2\"" debug_lacks "$1" "$2"; }

settings() {
    local key='HKLM\SOFTWARE\Vantrel\QuellonClient'
    wine reg delete "$key" /f >/dev/null 2>&1
    [[ $1 != - ]] && wine reg add "$key" /v QuellonClientFolder /t REG_SZ /d "$1" /f >/dev/null
    wine reg add "$key\\EncryptionControl" /v PrivateKeyPath /t REG_SZ /d "$2" /f >/dev/null
    wine reg add "$key\\EncryptionControl" /v CertificatePath /t REG_SZ /d "$3" /f >/dev/null
    wine reg add "$key\\EncryptionControl" /v KeyPassPhraseFile /t REG_SZ \
        /d "$keys\\passphrase.txt" /f >/dev/null
}
# The key pass phrase: 32 hexadecimal digits, upper and lower case mixed.
phrase="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
upper="${phrase:0:16}"
printf '%s%s' "${upper^^}" "${phrase:16:16}" >"$c/travin-keys/passphrase.txt"

# --- Machine-wide registration -----------------------------------------------
stage "regsvr32 (machine)"
regsvr32 "regsvr32 registers the module" "$module"
registered HKCR "machine"
registered 'HKLM\Software\Classes' "machine (HKLM)"
typelib_registered HKCR "machine"

stage "scripts"
run_script ipa-vbs -- ipa.vbs "$fixtures"
run_script ipa-js -- ipa.js "$fixtures"
check "IPA writes no debug lines" test ! -s "$log/ipa-vbs.debug"

settings "$client" "$keys\\private.pem" "$keys\\cert.pem"
run_script crypto-vbs -- crypto.vbs "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"
expect_line crypto-vbs "[EncryptWithCert] After Assign"
expect_line crypto-vbs "[EncryptWithCert] Couldn't create x509 from bioBuf"
expect_line crypto-vbs "Couldn't read the SMIME into the PKCS7 object"
expect_line crypto-vbs "[GetP12FirstCerSubjectCN] Couldn't parse the PKCS12 file"
expect_line crypto-vbs "[GetP12FirstCerSubjectCN] Reading from BIO failed"
expect_line crypto-vbs "[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file exists. File path = "
expect_line crypto-vbs "$fixtures\\missing.p12"
expect_line crypto-vbs "PKCS7 decryption failed"
no_line crypto-vbs "[TravinUtility] Error: could not find VTL client directory"
run_script crypto-js -- crypto.js "$fixtures" "$keys\\private.pem" "$keys\\cert.pem"

stage "COM checks"
WINEDEBUG=-all wine "C:\\Program Files\\TravinUtility\\travin_wine_checks.exe" "$module" "$tests\\scripts" "$fixtures" \
    >"$log/checks.out" 2>"$log/checks.err"
tr -d '\r' <"$log/checks.out" >"$log/checks.txt"
while IFS= read -r line; do
    case "$line" in
    "PASS "*) pass "${line#PASS }" ;;
    "FAIL "*) fail "${line#FAIL }" ;;
    esac
done <"$log/checks.txt"
grep -q '^DONE ' "$log/checks.txt" || { fail "travin_wine_checks did not run to its end"; tail -n 5 "$log/checks.err"; }

stage "settings and failures"
sha_abc=a9993e364706816aba3e25717850c26c9cd0d89d
rm -f "$c/travin-keys/private.pem" "$c/travin-keys/cert.pem"
settings "$client" "" "$keys\\cert.pem"
run_script empty-key-path -- crypto_settings.vbs "$sha_abc" ";$client"
expect_line empty-key-path "Unknown error while creating and writing  key to a BIO object"
check "empty PrivateKeyPath: no certificate is written" test ! -e "$c/travin-keys/cert.pem"

settings "$client" "$keys\\private.pem" ""
run_script empty-cert-path -- crypto_settings.vbs "$sha_abc" ";$client"
expect_line empty-cert-path "Certificate path was empty. Check registry"
expect_line empty-cert-path "Error creating cert from the public key"
# Both files of a pair are put in place together: no key without its certificate.
check "empty CertificatePath: no key file is written" test ! -e "$c/travin-keys/private.pem"

# No client folder: PATH stays as it is; VTL_LIBPATH names the library's folder.
settings - "$keys\\private.pem" "$keys\\cert.pem"
run_script libpath 'VTL_LIBPATH=C:\Program Files\Vantrel\QuellonClient' -- \
    crypto_settings.vbs "$sha_abc" -
expect_line libpath "[TravinUtility] Error: could not find VTL client directory"

# A client folder without the crypto library: every call tries again.
settings 'C:\travin-empty' "$keys\\private.pem" "$keys\\cert.pem"
run_script missing-library -- crypto_missing.vbs 'C:\travin-empty'
check "library missing: one debug line per attempt" \
    test "$(grep -c '^\[TravinUtility\] Crypto library initialisation failed: ' \
        "$log/missing-library.debug")" -eq 4
settings "$client" "$keys\\private.pem" "$keys\\cert.pem"

# --- Unregistration ----------------------------------------------------------------
stage "regsvr32 /u"
regsvr32 "regsvr32 /u unregisters the module" /u "$module"
unregistered HKCR "after /u"
typelib_unregistered HKCR "after /u"
check "after /u: HKCR\\AppID stays" key_exists 'HKCR\AppID'
check "after /u: HKCR\\CLSID stays" key_exists 'HKCR\CLSID'

# --- Per user -------------------------------------------------------------------------
stage "regsvr32 /n /i:user"
regsvr32 "regsvr32 /n /i:USER registers for the current user" /n /i:USER "$module"
registered 'HKCU\Software\Classes' "per user"
unregistered 'HKLM\Software\Classes' "per user, nothing machine-wide"
# RegisterTypeLibForUser: Wine 8 registers the type library machine-wide.
typelib_somewhere() {
    key_exists "HKCU\\Software\\Classes\\TypeLib\\$libid" ||
        key_exists "HKLM\\Software\\Classes\\TypeLib\\$libid"
}
check "per user: the type library is registered" typelib_somewhere
regsvr32 "regsvr32 /u /n /i:user unregisters for the current user" /u /n /i:user "$module"
unregistered 'HKCU\Software\Classes' "after /u /n /i:user"
check "after /u /n /i:user: the type library is gone" eval '! typelib_somewhere'

# "users" is no per-user switch: the registration is machine-wide.
regsvr32 "regsvr32 /n /i:users registers" /n /i:users "$module"
check "/i:users registers machine-wide" reg_is "$crypto_clsid" 'HKLM\Software\Classes\TravinUtility.Crypto\CLSID'
check "/i:users writes nothing per user" key_absent 'HKCU\Software\Classes\TravinUtility.Crypto'
regsvr32 "regsvr32 /u /n /i:users unregisters" /u /n /i:users "$module"
unregistered HKCR "after /u /n /i:users"

stage "registry store against regedit and reg"
wineserver -k >/dev/null 2>&1
if scripts/windows/wine-registry-checks.sh >"$log/registry.txt" 2>&1; then
    pass "the registry store imports and exports as Windows' regedit and reg do"
else
    cat "$log/registry.txt"
    fail "the registry store imports and exports as Windows' regedit and reg do"
fi

wineserver -k >/dev/null 2>&1
echo "Wine stage: $((SECONDS - start)) s"
echo "wine: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

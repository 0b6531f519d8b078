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
cd "$root" || exit
# shellcheck source=wine-common.sh
source "$root/scripts/windows/wine-common.sh"
wine_begin

# --- Build -----------------------------------------------------------------
stage "set-up"
wine_setup
stage "build"
build_windows i686 mingw "${TRAVIN_WINE_BUILD_DIR:-$root/build/mingw}"

# --- The files themselves ----------------------------------------------------
stage "PE files"
pe_checks i686-w64-mingw32-objdump "32-bit"

# --- A fresh prefix ------------------------------------------------------------
stage "Wine prefix"
wine_prefix win32
mkdir -p "$c/Program Files/TravinUtility" "$c/Program Files/Vantrel/QuellonClient" "$c/travin-keys"
cp "$dll" "$bin/travin_wine_checks.exe" "$c/Program Files/TravinUtility/"
cp "$bin/travin_file_access.exe" "$c/travin-tests-access.exe"
if [[ $have_cryptolib == 1 ]]; then cp "$lib1" "$lib4" "$c/Program Files/Vantrel/QuellonClient/"; fi
stage_tests
module='C:\Program Files\TravinUtility\TravinUtility.dll'
client='C:\Program Files\Vantrel\QuellonClient'
keys='C:\travin-keys'
new_passphrase "$c/travin-keys"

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
com_checks checks "C:\\Program Files\\TravinUtility\\travin_wine_checks.exe"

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

# --- Files that are no disk files, and files open to others -------------------------
stage "device names and file access"
# The certificate at a device name: Decrypt fails as with a missing file.
settings "$client" "$keys\\private.pem" 'NUL'
run_script device-names -- hostile_files.vbs "$fixtures"
expect_line device-names "[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file exists. File path = "
expect_line device-names "NUL"
expect_line device-names "COM1.p12"
expect_line device-names "Caught an unknown exception while decrypting the cipher text"
settings "$client" "$keys\\private.pem" "$keys\\cert.pem"

# Wine gives a file the access control list of its Unix mode: a pass phrase
# readable by others lets Everyone in, and is refused.
rm -f "$c/travin-keys/private.pem" "$c/travin-keys/cert.pem"
chmod 644 "$c/travin-keys/passphrase.txt"
run_script open-passphrase -- crypto_settings.vbs "$sha_abc" ";$client"
expect_line open-passphrase "Unknown error while creating and writing  key to a BIO object"
check "pass phrase open to Everyone: no key file is written" test ! -e "$c/travin-keys/private.pem"
chmod 600 "$c/travin-keys/passphrase.txt"
run_script own-passphrase -- crypto_settings.vbs "$sha_abc" ";$client"
no_line own-passphrase "Unknown error while creating and writing  key to a BIO object"
# Who the lists let in: the key file its owner, SYSTEM and Administrators
# alone (Wine keeps the first two of the three); the certificate anyone.
access() { wine 'C:\travin-tests-access.exe' "$1" 2>/dev/null | tr -d '\r' | sort | tr '\n' ' '; }
only_owner_system_admins() {
    local who
    who="$(access "$1")"
    echo "  $1: $who"
    [[ -n $who && -z "$(printf '%s' "$who" | tr ' ' '\n' |
        grep -vx -e owner -e S-1-5-18 -e S-1-5-32-544 -e '')" ]]
}
check "the private key file lets in only its owner, SYSTEM and Administrators" \
    only_owner_system_admins "$keys\\private.pem"
check "the certificate file is open to others" eval '! only_owner_system_admins "$keys\\cert.pem"'
check "no file of the replacement is left" \
    test -z "$(find "$c/travin-keys" -name '*.tmp-*' -o -name '*.replacing')"

# --- travinutil.exe --------------------------------------------------------------------
# shellcheck source=wine-travinutil.sh
source "$root/scripts/windows/wine-travinutil.sh"
word=32 travinutil_checks "$bin"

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

wine_end

#!/usr/bin/env bash
# Makes the Windows zip (make-zip.sh) and tries it in a fresh 32-bit Wine
# prefix: install.cmd machine-wide with the client settings as arguments
# (it makes the key pair and ends with a passing doctor), a SHA-1 call
# through the installed DLL and crypto library from VBScript, the settings in
# the registry, install.cmd again (its own files are replaced), install.cmd
# for a second client folder, then uninstall.cmd, after which the class, the
# files in both client folders and the folders that install.cmd made are
# gone; then a client folder with a crypto library file of its own that
# cannot work: install.cmd keeps it and fails with doctor's FAIL lines, and
# uninstall.cmd leaves it alone. Wine's icacls and powershell are stubs, so
# the access control lists and the generated pass-phrase file are not
# checked here.
# Usage: scripts/windows/zip-check.sh [BUILD32 [BUILD64]]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root" || exit
work="$(mktemp -d)"
trap '[[ -n ${TRAVIN_WINE_KEEP:-} ]] || rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }
pass() { echo "PASS $*"; }

zip="$work/travinutility.zip"
TRAVIN_ZIP="$zip" bash scripts/windows/make-zip.sh "$@" || fail "make-zip"
pass "zip made"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >"$work/wineboot.txt" 2>&1 || { cat "$work/wineboot.txt"; fail "wineboot"; }
c="$WINEPREFIX/drive_c"
mkdir -p "$c/unpacked" "$c/keys"
(cd "$c/unpacked" && cmake -E tar xf "$zip") || fail "unzip"
dir="$(ls -d "$c"/unpacked/TravinUtility-*)"
name="$(basename "$dir")"
# A pass-phrase file of the right form (Wine's powershell cannot write one).
od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$c/keys/passphrase.txt"

client='C:\Program Files\Vantrel\QuellonClient'
# A relative KEY names no key folder: refused before anything is written.
(cd "$dir" && wine cmd /c install.cmd 'keys\private.pem' 'keys\cert.pem' 'keys\passphrase.txt' "$client") \
    >"$work/install-relative.txt" 2>&1
grep -q 'is not a full path' "$work/install-relative.txt" || { cat "$work/install-relative.txt"; fail "install.cmd took a relative KEY"; }
[[ ! -e "$c/Program Files/Vantrel" ]] || fail "install.cmd with a relative KEY wrote the client folder"
pass "install.cmd refuses a relative KEY"
(cd "$dir" && wine cmd /c install.cmd 'C:\keys\private.pem' 'C:\keys\cert.pem' \
    'C:\keys\passphrase.txt' "$client") >"$work/install.txt" 2>&1
cat "$work/install.txt"
grep -q '^done' "$work/install.txt" || fail "install.cmd"
grep -q '^doctor: the set-up works' "$work/install.txt" || fail "install.cmd did not end with a passing doctor"
[[ -s "$c/keys/private.pem" && -s "$c/keys/cert.pem" ]] || fail "install.cmd made no key pair"
pass "install.cmd: the key pair made, doctor passes"
[[ -f "$c/Program Files/TravinUtility/TravinUtility.dll" ]] || fail "no installed DLL"
[[ -f "$c/Program Files/Vantrel/QuellonClient/libVTLcrypto_1_0_0_1.dll" ]] || fail "no crypto library"
wine reg query 'HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl' /v KeyPassPhraseFile /reg:32 \
    2>/dev/null | tr -d '\r' | grep -q 'C:\\keys\\passphrase.txt' || fail "settings"
pass "install.cmd: files, registration, settings"
# Again, as an upgrade does: the files it installed are its own to replace,
# and the folders it made stay recorded for uninstall.cmd.
(cd "$dir" && wine cmd /c install.cmd 'C:\keys\private.pem' 'C:\keys\cert.pem' \
    'C:\keys\passphrase.txt' "$client") >"$work/install-again.txt" 2>&1
grep -q '^done' "$work/install-again.txt" || { cat "$work/install-again.txt"; fail "install.cmd again"; }
if grep -q 'was not installed by install.cmd' "$work/install-again.txt"; then
    cat "$work/install-again.txt"
    fail "install.cmd again: it did not know its own files"
fi
pass "install.cmd again: replaces its own files"

printf 'WScript.Echo CreateObject("TravinUtility.Crypto").SHA1("abc")\r\n' >"$c/sha1.vbs"
digest="$(wine cscript //nologo 'C:\sha1.vbs' 2>/dev/null | tr -d '\r')"
[[ $digest == a9993e364706816aba3e25717850c26c9cd0d89d ]] || fail "SHA1 through the installed files: $digest"
pass "the installed DLL and crypto library answer"

# A second client folder: QuellonClientFolder now names it, and the first
# one's files are still install.cmd's to remove.
(cd "$dir" && wine cmd /c install.cmd 'C:\keys\private.pem' 'C:\keys\cert.pem' \
    'C:\keys\passphrase.txt' 'C:\Client B') >"$work/install-b.txt" 2>&1
grep -q '^done' "$work/install-b.txt" || { cat "$work/install-b.txt"; fail "install.cmd for a second client folder"; }
[[ -f "$c/Client B/libVTLcrypto_1_0_0_1.dll" ]] || fail "no crypto library in the second client folder"
pass "install.cmd: a second client folder"

(cd "$dir" && wine cmd /c uninstall.cmd) >"$work/uninstall.txt" 2>&1 || { cat "$work/uninstall.txt"; fail "uninstall.cmd"; }
[[ ! -e "$c/Program Files/TravinUtility/TravinUtility.dll" ]] || fail "the DLL stayed"
[[ ! -e "$c/Program Files/Vantrel/QuellonClient/libVTLcrypto_1_0_0_1.dll" ]] ||
    { cat "$work/uninstall.txt"; fail "the crypto library in the first client folder stayed"; }
[[ ! -e "$c/Client B" ]] || { cat "$work/uninstall.txt"; fail "the second client folder, which install.cmd made, stayed"; }
[[ ! -e "$c/ProgramData/TravinUtility" ]] || fail "uninstall.cmd left the list of client folders"
pass "uninstall.cmd: both client folders cleaned"
if wine reg query 'HKCR\TravinUtility.Crypto' >/dev/null 2>&1; then fail "the ProgID stayed"; fi
pass "uninstall.cmd: unregistered and removed ($name)"
for d in "Program Files/TravinUtility" "Program Files/Vantrel/QuellonClient" "Program Files/Vantrel"; do
    [[ ! -e "$c/$d" ]] || fail "the folder $d that install.cmd made stayed"
done
pass "uninstall.cmd: the folders install.cmd made are gone"
grep -q 'reg delete HKLM\\SOFTWARE\\Vantrel\\QuellonClient /v QuellonClientFolder /reg:32 /f' "$work/uninstall.txt" ||
    fail "uninstall.cmd printed no clean-up line for QuellonClientFolder"
pass "uninstall.cmd: clean-up lines for the settings"

# A client folder that holds a crypto library file of its own, which cannot
# work: install.cmd keeps it, and its doctor fails the installation with the
# FAIL lines; uninstall.cmd leaves the file and the folder, which it did not
# make.
mkdir -p "$c/OtherClient"
cp "$c/windows/system32/msvcrt.dll" "$c/OtherClient/libVTLcrypto_1_0_0_1.dll"
cp "$c/OtherClient/libVTLcrypto_1_0_0_1.dll" "$work/foreign.dll"
(cd "$dir" && wine cmd /c install.cmd 'C:\keys\private.pem' 'C:\keys\cert.pem' \
    'C:\keys\passphrase.txt' 'C:\OtherClient') >"$work/install2.txt" 2>&1
status=$?
cat "$work/install2.txt"
[[ $status -ne 0 ]] || fail "install.cmd with a broken crypto library exited 0"
if grep -q '^done' "$work/install2.txt"; then fail "install.cmd with a broken crypto library said done"; fi
grep -q '^FAIL crypto library' "$work/install2.txt" || fail "install.cmd did not show doctor's FAIL line"
grep -q 'doctor found faults' "$work/install2.txt" || fail "install.cmd did not say the set-up fails"
pass "install.cmd fails with doctor's FAIL lines on a crypto library that cannot work"
grep -q 'was not installed by install.cmd; it stays' "$work/install2.txt" || fail "install.cmd did not say it kept the file"
cmp -s "$work/foreign.dll" "$c/OtherClient/libVTLcrypto_1_0_0_1.dll" || fail "install.cmd replaced a crypto library it did not install"
cmp -s "$dir/libVTLcrypto_1_0_0_4.dll" "$c/OtherClient/libVTLcrypto_1_0_0_4.dll" || fail "install.cmd did not install the missing file"
pass "install.cmd: a crypto library file it did not install stays"
(cd "$dir" && wine cmd /c uninstall.cmd) >"$work/uninstall2.txt" 2>&1 || { cat "$work/uninstall2.txt"; fail "uninstall.cmd (2)"; }
cmp -s "$work/foreign.dll" "$c/OtherClient/libVTLcrypto_1_0_0_1.dll" || fail "uninstall.cmd deleted a crypto library it did not install"
[[ ! -e "$c/OtherClient/libVTLcrypto_1_0_0_4.dll" ]] || fail "uninstall.cmd left the file install.cmd installed"
[[ ! -e "$c/OtherClient/TravinUtility-installed.txt" ]] || fail "uninstall.cmd left its record"
pass "uninstall.cmd: removes only what install.cmd installed"

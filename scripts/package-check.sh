#!/usr/bin/env bash
# Builds the packages' release configuration and the Debian package, installs
# the package on this machine, runs the main job and the Crypto set-up from
# the installed files (and from a moved copy of them), then purges the
# package and checks that nothing of it remains. Changes the system: runs
# only under CI=true or with TRAVIN_PACKAGE_CHECK=1, as root or with sudo.
# Usage: scripts/package-check.sh
#   TRAVIN_FIPS_ACCESS_VALUE_FILE  the release's FIPS access value (default: a
#                                  fresh one for this check only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [[ ${CI:-} != true && ${TRAVIN_PACKAGE_CHECK:-} != 1 ]]; then
    echo "package-check installs and purges a package: set TRAVIN_PACKAGE_CHECK=1" >&2
    exit 2
fi
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $*"; }

scripts/setup.sh --package
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [[ -z ${TRAVIN_FIPS_ACCESS_VALUE_FILE:-} ]]; then
    (umask 077; od -An -tx1 -N20 /dev/urandom | tr -d ' \n' >"$work/fips-value.txt")
    export TRAVIN_FIPS_ACCESS_VALUE_FILE="$work/fips-value.txt"
fi

# --- Build ------------------------------------------------------------------
jobs="$(nproc)"
if [[ $jobs -gt 4 ]]; then jobs=4; fi
cmake --preset package >"$work/configure.txt" 2>&1 || { cat "$work/configure.txt"; fail "configure"; }
cmake --build --preset package -j"$jobs" >"$work/build.txt" 2>&1 ||
    { tail -n 40 "$work/build.txt"; fail "build"; }
rm -f build/package/travinutility_*.deb
(cd build/package && cpack -G DEB >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt"; fail "cpack"; }
version="$(sed -n 's/^project(TravinUtility VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$(ls build/package/travinutility_"$version"_*.deb)"
pass "built $deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dep in libssl3 libc6 libstdc++6; do
    grep -q "\b$dep\b" <<<"$depends" || fail "no $dep in Depends"
done
pass "dependencies declared"

# --- Install ----------------------------------------------------------------
if dpkg-query -W travinutility >/dev/null 2>&1; then fail "travinutility is installed already"; fi
[[ ! -e /var/lib/travinutility ]] || fail "/var/lib/travinutility exists before the install"
$sudo apt-get install -y "./$deb" >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "install"; }
pass "installed"
files="$(dpkg -L travinutility)"
for f in /usr/bin/travinutil /usr/lib/travinutility/TravinUtility.so \
    /usr/lib/travinutility/libtravin_platform.so /usr/lib/travinutility/libVTLcrypto_1_0_0_1.dll \
    /usr/lib/travinutility/libVTLcrypto_1_0_0_4.dll; do
    grep -qx "$f" <<<"$files" || fail "the package lacks $f"
done
readelf -d /usr/bin/travinutil | grep -q 'RUNPATH.*\[\$ORIGIN/../lib/travinutility\]' ||
    fail "travinutil's run path"
readelf -d /usr/lib/travinutility/TravinUtility.so | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
    fail "the module's run path"
[[ $(/usr/bin/travinutil --version) == "travinutil $version" ]] || fail "travinutil --version"
pass "layout, run paths and version"

# The main job, from the installed files: registered machine-wide (root).
export HOME="$work/home"
mkdir -p "$HOME"
$sudo /usr/bin/travinutil register >"$work/register.txt" 2>&1 || { cat "$work/register.txt"; fail "register"; }
grep -q "/usr/lib/travinutility/TravinUtility.so succeeded" "$work/register.txt" ||
    { cat "$work/register.txt"; fail "register used another module"; }
report="$(/usr/bin/travinutil call TravinUtility.IPA GetManifestInfo "$root/tools/samples/Info.plist")"
grep -q '"CFBundleIdentifier":"com.example.fieldnotes"' <<<"$report" || fail "the report: $report"
pass "main job from the installed files: $report"

# The Crypto set-up with the installed crypto library, in a store of its own.
export TRAVINUTILITY_REGISTRY="$work/registry.reg"
tu=/usr/bin/travinutil
K='HKLM\SOFTWARE\Vantrel\QuellonClient'
$tu register >/dev/null
$tu reg add "$K" /v QuellonClientFolder /t REG_SZ /d /usr/lib/travinutility /f >/dev/null
$tu reg add "$K\EncryptionControl" /v PrivateKeyPath /t REG_SZ /d "$work/key.pem" /f >/dev/null
$tu reg add "$K\EncryptionControl" /v CertificatePath /t REG_SZ /d "$work/cert.pem" /f >/dev/null
(umask 077; od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$work/pass.txt")
$tu reg add "$K\EncryptionControl" /v KeyPassPhraseFile /t REG_SZ /d "$work/pass.txt" /f >/dev/null
$tu keygen >/dev/null || fail "keygen"
$tu doctor || fail "doctor"
$tu encrypt --cert "$work/cert.pem" "installed" | $tu decrypt - | grep -qx installed || fail "round trip"
pass "Crypto from the installed files"

# The installed tree moved elsewhere still works.
moved="$work/moved"
mkdir -p "$moved/bin" "$moved/lib"
cp /usr/bin/travinutil "$moved/bin/"
cp -r /usr/lib/travinutility "$moved/lib/"
export TRAVINUTILITY_REGISTRY="$work/moved.reg"
"$moved/bin/travinutil" register >"$work/moved-register.txt" || fail "register from the moved tree"
grep -qF "$moved/lib/travinutility/TravinUtility.so" "$work/moved-register.txt" ||
    fail "the moved tree registered another module"
ldd "$moved/bin/travinutil" | grep -qF "$moved/bin/../lib/travinutility/libtravin_platform.so" ||
    fail "the moved travinutil loads another platform library"
"$moved/bin/travinutil" manifest "$root/tools/samples/Info.plist" >/dev/null || fail "moved manifest"
unset TRAVINUTILITY_REGISTRY
pass "the installed tree moves"

# --- Remove, then purge ------------------------------------------------------
# Removing unregisters the installed module and keeps the machine store;
# purging removes the store too.
inproc='HKLM\Software\Classes\CLSID\{ABA7CE1F-5345-478F-8A17-0F3E61439B62}\InprocServer32'
$sudo apt-get remove -y travinutility >"$work/remove.txt" 2>&1 || { cat "$work/remove.txt"; fail "remove"; }
[[ -f /var/lib/travinutility/machine.reg ]] || fail "remove took the machine store"
if "$moved/bin/travinutil" reg query "$inproc" /ve >/dev/null 2>&1; then
    fail "the machine-wide registration outlived the package"
fi
pass "removed, registration gone, machine store kept"
$sudo apt-get purge -y travinutility >"$work/purge.txt" 2>&1 || { cat "$work/purge.txt"; fail "purge"; }
if dpkg -L travinutility >/dev/null 2>&1; then fail "dpkg still knows travinutility"; fi
left="$(find /usr /var/lib /etc -path '*travinutil*' 2>/dev/null || true)"
[[ -z $left ]] || fail "left behind: $left"
pass "purged, nothing left behind"

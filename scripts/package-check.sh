#!/usr/bin/env bash
# Builds the packages' release configuration and the Debian package, checks
# it with lintian, installs the package on this machine, runs the main job
# and the Crypto set-up from the installed files (and from a moved copy of
# them), upgrades it to a later version built from the same tree with the
# machine-wide registration, settings and keys in place, then purges the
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
# sudo resets the environment: the front end goes through env.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
if [[ -n $sudo ]]; then apt=(sudo "${apt[@]}"); fi
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $*"; }

scripts/setup.sh --package --lint
work="$(mktemp -d)"
# The upgrade check leaves files of root's in it.
trap '$sudo rm -rf "$work"' EXIT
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
version="$(build/package/bin/travinutil --version | sed -n 's/^travinutil //p')"
deb="$(ls build/package/travinutility_"$version"-1_*.deb)"
pass "built $deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dep in libssl3 libc6 libstdc++6; do
    [[ $(tr ',' '\n' <<<"$depends" | grep -c "^ *$dep\b") -eq 1 ]] || fail "$dep is not in Depends once"
done
pass "dependencies declared"
# Every tag fails, whatever its severity; overridden ones (O:) are shown
# with their reasons.
lintian --pedantic -I --show-overrides "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian"; }
grep -v '^running with root privileges' "$work/lintian.txt" || true
if grep -q '^[EWIPX]: ' "$work/lintian.txt"; then fail "lintian"; fi
pass "lintian --pedantic: no tag beyond the overrides"

# --- Install ----------------------------------------------------------------
if dpkg-query -W travinutility >/dev/null 2>&1; then fail "travinutility is installed already"; fi
[[ ! -e /var/lib/travinutility ]] || fail "/var/lib/travinutility exists before the install"
"${apt[@]}" install -y "./$deb" >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "install"; }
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

# --- Upgrade ----------------------------------------------------------------
# A later version built from the same tree goes over this one while the
# module is registered machine-wide, the client settings are in the machine
# store and a key pair is in use: the machine store and the keys stay as they
# were, and the main job and the Crypto calls still work.
next="$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")"
cmake --preset package -B build/package-next -DTRAVIN_PACKAGE_VERSION="$next" >"$work/configure-next.txt" 2>&1 ||
    { cat "$work/configure-next.txt"; fail "configure $next"; }
cmake --build build/package-next -j"$jobs" >"$work/build-next.txt" 2>&1 ||
    { tail -n 40 "$work/build-next.txt"; fail "build $next"; }
rm -f build/package-next/travinutility_*.deb
(cd build/package-next && cpack -G DEB >"$work/cpack-next.txt" 2>&1) || { cat "$work/cpack-next.txt"; fail "cpack $next"; }
next_deb="$(ls build/package-next/travinutility_"$next"-1_*.deb)"
pass "built $next_deb"

keys="$work/machine-keys"
$sudo mkdir -m 700 "$keys"
$sudo $tu reg add "$K" /v QuellonClientFolder /t REG_SZ /d /usr/lib/travinutility /f >/dev/null
$sudo $tu reg add "$K\EncryptionControl" /v PrivateKeyPath /t REG_SZ /d "$keys/key.pem" /f >/dev/null
$sudo $tu reg add "$K\EncryptionControl" /v CertificatePath /t REG_SZ /d "$keys/cert.pem" /f >/dev/null
$sudo $tu reg add "$K\EncryptionControl" /v KeyPassPhraseFile /t REG_SZ /d "$keys/pass.txt" /f >/dev/null
$sudo sh -c "umask 077; od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >'$keys/pass.txt'"
$sudo $tu keygen >/dev/null || fail "keygen with the machine-wide settings"
message="$($sudo $tu encrypt --cert "$keys/cert.pem" "before the upgrade")" || fail "encrypt before the upgrade"
machine_state() {
    $sudo $tu reg export HKLM "$work/machine-$1.reg" /y >/dev/null || fail "reg export HKLM ($1)"
    $sudo sh -c "cd '$keys' && sha256sum key.pem cert.pem pass.txt && stat -c '%n %a %U' . key.pem cert.pem pass.txt" \
        >"$work/keys-$1.txt" || fail "the key files ($1)"
}
machine_state before
"${apt[@]}" install -y "./$next_deb" >"$work/upgrade.txt" 2>&1 || { cat "$work/upgrade.txt"; fail "upgrade"; }
[[ $(dpkg-query -W -f='${Version}' travinutility) == "$next-1" ]] || fail "the installed version after the upgrade"
[[ $($tu --version) == "travinutil $next" ]] || fail "travinutil --version after the upgrade"
pass "upgraded $version-1 to $next-1"
machine_state after
cmp -s "$work/machine-before.reg" "$work/machine-after.reg" ||
    { diff <(iconv -f UTF-16LE -t UTF-8 "$work/machine-before.reg") <(iconv -f UTF-16LE -t UTF-8 "$work/machine-after.reg");
      fail "the machine store changed in the upgrade"; }
cmp -s "$work/keys-before.txt" "$work/keys-after.txt" ||
    { diff "$work/keys-before.txt" "$work/keys-after.txt"; fail "the key files changed in the upgrade"; }
pass "registration, settings and key files intact"
report="$($tu call TravinUtility.IPA GetManifestInfo "$root/tools/samples/Info.plist")"
grep -q '"CFBundleIdentifier":"com.example.fieldnotes"' <<<"$report" || fail "the report after the upgrade: $report"
[[ $($sudo $tu decrypt - <<<"$message") == "before the upgrade" ]] || fail "decrypting an earlier message after the upgrade"
$sudo $tu doctor >"$work/doctor-next.txt" || { cat "$work/doctor-next.txt"; fail "doctor after the upgrade"; }
pass "main job, an earlier message and doctor after the upgrade"

# --- Remove, then purge ------------------------------------------------------
# Removing unregisters the installed module and keeps the machine store;
# purging removes the store too.
inproc='HKLM\Software\Classes\CLSID\{ABA7CE1F-5345-478F-8A17-0F3E61439B62}\InprocServer32'
"${apt[@]}" remove -y travinutility >"$work/remove.txt" 2>&1 || { cat "$work/remove.txt"; fail "remove"; }
[[ -f /var/lib/travinutility/machine.reg ]] || fail "remove took the machine store"
if "$moved/bin/travinutil" reg query "$inproc" /ve >/dev/null 2>&1; then
    fail "the machine-wide registration outlived the package"
fi
pass "removed, registration gone, machine store kept"
"${apt[@]}" purge -y travinutility >"$work/purge.txt" 2>&1 || { cat "$work/purge.txt"; fail "purge"; }
if dpkg -L travinutility >/dev/null 2>&1; then fail "dpkg still knows travinutility"; fi
left="$(find /usr /var/lib /etc -path '*travinutil*' 2>/dev/null || true)"
[[ -z $left ]] || fail "left behind: $left"
pass "purged, nothing left behind"

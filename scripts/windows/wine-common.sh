# shellcheck shell=bash
# The stage that sources this file sets root, module and keys.
# shellcheck disable=SC2154
# Sourced by the Wine stages (ci-wine.sh: 32-bit prefix; ci-wine64.sh: 64-bit
# prefix with both builds). Counting checks, building a mingw preset, the PE
# file checks, the Wine prefix, registry queries, and the test scripts run
# under cscript. A stage sets `root` and calls wine_begin first.
#
# Checks: check NAME COMMAND... prints PASS or FAIL; wine_end prints
# "wine: N passed, M failed" and returns non-zero on any failure.

# wine_begin: counters, the log folder ($log, kept with TRAVIN_WINE_KEEP=1).
wine_begin() {
    start=$SECONDS
    passed=0
    failed=0
    log="$(mktemp -d)"
    if [[ -n ${TRAVIN_WINE_KEEP:-} ]]; then
        echo "The prefix and the logs stay in $log"
    else
        trap 'rm -rf "$log"' EXIT
    fi
    jobs="$(nproc)"
    if [[ $jobs -gt 4 ]]; then jobs=4; fi
}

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
wine_end() {
    wineserver -k >/dev/null 2>&1
    echo "Wine stage: $((SECONDS - start)) s"
    echo "wine: $passed passed, $failed failed"
    [[ $failed -eq 0 ]]
}

# wine_setup: the packages of the Wine stages.
wine_setup() {
    "$root/scripts/windows/setup-wine.sh" >"$log/setup.txt" 2>&1 ||
        { cat "$log/setup.txt"; die "Wine set-up"; }
}

# build_windows ARCH PRESET FOLDER [CMAKE-ARG...]: OpenSSL and pugixml for
# ARCH (i686, x86_64; cached), then the preset in FOLDER, configured with the
# arguments. Sets bin, dll, lib1, lib4 and have_cryptolib.
build_windows() {
    local arch="$1" preset="$2" folder="$3" openssl_root
    shift 3
    openssl_root="$("$root/scripts/windows/build-openssl-mingw.sh" "$arch" 2>"$log/openssl-$arch.txt" |
        tail -n1)" || { cat "$log/openssl-$arch.txt"; die "OpenSSL for mingw ($arch)"; }
    "$root/scripts/windows/build-pugixml-mingw.sh" "$arch" >/dev/null 2>"$log/pugixml-$arch.txt" ||
        { cat "$log/pugixml-$arch.txt"; die "pugixml for mingw ($arch)"; }
    cmake --preset "$preset" -B "$folder" -DOPENSSL_ROOT_DIR="$openssl_root" "$@" \
        >"$log/configure-$preset.txt" 2>&1 ||
        { cat "$log/configure-$preset.txt"; die "configure the $preset preset"; }
    cmake --build "$folder" -j"$jobs" >"$log/build-$preset.txt" 2>&1 ||
        { tail -n 60 "$log/build-$preset.txt"; die "build the $preset preset"; }
    bin="$folder/bin"
    dll="$bin/TravinUtility.dll"
    lib1="$bin/libVTLcrypto_1_0_0_1.dll"
    lib4="$bin/libVTLcrypto_1_0_0_4.dll"
    [[ -f $dll ]] || die "the $preset build made no TravinUtility.dll"
    have_cryptolib=0
    if [[ -f $lib1 && -f $lib4 ]]; then have_cryptolib=1; fi
}

# pe_checks OBJDUMP LABEL: the exports and imports of the files of the last
# build_windows, LABEL naming the build in the check names.
exports() { $objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort; }
# Only DLLs of the system: no mingw runtime, no OpenSSL DLL.
system_imports_only() {
    local bad
    bad="$($objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' |
        grep -viE '^(kernel32|advapi32|ole32|oleaut32|user32|gdi32|ws2_32|crypt32|bcrypt|msvcrt|shell32)\.dll$')"
    [[ -z $bad ]] || { echo "  imports $bad" | tr '\n' ' '; echo; return 1; }
}
# The names of the binding list of a kind (required, optional), which drives
# the libraries' exports.
names_of() {
    sed -n "/^#define VTL_CRYPTO_BINDINGS(/,/end of list/s/^    [FV](\($1\), [^,]*, *\([A-Za-z_0-9]*\) *,.*/\2/p" \
        "$root/bindings/CryptoBindingList.h" | sort
}
pe_checks() {
    objdump="$1"
    local what="$2" want=PE32 got=PE32
    [[ $objdump == x86_64-* ]] && want=PE32+
    [[ $($objdump -p "$dll") == *"(PE32+)"* ]] && got=PE32+
    check "$what: TravinUtility.dll is a $want file" test "$got" = "$want"
    check "$what: TravinUtility.dll imports only system DLLs" system_imports_only "$dll"
    check "$what: TravinUtility.dll exports exactly the five entry points" \
        test "$(exports "$dll" | tr '\n' ' ')" = \
        "DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer "
    if [[ $have_cryptolib == 1 ]]; then
        check "$what: the binding list has required names" test -n "$(names_of required)"
        check "$what: libVTLcrypto_1_0_0_1.dll exports the required names" \
            diff -q <(exports "$lib1") <(names_of required)
        check "$what: libVTLcrypto_1_0_0_4.dll exports the required and the optional names" \
            diff -q <(exports "$lib4") <(names_of 'required\|optional')
        check "$what: libVTLcrypto_1_0_0_1.dll imports only system DLLs" system_imports_only "$lib1"
        check "$what: libVTLcrypto_1_0_0_4.dll imports only system DLLs" system_imports_only "$lib4"
    else
        fail "$what: the build made no libVTLcrypto DLLs (cryptolib makes them when OpenSSL for mingw is found)"
    fi
}

# wine_prefix WINEARCH: a fresh prefix in $log/prefix, its C: drive in $c.
wine_prefix() {
    export WINEPREFIX="$log/prefix" WINEARCH="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # UTF-8 file names on the Linux side, the ANSI code page 1252 on Wine's.
    export LC_ALL=C.UTF-8
    unset DISPLAY WAYLAND_DISPLAY
    wineboot -i >"$log/wineboot.txt" 2>&1 || { cat "$log/wineboot.txt"; die "wineboot"; }
    wineserver -w
    c="$WINEPREFIX/drive_c"
}

# stage_tests: the test scripts (each after its language's checks: Wine's
# VBScript has no ExecuteGlobal), the fixtures and the registration scripts
# in C:\travin-tests; sets tests and fixtures.
stage_tests() {
    local t
    mkdir -p "$c/travin-tests/fixtures" "$c/travin-tests/scripts" "$c/travin-empty"
    for t in "$root"/tests/wine/*.vbs "$root"/tests/wine/*.js; do
        case "$t" in */common.*) continue ;; esac
        cat "$root/tests/wine/common.${t##*.}" "$t" >"$c/travin-tests/$(basename "$t")"
    done
    cp "$root"/tests/wine/fixtures/* "$c/travin-tests/fixtures/"
    cp "$root"/component/scripts/*.rgs "$c/travin-tests/scripts/"
    iconv -f UTF-8 -t UTF-16 "$root/tests/wine/fixtures/texts.txt" >"$c/travin-tests/fixtures/texts.utf16.txt"
    cp "$root/tests/wine/fixtures/Info.plist" "$c/travin-tests/fixtures/Démo.plist"
    cp "$root/tests/wine/fixtures/Info.plist" "$c/travin-tests/fixtures/Ωmega.plist"
    tests='C:\travin-tests'
    fixtures='C:\travin-tests\fixtures'
}

# The registry view of the queries: REG_VIEW=64 or 32 adds /reg:64 or
# /reg:32; empty for the process's own view.
reg_view() { [[ -n ${REG_VIEW:-} ]] && echo "/reg:$REG_VIEW"; }
# reg_value KEY [NAME]: the data of a value (the default value without NAME).
reg_value() {
    local args=(/ve)
    [[ $# -gt 1 ]] && args=(/v "$2")
    # shellcheck disable=SC2046
    wine reg query "$1" "${args[@]}" $(reg_view) 2>/dev/null | tr -d '\r' |
        awk '/^    [^ ]+    REG_[A-Z_]+/ { sub(/^    [^ ]+    REG_[A-Z_]+(    )?/, ""); print; exit }'
}
reg_is() {
    local want="$1"
    shift
    local got
    got="$(reg_value "$@")"
    [[ $got == "$want" ]] || { echo "  $*: got [$got], expected [$want]"; return 1; }
}
# shellcheck disable=SC2046
key_exists() { wine reg query "$1" $(reg_view) >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }

crypto_clsid='{C5A43980-AD5F-44BE-9C2B-B21B2848C660}'
ipa_clsid='{ABA7CE1F-5345-478F-8A17-0F3E61439B62}'
appid='{ADE290FC-FE5F-4223-9E07-4D10577B4E75}'
libid='{FEC3BB64-E101-4639-9C7F-954D25C8D0F2}'
icrypto='{6C5A72F5-8E43-4583-890D-366F5447B10B}'
iipa='{3809F63F-BAC1-4A2E-99F4-8C225D72EF27}'

# registered ROOT WHAT: the keys of a registration of $module under ROOT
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
# typelib_registered ROOT WHAT [win32|win64]: the type library's keys.
typelib_registered() {
    local r="$1" what="$2" kind="${3:-win32}"
    check "$what: type library" reg_is 'TravinUtility 1.0 Type Library' "$r\\TypeLib\\$libid\\1.0"
    check "$what: type library file ($kind)" reg_is "$module" "$r\\TypeLib\\$libid\\1.0\\409\\$kind"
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
# The programs of a stage run under WINE (default `wine`, whose 32-bit
# loader sees SysWOW64 as System32 in a 64-bit prefix; wine64_loader gives
# the loader of 64-bit programs).
wine64_loader() {
    command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; }
}
# regsvr32 NAME ARGS...: the check that regsvr32 (REGSVR32, default the
# process's own) succeeds.
regsvr32() {
    local name="$1"
    shift
    check "$name" ${WINE:-wine} "${REGSVR32:-regsvr32}" /s "$@"
}

# run_script LABEL [ENV=VALUE...] -- SCRIPT ARGS...: runs a test script under
# cscript (CSCRIPT, default the process's own), counts its PASS and FAIL lines
# (prefixed with PREFIX when set) and keeps its debug lines in
# $log/LABEL.debug and its output in $log/LABEL.txt.
run_script() {
    local label="$1"
    shift
    local envs=()
    while [[ $1 != -- ]]; do envs+=("$1"); shift; done
    shift
    env "${envs[@]}" WINEDEBUG=-all,+debugstr ${WINE:-wine} "${CSCRIPT:-cscript}" //nologo "$tests\\$1" "${@:2}" \
        >"$log/$label.out" 2>"$log/$label.err"
    tr -d '\r' <"$log/$label.out" >"$log/$label.txt"
    sed -n 's/^[0-9a-f]*:warn:debugstr:OutputDebugStringA "\(.*\)"$/\1/p' "$log/$label.err" \
        >"$log/$label.debug"
    local line
    while IFS= read -r line; do
        case "$line" in
        "PASS "*) pass "${PREFIX:-}${line#PASS }" ;;
        "FAIL "*) fail "${PREFIX:-}${line#FAIL }" ;;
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

# settings FOLDER|- KEYFILE CERTFILE: the client settings in the registry view
# of REG_VIEW ("-": no client folder); the pass phrase file is $keys\passphrase.txt.
settings() {
    local key='HKLM\SOFTWARE\Vantrel\QuellonClient' view
    view="$(reg_view)"
    # shellcheck disable=SC2086
    {
        wine reg delete "$key" /f $view >/dev/null 2>&1
        [[ $1 != - ]] && wine reg add "$key" /v QuellonClientFolder /t REG_SZ /d "$1" /f $view >/dev/null
        wine reg add "$key\\EncryptionControl" /v PrivateKeyPath /t REG_SZ /d "$2" /f $view >/dev/null
        wine reg add "$key\\EncryptionControl" /v CertificatePath /t REG_SZ /d "$3" /f $view >/dev/null
        wine reg add "$key\\EncryptionControl" /v KeyPassPhraseFile /t REG_SZ \
            /d "$keys\\passphrase.txt" /f $view >/dev/null
    }
}
# new_passphrase FOLDER: a key pass phrase file in FOLDER (Linux path): 32
# hexadecimal digits, upper and lower case mixed.
new_passphrase() {
    local phrase upper
    phrase="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
    upper="${phrase:0:16}"
    mkdir -p "$1"
    printf '%s%s' "${upper^^}" "${phrase:16:16}" >"$1/passphrase.txt"
    # Wine lets Everyone in to a file that others may read.
    chmod 600 "$1/passphrase.txt"
}

# com_checks LABEL EXE: the in-process checks of travin_wine_checks.exe.
com_checks() {
    local label="$1" exe="$2" line
    WINEDEBUG=-all ${WINE:-wine} "$exe" "$module" "$tests\\scripts" "$fixtures" \
        >"$log/$label.out" 2>"$log/$label.err"
    tr -d '\r' <"$log/$label.out" >"$log/$label.txt"
    while IFS= read -r line; do
        case "$line" in
        "PASS "*) pass "${PREFIX:-}${line#PASS }" ;;
        "FAIL "*) fail "${PREFIX:-}${line#FAIL }" ;;
        esac
    done <"$log/$label.txt"
    grep -q '^DONE ' "$log/$label.txt" || { fail "$label: travin_wine_checks did not run to its end"; tail -n 5 "$log/$label.err"; }
}

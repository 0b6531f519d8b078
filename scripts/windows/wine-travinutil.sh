# shellcheck shell=bash
# wine-common.sh and the stage that source this file set log, c, root,
# fixtures, module, client, keys and word.
# shellcheck disable=SC2154
# Sourced by the Wine stages after wine-common.sh: the checks of
# travinutil.exe of one build, run where its module is registered and its
# view's settings are in place.
#
# travinutil_checks EXE_FOLDER [OTHER_CLIENT] (the Linux path of the build's
# bin folder; the client folder of the other word size, if any): copies
# travinutil.exe beside the module, then checks --version and help, `call`
# of both objects by ProgID, a refused argument count, `setup` (the folder
# and file it makes, their access control lists, the settings in the view,
# the folders it refuses), keygen, encrypt and decrypt, and `doctor` on a
# good set-up and with a missing, a short and a loose pass-phrase file.
# Uses WINE, word, module, client and PREFIX as the stages set them; the
# settings of the view are set again at the end.

# tu ARGS...: travinutil.exe of the build; output in $log/tu.out, errors in
# $log/tu.err, the exit status in tu_status.
tu() {
    WINEDEBUG=-all ${WINE:-wine} "$tu_exe" "$@" >"$log/tu.raw" 2>"$log/tu.err"
    tu_status=$?
    tr -d '\r' <"$log/tu.raw" >"$log/tu.out"
    return 0
}
tu_says() { grep -qF -- "$1" "$log/tu.out" "$log/tu.err"; }
tu_exits() {
    [[ $tu_status == "$1" ]] && return 0
    echo "  exit status $tu_status, expected $1:"
    sed 's/^/  | /' "$log/tu.out" "$log/tu.err" | tail -n 15
    return 1
}
# tu_check NAME STATUS TEXT ARGS...: travinutil.exe ARGS exits with STATUS and
# prints TEXT (on either stream).
tu_check() {
    local name="$1" status="$2" text="$3"
    shift 3
    tu "$@"
    if tu_exits "$status" && tu_says "$text"; then
        pass "${PREFIX:-}travinutil.exe: $name"
    else
        tu_says "$text" || echo "  no [$text] in the output"
        fail "${PREFIX:-}travinutil.exe: $name"
    fi
}
view_value_is() { REG_VIEW="$word" reg_is "$@"; }
# in_view BITS WANT KEY NAME: the value in the view of BITS.
in_view() {
    # shellcheck disable=SC2034 # reg_view reads it
    local REG_VIEW="$1"
    shift
    reg_is "$@"
}
# The accounts that a file's list lets in, as travin_file_access.exe prints them.
tu_access() { wine 'C:\travin-tests-access.exe' "$1" 2>/dev/null | tr -d '\r' | sort | tr '\n' ' '; }

travinutil_checks() {
    local bin="$1" other_client="${2:-}" setup_dir="C:\\travin-setup$word" setup_linux="$c/travin-setup$word"
    local folder="${module%\\*}"
    local linux_folder="$c/${folder#C:\\}"
    linux_folder="${linux_folder//\\//}"
    cp "$bin/travinutil.exe" "$linux_folder/"
    cp "$bin/travin_file_access.exe" "$c/travin-tests-access.exe"
    tu_exe="$folder\\travinutil.exe"
    stage "travinutil.exe ($word-bit)"

    objdump=x86_64-w64-mingw32-objdump
    check "${PREFIX:-}travinutil.exe imports only system DLLs" system_imports_only "$bin/travinutil.exe"
    check "${PREFIX:-}travinutil.exe is a $word-bit program" \
        test "$($objdump -f "$bin/travinutil.exe" | sed -n 's/.*file format //p')" = \
        "$([[ $word == 64 ]] && echo pei-x86-64 || echo pei-i386)"
    tu_check "--version" 0 \
        "travinutil $(sed -n 's/^project(TravinUtility VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" \
        --version
    tu_check "help setup describes the command" 0 "--key-folder DIR" help setup
    tu_check "doctor --help" 0 "PASS, WARN or FAIL" doctor --help
    tu_check "call activates Crypto by ProgID" 0 a9993e364706816aba3e25717850c26c9cd0d89d \
        call TravinUtility.Crypto SHA1 abc
    tu_check "call activates IPA by ProgID" 0 '"CFBundleIdentifier"' \
        call TravinUtility.IPA GetManifestInfo "$fixtures\\Info.plist"
    tu_check "call with a missing argument is refused" 4 DISP_E_BADPARAMCOUNT \
        call TravinUtility.Crypto SHA1
    tu_check "an unregistered ProgID fails activation" 3 "no class is registered as TravinUtility.Nothing" \
        call TravinUtility.Nothing SHA1 abc
    tu_check "sha1" 0 a9993e364706816aba3e25717850c26c9cd0d89d sha1 abc
    tu_check "manifest" 0 '"CFBundleIdentifier"' manifest "$fixtures\\Info.plist"

    # setup refuses relative and too broad folders before it makes anything.
    local before
    before="$(REG_VIEW=$word reg_value 'HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl' KeyPassPhraseFile)"
    local refused
    for refused in 'travin-refused' 'C:travin-refused' 'C:\' 'C:\ProgramData' 'C:\Program Files' \
        'C:\windows' 'C:\windows\temp\keys' 'C:\users'; do
        tu_check "setup refuses the key folder $refused" 2 "--key-folder" \
            setup --view "$word" --key-folder "$refused" --client-folder "$client"
    done
    check "${PREFIX:-}travinutil.exe: refused setups leave the settings" reg_is "$before" \
        'HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl' KeyPassPhraseFile
    check "${PREFIX:-}travinutil.exe: refused setups make no folder" \
        test -z "$(find "$c" -maxdepth 3 -name travin-refused)"

    # A new key folder and pass-phrase file, and the settings of the view.
    rm -rf "$setup_linux"
    tu_check "setup makes the key folder and the pass phrase" 0 "written (32 characters)" \
        setup --view "$word" --key-folder "$setup_dir" --client-folder "$client"
    check "${PREFIX:-}travinutil.exe: setup writes a pass phrase of 32 characters" \
        test "$(wc -c <"$setup_linux/passphrase.txt")" -eq 32
    local name value
    for name in QuellonClientFolder PrivateKeyPath CertificatePath KeyPassPhraseFile; do
        case $name in
        QuellonClientFolder) value="$client" ;;
        PrivateKeyPath) value="$setup_dir\\private.pem" ;;
        CertificatePath) value="$setup_dir\\cert.pem" ;;
        KeyPassPhraseFile) value="$setup_dir\\passphrase.txt" ;;
        esac
        local key='HKLM\SOFTWARE\Vantrel\QuellonClient'
        [[ $name != QuellonClientFolder ]] && key="$key\\EncryptionControl"
        check "${PREFIX:-}travinutil.exe: setup writes $name into the $word-bit view" \
            view_value_is "$value" "$key" "$name"
    done
    # Wine keeps no list: it gives a file the list of its Unix mode (the
    # owner, SYSTEM, and Everyone for the others' bits; Administrators become
    # the group's bits) and makes the mode from the list it is given.
    local who
    who="$(tu_access "$setup_dir\\passphrase.txt")"
    echo "  access of $setup_dir\\passphrase.txt: $who"
    check "${PREFIX:-}travinutil.exe: the pass-phrase file lets in its owner, SYSTEM and Administrators only" \
        test -n "$who" -a -z "$(printf '%s' "$who" | tr ' ' '\n' | grep -vx -e owner -e S-1-5-18 -e S-1-5-32-544 -e '')"
    check "${PREFIX:-}travinutil.exe: the pass-phrase file is not open to others (Unix mode)" \
        test "$(stat -c %a "$setup_linux/passphrase.txt" | tail -c 2)" = 0
    local phrase
    phrase="$(cat "$setup_linux/passphrase.txt")"
    tu_check "setup again keeps the pass phrase" 0 "kept" \
        setup --view "$word" --key-folder "$setup_dir" --client-folder "$client"
    check "${PREFIX:-}travinutil.exe: a second setup leaves the pass phrase as it was" \
        test "$(cat "$setup_linux/passphrase.txt")" = "$phrase"

    # The key pair, and a message there and back.
    tu_check "keygen" 0 "private key: $setup_dir\\private.pem" keygen
    tu_check "keygen keeps a pair without --force" 1 "--force" keygen
    printf 'from travinutil.exe' >"$c/travin-tests/plain.txt"
    tu encrypt --cert "$setup_dir\\cert.pem" "@C:\\travin-tests\\plain.txt"
    cp "$log/tu.out" "$c/travin-tests/message.txt"
    check "${PREFIX:-}travinutil.exe: encrypt gives an S/MIME message" grep -q '^MIME-Version:' "$c/travin-tests/message.txt"
    tu_check "decrypt gives the text back" 0 "from travinutil.exe" decrypt 'C:\travin-tests\message.txt'

    # doctor: everything passes; each fault of the pass-phrase file is named.
    tu_check "doctor passes on a good set-up" 0 "PASS pass-phrase permissions ($word-bit)" \
        doctor --view "$word"
    if tu_says "FAIL "; then grep FAIL "$log/tu.out" | sed 's/^/  | /'; fi
    mv "$setup_linux/passphrase.txt" "$setup_linux/passphrase.keep"
    tu_check "doctor names a missing pass-phrase file" 1 \
        "FAIL pass-phrase file ($word-bit): $setup_dir\\passphrase.txt does not exist" doctor --view "$word"
    check "${PREFIX:-}travinutil.exe: beside a key pair, doctor's fix for it makes a new pair too" \
        tu_says "-- fix: \"$folder\\travinutil.exe\" setup --view $word --key-folder DIR --client-folder$word DIR --new-key-pair"
    # A new pass phrase beside the key pair would lose the key: refused.
    tu_check "setup refuses a new pass phrase beside a key pair" 1 "give --new-key-pair" \
        setup --view "$word" --key-folder "$setup_dir" --client-folder "$client"
    check "${PREFIX:-}travinutil.exe: the refused setup writes no pass phrase" test ! -e "$setup_linux/passphrase.txt"
    printf '%s' "${phrase:0:31}" >"$setup_linux/passphrase.txt"
    chmod 600 "$setup_linux/passphrase.txt"
    tu_check "doctor names a short pass-phrase file" 1 \
        "FAIL pass-phrase length ($word-bit): $setup_dir\\passphrase.txt holds 31 characters, not 32" \
        doctor --view "$word"
    mv "$setup_linux/passphrase.keep" "$setup_linux/passphrase.txt"
    chmod 644 "$setup_linux/passphrase.txt"
    tu_check "doctor names a loose pass-phrase file" 1 \
        "FAIL pass-phrase permissions ($word-bit): $setup_dir\\passphrase.txt lets in" doctor --view "$word"
    chmod o+w "$setup_linux"
    tu_check "doctor names a key folder that others can write" 1 \
        "FAIL PrivateKeyPath ($word-bit): the folder $setup_dir can be written by" doctor --view "$word"
    tu_check "setup restricts the loose pass-phrase file again" 0 "kept" \
        setup --view "$word" --key-folder "$setup_dir" --client-folder "$client"
    tu_check "doctor passes again" 0 "PASS pass-phrase permissions ($word-bit)" doctor --view "$word"
    # --key-pair keeps a pair; --new-key-pair writes a new pass phrase and pair.
    local cert
    cert="$(cat "$setup_linux/cert.pem")"
    tu_check "setup --key-pair keeps the key pair" 0 "key pair: $setup_dir\\private.pem and" \
        setup --view "$word" --key-folder "$setup_dir" --client-folder "$client" --key-pair
    check "${PREFIX:-}travinutil.exe: setup --key-pair leaves the certificate as it was" \
        test "$(cat "$setup_linux/cert.pem")" = "$cert"
    rm -f "$setup_linux/passphrase.txt"
    tu_check "setup --new-key-pair writes a new pass phrase and key pair" 0 "certificate: $setup_dir\\cert.pem" \
        setup --view "$word" --key-folder "$setup_dir" --client-folder "$client" --new-key-pair
    check "${PREFIX:-}travinutil.exe: setup --new-key-pair made a new certificate" \
        test "$(cat "$setup_linux/cert.pem")" != "$cert"
    tu_check "doctor passes with the new pass phrase and pair" 0 "PASS private key ($word-bit)" \
        doctor --view "$word"
    # A setting that is not an absolute path FAILs, with the fix to write one:
    # relative, drive-relative (C:x) and root-relative (\x) alike. C:/x is
    # absolute.
    local case step verdict kept
    for case in "PrivateKeyPath|travin-setup$word\\private.pem|PrivateKeyPath|FAIL" \
        "CertificatePath|C:cert.pem|CertificatePath|FAIL" \
        "KeyPassPhraseFile|\\travin-setup$word\\passphrase.txt|pass-phrase file|FAIL" \
        "QuellonClientFolder|.|client folder|FAIL" \
        "PrivateKeyPath|C:/travin-setup$word/private.pem|PrivateKeyPath|PASS"; do
        IFS='|' read -r name value step verdict <<<"$case"
        key='HKLM\SOFTWARE\Vantrel\QuellonClient'
        [[ $name != QuellonClientFolder ]] && key="$key\\EncryptionControl"
        kept="$(REG_VIEW=$word reg_value "$key" "$name")"
        wine reg add "$key" /v "$name" /t REG_SZ /d "$value" /f "/reg:$word" >/dev/null
        if [[ $verdict == PASS ]]; then
            tu_check "doctor passes the absolute $name $value" 0 "PASS $step ($word-bit): $value" \
                doctor --view "$word"
        else
            tu_check "doctor fails the $name $value" 1 \
                "FAIL $step ($word-bit): $name is $value, not an absolute path (" doctor --view "$word"
            check "${PREFIX:-}travinutil.exe: doctor's fix for $name $value is an absolute path" \
                tu_says ") -- fix: use an absolute path: reg add \"$key\" /v $name /t REG_SZ /d C:\\ABSOLUTE\\PATH /reg:$word /f"
        fi
        wine reg add "$key" /v "$name" /t REG_SZ /d "$kept" /f "/reg:$word" >/dev/null
    done
    # A client folder holding the crypto library of the other word size.
    if [[ -n $other_client ]]; then
        tu setup --view "$word" --key-folder "$setup_dir" --client-folder "$other_client"
        tu_check "doctor names a crypto library of the other word size" 1 \
            "FAIL client folder ($word-bit): $other_client\\libVTLcrypto_1_0_0_1.dll is a" \
            doctor --view "$word"
        # That folder is the other build's: the setting is wrong, not the file.
        check "${PREFIX:-}travinutil.exe: doctor's fix corrects the setting" \
            tu_says "-- fix: correct the setting: reg add"
        check "${PREFIX:-}travinutil.exe: doctor does not say to copy a library over the other build's" \
            bash -c '! grep -q "fix: copy" "$1"' _ "$log/tu.out"
        check "${PREFIX:-}travinutil.exe: doctor says which library PATH leads to" \
            tu_says "FAIL crypto library ($word-bit): the component would load $other_client\\libVTLcrypto_1_0_0_1.dll"
    fi
    settings "$client" "$keys\\private.pem" "$keys\\cert.pem"
}

# travinutil_both_views: after travinutil_checks of both builds, the 64-bit
# doctor of both views on the stage's own settings: the 32-bit view is checked
# by the 32-bit travinutil.exe, which loads the 32-bit library.
travinutil_both_views() {
    tu_exe="${module%\\*}\\travinutil.exe"
    tu_check "doctor of both views passes" 0 "PASS crypto library (32-bit)" doctor
    check "${PREFIX:-}travinutil.exe: doctor of both views loads the 64-bit library too" \
        grep -qF "PASS crypto library (64-bit)" "$log/tu.out"
    # setup writes both views by default, each with its own client folder.
    local client64='C:\Program Files\Vantrel\QuellonClient'
    local client32='C:\Program Files (x86)\Vantrel\QuellonClient'
    tu_check "setup writes both views by default" 0 "settings (32-bit view)" \
        setup --key-folder 'C:\travin-both' --client-folder64 "$client64" --client-folder32 "$client32"
    local w
    for w in 64 32; do
        local want="$client64"
        [[ $w == 32 ]] && want="$client32"
        check "${PREFIX:-}travinutil.exe: setup gives the $w-bit view its client folder" \
            in_view "$w" "$want" 'HKLM\SOFTWARE\Vantrel\QuellonClient' QuellonClientFolder
        check "${PREFIX:-}travinutil.exe: setup gives the $w-bit view the key folder's pass phrase" \
            in_view "$w" 'C:\travin-both\passphrase.txt' \
            'HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl' KeyPassPhraseFile
    done
    # The account that owns the key folder and the pass phrase (Wine shows the
    # name setup reports, not the owner it keeps).
    tu_check "setup refuses an unknown account" 2 "no account travin-nobody" \
        setup --key-folder 'C:\travin-account' --client-folder64 "$client64" \
        --client-folder32 "$client32" --account travin-nobody
    check "${PREFIX:-}travinutil.exe: a refused account makes no folder" test ! -e "$c/travin-account"
    tu_check "setup takes LocalSystem as the account" 0 "owner NT AUTHORITY\\SYSTEM (S-1-5-18)" \
        setup --key-folder 'C:\travin-account' --client-folder64 "$client64" \
        --client-folder32 "$client32" --account '*S-1-5-18'
    local bits
    for bits in 64 32; do
        "use$bits"
        settings "$client" "$keys\\private.pem" "$keys\\cert.pem"
    done
    use64
}

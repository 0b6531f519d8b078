#!/usr/bin/env bash
# Kills `travinutil keygen` at random moments and runs three at once, then
# checks after each round that the key on disk belongs to the certificate and
# that no file of a replacement is left behind. Three at once wait for each
# other, so each replaces the pair and says so. Prints the counts; fails
# unless no pair is mismatched, no file is left, every round of three
# replaces the pair and none of its keygen calls fails. A call that fails
# is shown with its output.
# Usage: keypair-stress.sh BIN_DIR [KILLS] [ROUNDS]
set -uo pipefail
bin="$(cd "$1" && pwd)"
kills="${2:-400}"
rounds="${3:-300}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TRAVINUTILITY_REGISTRY="$work/registry.reg" VTL_LIBPATH="$bin" TRAVINUTILITY_DEBUG_OUTPUT=
tool="$bin/travinutil"
mkdir "$work/pair"
key="$work/pair/key.pem"
cert="$work/pair/cert.pem"
printf 0123456789abcdefABCDEF0123456789 >"$work/passphrase"
chmod 600 "$work/passphrase"
control='HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl'
{
    "$tool" register "$bin/TravinUtility.so" &&
        "$tool" reg add "$control" /v PrivateKeyPath /t REG_SZ /d "$key" /f &&
        "$tool" reg add "$control" /v CertificatePath /t REG_SZ /d "$cert" /f &&
        "$tool" reg add "$control" /v KeyPassPhraseFile /t REG_SZ /d "$work/passphrase" /f
} >/dev/null || { echo "set-up failed"; exit 1; }

mismatched=0
left=0
replaced=0
last=""
# The pair on disk after the next call that reads it.
check() {
    "$tool" decrypt </dev/null >/dev/null 2>&1
    if [[ -e $key || -e $cert ]]; then
        local a b
        a="$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)"
        b="$(openssl pkey -in "$key" -passin "file:$work/passphrase" -pubout 2>/dev/null)"
        if [[ -z $a || $a != "$b" ]]; then
            mismatched=$((mismatched + 1))
            echo "mismatched pair after $1"
        fi
    fi
    local now
    now="$(cksum <"$cert" 2>/dev/null)"
    if [[ $now != "$last" ]]; then replaced=$((replaced + 1)); fi
    last="$now"
    local extra
    extra="$(find "$work/pair" -name '*.tmp-*' -o -name '*.replacing' | wc -l)"
    if [[ $extra -ne 0 ]]; then
        left=$((left + extra))
        echo "files left behind after $1: $(find "$work/pair" -mindepth 1 -printf '%f ')"
    fi
}

"$tool" keygen --force >/dev/null || { echo "keygen failed"; exit 1; }
last="$(cksum <"$cert")"
for ((i = 1; i <= kills; i++)); do
    "$tool" keygen --force >/dev/null 2>&1 &
    pid=$!
    sleep "0.$(printf '%03d' $((RANDOM % 40)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    check "kill $i"
done
echo "kills: $kills, pairs replaced: $replaced, mismatched pairs: $mismatched, files left behind: $left"
killMismatched=$mismatched
killLeft=$left
killReplaced=$replaced

mismatched=0
left=0
replaced=0
failed=0
for ((i = 1; i <= rounds; i++)); do
    pids=()
    for n in 1 2 3; do
        "$tool" keygen --force >"$work/keygen$n" 2>&1 &
        pids+=($!)
    done
    for n in 1 2 3; do
        if ! wait "${pids[n - 1]}"; then
            failed=$((failed + 1))
            echo "round $i: keygen failed:"
            sed 's/^/  /' "$work/keygen$n"
        fi
    done
    check "round $i"
done
echo "rounds of three: $rounds, pairs replaced: $replaced, keygen failures: $failed," \
    "mismatched pairs: $mismatched, files left behind: $left"
# Some kills come late enough to replace the pair, and every round does.
[[ $killMismatched -eq 0 && $killLeft -eq 0 && $mismatched -eq 0 && $left -eq 0 &&
    $killReplaced -gt 0 && $replaced -eq $rounds && $failed -eq 0 ]]

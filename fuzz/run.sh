#!/bin/sh
# Runs each libFuzzer harness for a bounded time: fuzz/run.sh [SECONDS_PER_HARNESS]
# Builds the fuzz preset first if needed (TRAVIN_FUZZ_BUILD_DIR overrides its
# folder). Corpora grow under <build>/corpus, findings land in
# <build>/artifacts. A finding fails the run; add the input under
# tests/fixtures/plist/regressions/ with the result it must give (a .reg
# finding: a test of the registry store).
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TRAVIN_FUZZ_BUILD_DIR:-$root/build/fuzz}
harnesses="fuzz_plist_binary fuzz_plist_xml fuzz_manifest_report fuzz_reg_file fuzz_utf8_into_bstr
    fuzz_smime_read"
fixtures=$root/tests/fixtures/plist

if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset fuzz -B "$build")
fi
# shellcheck disable=SC2086
cmake --build "$build" -j4 --target $harnesses

# Seeds: the property lists among the fixtures (not their expectations).
seed() {
    corpus=$1
    pattern=$2
    mkdir -p "$corpus"
    find "${3:-$fixtures}" -type f -name "$pattern" ! -name '*.json' ! -name '*.error' \
        ! -name '*.values' ! -name '*.py' ! -name '*.sh' |
        while read -r file; do
            cp "$file" "$corpus/seed-$(basename "$file")"
        done
}

# Seeds for the S/MIME reader: messages of openssl smime for a key of their own,
# of 1, 40 and 2000 bytes, one of them streamed (BER of indefinite length).
smime_seeds() {
    corpus=$1
    keys=$build/smime-seed-key
    mkdir -p "$corpus" "$keys"
    [ -f "$keys/cert.pem" ] || openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=seed -days 2 \
        -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
    for size in 1 40 2000; do
        head -c "$size" /dev/zero | tr '\0' s >"$keys/plain"
        openssl smime -encrypt -binary -aes256 -in "$keys/plain" -out "$corpus/seed-$size.msg" \
            "$keys/cert.pem"
    done
    openssl smime -encrypt -stream -aes256 -in "$keys/plain" -out "$corpus/seed-stream.msg" \
        "$keys/cert.pem"
}

status=0
for harness in $harnesses; do
    corpus=$build/corpus/$harness
    artifacts=$build/artifacts/$harness
    mkdir -p "$artifacts"
    case $harness in
    fuzz_plist_binary) seed "$corpus" '*bplist*' ;;
    fuzz_plist_xml) seed "$corpus" '*.xml' ;;
    fuzz_reg_file) seed "$corpus" '*.reg' "$root/tests/fixtures/registry" ;;
    fuzz_smime_read) smime_seeds "$corpus" ;;
    *) seed "$corpus" '*' ;;
    esac
    echo "== $harness: $seconds s"
    if ! "$build/bin/$harness" -max_total_time="$seconds" -rss_limit_mb=512 -timeout=2 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"; then
        echo "!! $harness found a crash, hang or leak: see $artifacts" >&2
        status=1
    fi
done
exit $status

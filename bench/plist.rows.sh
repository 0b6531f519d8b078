#!/bin/sh
# bench-targets: travin_plist_bench
# BuildManifestReport on XML and binary property lists (see make_inputs.py),
# against libplist (parse and walk the top dictionary), Python's plistlib.load
# and, for XML, pugixml's load_buffer: alone on bytes already in memory
# ("pugixml"), and after reading the file with the same system calls as ours
# ("pugixml_file"). Each figure comes from a process of its own: the time is
# the best of several reads, the peak that of a process making a single read.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/travin_plist_bench
inputs=$TRAVIN_BENCH_TMP/plist
sizes=${TRAVIN_BENCH_SIZES:-1K 100K 10M 100M}
# shellcheck disable=SC2086
python3 "$here/make_inputs.py" "$inputs" $sizes

field() { printf '%s\n' "$2" | sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

plistlib() {
    python3 - "$@" <<'PY'
import plistlib, resource, sys, time
path = sys.argv[1]
limit = 1 if sys.argv[2:] == ['once'] else 20
best, total, reads = float('inf'), 0.0, 0
while reads < limit and (reads == 0 or total < 1.0):
    start = time.perf_counter()
    with open(path, 'rb') as f:
        top = plistlib.load(f)
    strings = sum(len(k) + len(v) for k, v in top.items() if isinstance(v, str))
    seconds = time.perf_counter() - start
    del top
    best, total, reads = min(best, seconds), total + seconds, reads + 1
print('seconds=%.9f reads=%d peak_kib=%d check=%d' % (
    best, reads, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, strings))
PY
}

# SECONDS:PEAK_KIB of a command given the input file.
measure() {
    timed=$("$@")
    peak=$("$@" once)
    printf '%s:%s' "$(field seconds "$timed")" "$(field peak_kib "$peak")"
}

for size in $sizes; do
    for variant in dict array; do
        for form in xml bplist; do
            file=$inputs/$variant-$size.$form
            bytes=$(wc -c <"$file" | tr -d ' ')
            line=$(printf 'row\tplist %s %s %s\t%s\t%s\tlibplist=%s\tplistlib=%s' \
                "$form" "$variant" "$size" "$bytes" "$(measure "$bench" travin "$file" | tr : '\t')" \
                "$(measure "$bench" libplist "$file")" "$(measure plistlib "$file")")
            if [ "$form" = xml ]; then
                line=$(printf '%s\tpugixml=%s\tpugixml_file=%s' "$line" \
                    "$(measure "$bench" pugixml "$file")" "$(measure "$bench" pugixml_file "$file")")
            fi
            printf '%s\n' "$line"
        done
    done
done
printf 'note\t%s%s\n' "plist: pugixml times load_buffer on bytes already in memory; pugixml_file" \
    " adds reading the whole file into memory first, as our figure does."

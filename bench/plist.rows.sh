#!/bin/sh
# bench-targets: travin_plist_bench
# BuildManifestReport on XML and binary property lists (see make_inputs.py),
# against libplist (parse and walk the top dictionary), Python's plistlib.load
# and, for XML, pugixml's load_buffer alone. One process per measurement.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bench=$TRAVIN_BENCH_BIN/travin_plist_bench
inputs=$TRAVIN_BENCH_TMP/plist
sizes=${TRAVIN_BENCH_SIZES:-1K 100K 10M 100M}
# shellcheck disable=SC2086
python3 "$here/make_inputs.py" "$inputs" $sizes

field() { printf '%s\n' "$2" | sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

plistlib() {
    python3 - "$1" <<'PY'
import plistlib, resource, sys, time
path = sys.argv[1]
best, total, reads = float('inf'), 0.0, 0
while reads < 20 and (reads == 0 or total < 1.0):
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

for size in $sizes; do
    for variant in dict array; do
        for form in xml bplist; do
            file=$inputs/$variant-$size.$form
            bytes=$(wc -c <"$file" | tr -d ' ')
            ours=$("$bench" travin "$file")
            lib=$("$bench" libplist "$file")
            py=$(plistlib "$file")
            line=$(printf 'row\tplist %s %s %s\t%s\t%s\t%s\tlibplist=%s:%s\tplistlib=%s:%s' \
                "$form" "$variant" "$size" "$bytes" \
                "$(field seconds "$ours")" "$(field peak_kib "$ours")" \
                "$(field seconds "$lib")" "$(field peak_kib "$lib")" \
                "$(field seconds "$py")" "$(field peak_kib "$py")")
            if [ "$form" = xml ]; then
                pug=$("$bench" pugixml "$file")
                line=$(printf '%s\tpugixml=%s:%s' "$line" "$(field seconds "$pug")" \
                    "$(field peak_kib "$pug")")
            fi
            printf '%s\n' "$line"
        done
    done
done

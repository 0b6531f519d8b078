#!/bin/sh
# Prints one table of benchmark figures: bench/run.sh
#
# Every bench/*.rows.sh is run in turn and contributes rows. A rows script
# names the build targets it needs on a line "# bench-targets: T1 T2 ..."; it
# finds them in $TRAVIN_BENCH_BIN, keeps its inputs under $TRAVIN_BENCH_TMP
# (removed afterwards) and prints, for each case, one line of tab-separated
# fields:
#
#   row  CASE  SIZE_BYTES  SECONDS  PEAK_KIB  [REF=SECONDS:PEAK_KIB]...
#
# SECONDS is the best time of one run of our code on the input of SIZE_BYTES,
# PEAK_KIB the peak resident memory of the process that measured it (VmHWM or
# ru_maxrss), "-" when not measured. Each REF is a reference implementation
# measured on the same input in the same run. A line "note  TEXT" is printed
# under the table as it stands. Other lines are ignored.
#
# Environment: TRAVIN_BENCH_BUILD_DIR (default build/default, configured with
# the default preset when missing), TRAVIN_BENCH_ONLY (names of the rows
# scripts to run, e.g. "plist"; default all), TRAVIN_BENCH_SIZES (plist input
# sizes, default "1K 100K 10M 100M").
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TRAVIN_BENCH_BUILD_DIR:-$root/build/default}
if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset default -B "$build" >/dev/null)
fi

TRAVIN_BENCH_BIN=$build/bin
TRAVIN_BENCH_TMP=$(mktemp -d "${TMPDIR:-/tmp}/travin-bench.XXXXXX")
export TRAVIN_BENCH_BIN TRAVIN_BENCH_TMP
trap 'rm -rf "$TRAVIN_BENCH_TMP"' EXIT INT TERM

rows=$TRAVIN_BENCH_TMP/rows
: >"$rows"
for script in "$root"/bench/*.rows.sh; do
    name=$(basename "$script" .rows.sh)
    case " ${TRAVIN_BENCH_ONLY:-$name} " in *" $name "*) ;; *) continue ;; esac
    targets=$(sed -n 's/^# bench-targets://p' "$script")
    # shellcheck disable=SC2086
    if ! cmake --build "$build" -j4 --target $targets >/dev/null 2>&1; then
        echo "bench: $name skipped, its targets ($targets) do not build" >&2
        continue
    fi
    sh "$script" | grep -E '^(row|note)	' >>"$rows" || echo "bench: $name failed" >&2
done

awk -F '\t' '
function mib(kib) { return kib == "-" ? "-" : sprintf("%.1f", kib / 1024) }
function human(b) {
    if (b >= 1048576) return sprintf("%.1f MiB", b / 1048576)
    if (b >= 1024) return sprintf("%.1f KiB", b / 1024)
    return b " B"
}
BEGIN {
    print "MB/s = 10^6 bytes per second; speed = reference time / our time (above 1: ours is faster);"
    print "peak = peak resident memory of the measuring process, MiB."
    printf "%-28s %10s %10s %8s %9s  %s\n", "case", "size", "ours MB/s", "peak", "peak/size",
           "references: MB/s, speed, peak"
}
$1 == "note" { notes = notes $2 "\n"; next }
{
    ours = $3 / $4 / 1e6
    ratio = ($5 == "-") ? "-" : sprintf("%.1fx", $5 * 1024 / $3)
    refs = ""
    for (i = 6; i <= NF; ++i) {
        split($i, kv, "=")
        split(kv[2], tp, ":")
        refs = refs sprintf("%s%s %.1f %.2fx %s", refs == "" ? "" : " | ", kv[1], $3 / tp[1] / 1e6,
                            tp[1] / $4, mib(tp[2]))
    }
    printf "%-28s %10s %10.1f %8s %9s  %s\n", $2, human($3), ours, mib($5), ratio, refs
}
END { if (notes != "") printf "\n%s", notes }' "$rows"

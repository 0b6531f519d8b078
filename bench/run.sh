#!/bin/sh
# Prints one table of benchmark figures: bench/run.sh
#
# Every bench/*.rows.sh is run in turn and contributes rows. A rows script
# names the build targets it needs on a line "# bench-targets: T1 T2 ..."; it
# finds them in $TRAVIN_BENCH_BIN, keeps its inputs under $TRAVIN_BENCH_TMP
# (removed afterwards) and prints the row, note and fail lines that
# BenchSupport.h describes; bench/table.py prints the table from them.
# Each result is checked against its reference's: a difference is a fail
# line, printed under the table, and run.sh then exits 1, as it does when a
# rows script fails or its targets do not build.
#
# Environment: TRAVIN_BENCH_BUILD_DIR (default build/default, configured with
# the default preset when missing; another tree's build may be named),
# TRAVIN_BENCH_ONLY (names of the rows scripts to run, e.g. "plist process";
# default all), TRAVIN_BENCH_SIZES (in-process plist sizes, default
# "1K 100K 10M 100M"), TRAVIN_BENCH_PROCESS_SIZES (whole-process manifest
# sizes, default "100K 10M 100M"), TRAVIN_BENCH_REPS (counted repetitions of
# every case at every size, default 7), TRAVIN_BENCH_FAULTS (when set,
# in-process cases also give the page faults of each side per run),
# TRAVIN_BENCH_ROWS (a file that keeps the row lines,
# for bench/table.py --before).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TRAVIN_BENCH_BUILD_DIR:-$root/build/default}
if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset default -B "$build" >/dev/null)
fi

TRAVIN_BENCH_BIN=$build/bin
TRAVIN_BENCH_TMP=$(mktemp -d "${TMPDIR:-/tmp}/travin-bench.XXXXXX")
TRAVIN_BENCH_REPS=${TRAVIN_BENCH_REPS:-7}
TRAVINUTILITY_DEBUG_OUTPUT=
export TRAVIN_BENCH_BIN TRAVIN_BENCH_TMP TRAVIN_BENCH_REPS
export TRAVINUTILITY_DEBUG_OUTPUT
trap 'rm -rf "$TRAVIN_BENCH_TMP"' EXIT INT TERM

rows=$TRAVIN_BENCH_TMP/rows
: >"$rows"
loadavg() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
printf 'note\tload average (1, 5, 15 min) at the start: %s on %s processors\n' "$(loadavg)" \
    "$(nproc 2>/dev/null || echo '?')" >>"$rows"
status=0
for script in "$root"/bench/*.rows.sh; do
    name=$(basename "$script" .rows.sh)
    case " ${TRAVIN_BENCH_ONLY:-$name} " in *" $name "*) ;; *) continue ;; esac
    targets=$(sed -n 's/^# bench-targets://p' "$script")
    # shellcheck disable=SC2086
    if ! cmake --build "$build" -j4 --target $targets >/dev/null 2>&1; then
        printf 'fail\t%s\tits targets (%s) do not build\n' "$name" "$targets" >>"$rows"
        continue
    fi
    if ! sh "$script" >"$TRAVIN_BENCH_TMP/out"; then
        grep -q '^fail	' "$TRAVIN_BENCH_TMP/out" ||
            printf 'fail\t%s\tthe rows script failed\n' "$name" >>"$rows"
    fi
    grep -E '^(row|note|fail)	' "$TRAVIN_BENCH_TMP/out" >>"$rows" || true
done

printf 'note\tload average (1, 5, 15 min) at the end: %s\n' "$(loadavg)" >>"$rows"
[ -z "${TRAVIN_BENCH_ROWS:-}" ] || cp "$rows" "$TRAVIN_BENCH_ROWS"
python3 "$root/bench/table.py" <"$rows" || status=1
exit $status

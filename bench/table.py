#!/usr/bin/env python3
"""Prints the benchmark table from the row, note and fail lines on standard
input (see BenchSupport.h), then the goals, each with its measured figure.
Exits 1 when a fail line came in.

table.py --before ROWS_FILE prints instead, for each case and side of
standard input, the figures of ROWS_FILE (an earlier run) beside these."""

import re
import statistics
import sys

# (case pattern, reference side or None, figure, lowest or highest allowed)
GOALS = [
    (r'CreateObject\+call\+Release', None, 'calls/s', '>=', 10000),
    (r'process SHA1 @FILE 128M', 'openssl', 'speed', '>=', 0.5),
    (r'process SHA1 @FILE 128M', None, 'peak/size', '<=', 3.5),
    (r'crypto SHA1 (16|128)M', 'openssl', 'speed', '>=', 0.6),
    (r'crypto (encrypt|decrypt) ', 'openssl-inproc', 'speed', '>=', 0.9),
    (r'process manifest .* 100M', 'plistlib', 'speed', '>=', 6),
    (r'process manifest xml .* 100M', None, 'peak/size', '<=', 2.2),
    (r'plist report ', 'libplist', 'speed', '>=', 1),
]


def human_size(b):
    if b >= 1 << 20:
        return '%.1f MiB' % (b / (1 << 20))
    if b >= 1 << 10:
        return '%.1f KiB' % (b / (1 << 10))
    return '%d B' % b


def human_time(s):
    if s >= 1:
        return '%.2f s' % s
    if s >= 1e-3:
        return '%.1f ms' % (s * 1e3)
    return '%.1f us' % (s * 1e6)


def spread(values, fmt):
    values = sorted(values)
    return '%s (%s-%s)' % (fmt(statistics.median(values)), fmt(values[0]), fmt(values[-1]))


def read_rows(lines):
    cases, notes, fails = {}, [], []
    for line in lines:
        f = line.rstrip('\n').split('\t')
        if f[0] == 'row' and len(f) == 7:
            name, size, side, cold, peak, times = f[1], int(f[2]), f[3], float(f[4]), f[5], f[6]
            times = [float(t) for t in times.split(',') if t]
            cases.setdefault(name, {'size': size, 'sides': []})['sides'].append(
                (side, cold, int(peak) if peak not in ('-', '') else None, times))
        elif f[0] == 'note':
            notes.append(f[1])
        elif f[0] == 'fail':
            fails.append(' '.join(f[1:]))
    return cases, notes, fails


def side_figures(case):
    """(side, cold, times, speeds, peak) of each side of a case."""
    ours = case['sides'][0][3]
    return [(side, cold, times, [t / o for o, t in zip(ours, times)] if i else None, peak)
            for i, (side, cold, peak, times) in enumerate(case['sides'])]


def before_and_after(before_path):
    with open(before_path) as f:
        before, _, _ = read_rows(f)
    after, _, fails = read_rows(sys.stdin)
    print('before -> after: cold; warm median (min-max); speed median (min-max); peak MiB')
    print('%-34s %-17s %-21s %-30s %-30s %-18s %-18s %13s' % (
        'case', 'side', 'cold b -> a', 'warm before', 'warm after', 'speed before',
        'speed after', 'peak b -> a'))
    fmt_speed = lambda v: '%.2f' % v
    for name, case in after.items():
        old = {f[0]: f for f in side_figures(before[name])} if name in before else {}
        for i, (side, cold, times, speed, peak) in enumerate(side_figures(case)):
            b = old.get(side)
            print('%-34s %-17s %-21s %-30s %-30s %-18s %-18s %13s' % (
                name if i == 0 else '', side,
                '%s -> %s' % (human_time(b[1]) if b else '-', human_time(cold)),
                spread(b[2], human_time) if b else '-', spread(times, human_time),
                spread(b[3], fmt_speed) if b and b[3] else '-',
                spread(speed, fmt_speed) if speed else '-',
                '%s -> %s' % ('%.0f' % (b[4] / 1024) if b and b[4] else '-',
                              '%.0f' % (peak / 1024) if peak else '-')))
    sys.exit(1 if fails else 0)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--before':
        before_and_after(sys.argv[2])
    cases, notes, fails = read_rows(sys.stdin)

    print('cold = the first call of a fresh process (whole-process rows: the first run);')
    print('warm = median (min-max) over the repetitions; the sides of a case run in turn.')
    print('speed = reference time / our time, pair by pair (above 1: ours is faster).')
    print('peak = peak resident memory of the process of the cold call (whole-process')
    print('rows: the largest run), MiB.')
    header = '%-34s %9s %-17s %9s  %-32s %-22s %7s %7s' % (
        'case', 'size', 'side', 'cold', 'warm', 'speed', 'peak', 'peak/sz')
    print(header)
    figures = {}
    for name, case in cases.items():
        size = case['size']
        ours = case['sides'][0][3]
        for i, (side, cold, peak, times) in enumerate(case['sides']):
            speed = [t / o for o, t in zip(ours, times)]
            per = re.search(r'calls|CreateObject', name) is not None
            warm = spread(times, human_time)
            if per:
                warm += ' %.0f/s' % (1 / statistics.median(times))
            figures[(name, side)] = {
                'speed': statistics.median(speed),
                'calls/s': 1 / statistics.median(times),
                'peak/size': (peak * 1024 / size) if peak and size and not per else None,
            }
            print('%-34s %9s %-17s %9s  %-32s %-22s %7s %7s' % (
                name if i == 0 else '', human_size(size) if i == 0 else '', side,
                human_time(cold), warm,
                spread(speed, lambda v: '%.2f' % v) if i else '',
                '%.1f' % (peak / 1024) if peak else '-',
                '%.2fx' % (peak * 1024 / size) if peak and size >= 1 << 20 and not per else '-'))
    if notes:
        print()
        for note in notes:
            print(note)

    print()
    print('goals (median figures):')
    for pattern, ref, figure, op, bound in GOALS:
        for name in cases:
            if not re.search(pattern, name):
                continue
            side = ref or cases[name]['sides'][0][0]
            value = figures.get((name, side), {}).get(figure)
            if value is None:
                continue
            ok = value >= bound if op == '>=' else value <= bound
            print('  %-8s %-34s %-10s %-14s %.2f %s %g' % (
                'holds' if ok else 'MISSES', name, figure, 'vs ' + ref if ref else '', value, op,
                bound))
    if fails:
        print()
        for fail in fails:
            print('FAILED: ' + fail)
        sys.exit(1)


if __name__ == '__main__':
    main()

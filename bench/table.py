#!/usr/bin/env python3
"""Prints the benchmark table from the row, note and fail lines on standard
input (see BenchSupport.h), then the goals, each with its measured figure.
Exits 1 when a fail line came in.

table.py --before ROWS_FILE prints instead, for each case and side of
standard input, the figures of ROWS_FILE (an earlier run) beside these."""

import re
import statistics
import sys

# (case pattern, side (None: ours), figure, lowest or highest allowed). The
# figures: speed = that side's time / ours, pair by pair (median); ratio = ours
# / that side's, pair by pair (median); first speed = that side's first call /
# ours; peak ratio = our peak / that side's; peak/size = our peak / the input's
# size; tail = our slowest run / our median (the counted runs and the first).
GOALS = [
    (r'^process manifest (xml|bplist) dict 100M$', None, 'tail', '<=', 1.5),
    (r'^process SHA1 @FILE 128M$', None, 'tail', '<=', 1.5),
    (r'^process manifest xml dict 100M$', 'floor-pugixml', 'ratio', '<=', 1.1),
    (r'^process manifest xml dict 100M$', 'floor-pugixml', 'peak ratio', '<=', 1.15),
    (r'^process manifest bplist dict 100M$', 'floor-read', 'ratio', '<=', 1.5),
    (r'^process manifest bplist dict 100M$', None, 'peak/size', '<=', 1.3),
    (r'^process SHA1 @FILE 128M$', 'openssl', 'ratio', '<=', 1.5),
    (r'^CreateObject\+call\+Release', 'floor-report', 'ratio', '<=', 1.3),
    (r'^process SHA1 @FILE 1K$', 'openssl', 'ratio', '<=', 1.3),
    (r'^crypto (encrypt|decrypt) ', 'openssl-inproc', 'speed', '>=', 0.9),
    (r'^crypto encrypt 1K$', 'openssl-inproc', 'speed', '>=', 2),
    (r'^crypto (encrypt|decrypt) ', 'openssl-inproc', 'first speed', '>=', 0.9),
    (r'^plist report ', 'libplist', 'speed', '>=', 1),
    (r'^threads ', 'processes', 'speed', '>=', 0.8),
    (r'^registry read 100000 values$', None, 'peak/size', '<=', 3),
    (r'^process decrypt ', None, 'peak/size', '<=', 3),
]


def human_size(b):
    if b >= 1 << 20:
        return '%.1f MiB' % (b / (1 << 20))
    if b >= 1 << 10:
        return '%.1f KiB' % (b / (1 << 10))
    return '%d B' % b


def human_time(s):
    if s is None:
        return '-'
    if s >= 1:
        return '%.2f s' % s
    if s >= 1e-3:
        return '%.1f ms' % (s * 1e3)
    return '%.1f us' % (s * 1e6)


def spread(values, fmt):
    if not values:
        return '-'
    values = sorted(values)
    return '%s (%s-%s)' % (fmt(statistics.median(values)), fmt(values[0]), fmt(values[-1]))


def read_rows(lines):
    """Rows of this bench (FIRST and COLD) and of earlier ones (one first-call
    column): case -> {'size', 'sides': [(side, first, cold, peak, times)]}."""
    cases, notes, fails = {}, [], []
    for line in lines:
        f = line.rstrip('\n').split('\t')
        if f[0] == 'row' and len(f) in (7, 8):
            name, size, side = f[1], int(f[2]), f[3]
            first = float(f[4]) if f[4] != '-' else None
            cold = float(f[5]) if len(f) == 8 and f[5] != '-' else None
            peak, times = f[-2], [float(t) for t in f[-1].split(',') if t]
            cases.setdefault(name, {'size': size, 'sides': []})['sides'].append(
                (side, first, cold, int(peak) if peak not in ('-', '') else None, times))
        elif f[0] == 'note':
            notes.append(f[1])
        elif f[0] == 'fail':
            fails.append(' '.join(f[1:]))
    return cases, notes, fails


def pairwise(a, b):
    return [x / y for x, y in zip(a, b) if y > 0]


def figures_of(case):
    """Per side: speed and ratio lists against ours, the first-call speed, the
    peak ratio; for ours the tail."""
    ours = case['sides'][0]
    out = {}
    for i, (side, first, cold, peak, times) in enumerate(case['sides']):
        f = {'times': times}
        if i:
            f['speed'] = pairwise(times, ours[4])
            f['ratio'] = pairwise(ours[4], times)
            f['first speed'] = first / ours[1] if first and ours[1] else None
            f['peak ratio'] = ours[3] / peak if peak and ours[3] else None
        else:
            runs = times + ([first] if first is not None else [])
            f['tail'] = max(runs) / statistics.median(runs) if runs else None
            f['peak/size'] = peak * 1024 / case['size'] if peak and case['size'] else None
        out[side] = f
    return out


def median_or_value(value):
    if isinstance(value, list):
        return statistics.median(value) if value else None
    return value


def before_and_after(before_path):
    with open(before_path) as f:
        before, _, _ = read_rows(f)
    after, notes, fails = read_rows(sys.stdin)
    print('before -> after: first call; warm median (min-max); speed = that side / ours,')
    print('pair by pair, median (min-max); peak MiB')
    print('%-34s %-15s %-21s %-30s %-30s %-18s %-18s %13s' % (
        'case', 'side', 'first b -> a', 'warm before', 'warm after', 'speed before',
        'speed after', 'peak b -> a'))
    fmt_speed = lambda v: '%.2f' % v
    for name, case in after.items():
        old = before.get(name)
        old_sides = {s[0]: s for s in old['sides']} if old else {}
        old_figures = figures_of(old) if old else {}
        new_figures = figures_of(case)
        for i, (side, first, cold, peak, times) in enumerate(case['sides']):
            b = old_sides.get(side)
            # A floor is new: its figures show against ours of before too.
            speed_before = old_figures.get(side, {}).get('speed')
            if speed_before is None and old and i:
                speed_before = pairwise(times, old['sides'][0][4])
            print('%-34s %-15s %-21s %-30s %-30s %-18s %-18s %13s' % (
                name if i == 0 else '', side,
                '%s -> %s' % (human_time(b[1]) if b else '-', human_time(first)),
                spread(b[4], human_time) if b else '-', spread(times, human_time),
                spread(speed_before, fmt_speed) if speed_before else '-',
                spread(new_figures[side].get('speed'), fmt_speed) if i else '',
                '%s -> %s' % ('%.0f' % (b[3] / 1024) if b and b[3] else '-',
                              '%.0f' % (peak / 1024) if peak else '-')))
    for note in notes:
        print(note)
    sys.exit(1 if fails else 0)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--before':
        before_and_after(sys.argv[2])
    cases, notes, fails = read_rows(sys.stdin)

    print('first = the first call of a fresh process, its input in the page cache (whole-')
    print('process rows: the first run); cold = the same with the input\'s pages dropped')
    print('from the page cache first; warm = median (min-max) of the counted repetitions,')
    print('the sides of a case in turn, in the other order every other round.')
    print('speed = that side\'s time / ours, pair by pair (above 1: ours is faster);')
    print('floor = ours / the floor\'s time, pair by pair: how far ours is from the least')
    print('that the work takes (floor-pugixml: pugixml alone; floor-read: the file read;')
    print('floor-report: the report path alone, without activation).')
    print('peak = peak resident memory of the first-call process (whole-process rows: the')
    print('largest run), MiB.')
    header = '%-34s %9s %-17s %9s %9s  %-30s %-22s %7s %7s' % (
        'case', 'size', 'side', 'first', 'cold', 'warm', 'speed | floor', 'peak', 'peak/sz')
    print(header)
    figures = {}
    for name, case in cases.items():
        size = case['size']
        per_call = re.search(r'calls|CreateObject|^threads ', name) is not None
        figures[name] = figures_of(case)
        for i, (side, first, cold, peak, times) in enumerate(case['sides']):
            warm = spread(times, human_time)
            if per_call and times:
                warm += ' %.0f/s' % (1 / statistics.median(times))
            f = figures[name][side]
            if i == 0:
                compared = ''
            elif side.startswith('floor'):
                compared = 'floor ' + spread(f['ratio'], lambda v: '%.2f' % v)
            else:
                compared = spread(f['speed'], lambda v: '%.2f' % v)
            print('%-34s %9s %-17s %9s %9s  %-30s %-22s %7s %7s' % (
                name if i == 0 else '', human_size(size) if i == 0 else '', side,
                human_time(first), human_time(cold), warm, compared,
                '%.1f' % (peak / 1024) if peak else '-',
                '%.2fx' % (peak * 1024 / size) if peak and size >= 1 << 20 and not per_call
                else '-'))
    if notes:
        print()
        for note in notes:
            print(note)

    print()
    print('goals (median figures):')
    for pattern, ref, figure, op, bound in GOALS:
        for name, case in cases.items():
            if not re.search(pattern, name):
                continue
            side = ref or case['sides'][0][0]
            value = median_or_value(figures[name].get(side, {}).get(figure))
            if value is None:
                continue
            ok = value >= bound if op == '>=' else value <= bound
            # The distance: the factor by which the figure is short of the
            # goal, or the room it leaves.
            factor = (bound / value if op == '>=' else value / bound) if value else float('inf')
            distance = '%.2fx short' % factor if not ok else '%.2fx to spare' % (1 / factor)
            print('  %-8s %-34s %-12s %-20s %.2f %s %-5g %s' % (
                'holds' if ok else 'MISSES', name, figure, 'vs ' + ref if ref else '', value, op,
                bound, distance))
    if fails:
        print()
        for fail in fails:
            print('FAILED: ' + fail)
        sys.exit(1)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Whole processes, in turn (A B C A B C ...), each run under /usr/bin/time for
its peak resident memory, its wall time measured around it. Every run's output is checked against what
Python reads from the same input; a difference prints a "fail" line and exits 1.

Usage: process_bench.py BIN INPUTS REPS REPS_LARGE REPS_HUGE SIZE...
  (repetitions of files below 10 MiB, of 10 MiB and more, of 100 MiB and more)
  manifest rows: travinutil manifest FILE against plistlib (load, top-level
                 strings as JSON) and, below 20 MiB, plistutil (converting to
                 the other form), on the dict and array inputs of each SIZE,
                 XML and binary;
  SHA1 rows:     travinutil call TravinUtility.Crypto SHA1 @FILE against
                 openssl dgst -sha1 FILE, on printable ASCII files of 1 and
                 128 MiB.
Row lines as BenchSupport.h describes, with the wall seconds of each run; the
peak is the largest of the runs.
"""

import hashlib
import json
import os
import plistlib
import random
import subprocess
import sys
import time

PLISTLIB = r'''
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    top = plistlib.load(f)
json.dump({k: v for k, v in top.items() if isinstance(v, str)}, sys.stdout, ensure_ascii=False)
'''


def run(command, out_path):
    """Runs command with standard output into out_path: (wall seconds, peak KiB).
    The peak comes from /usr/bin/time, a small parent: a child of this
    process would count the pages it shares with it at the fork."""
    peak_path = out_path + '.peak'
    with open(out_path, 'wb') as out:
        start = time.perf_counter()
        proc = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', peak_path] + command,
                              stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    if proc.returncode != 0:
        err = proc.stderr.decode(errors='replace').strip()
        raise RuntimeError('%s exited %d: %s' % (command[0], proc.returncode, err[:200]))
    with open(peak_path) as f:
        return wall, int(f.read().split()[-1])


def fail(case, why):
    print('fail\t%s\t%s' % (case, why), flush=True)
    sys.exit(1)


def compare(case, sides, reps, tmp):
    """sides: (name, command, check(out_path) -> None or why). First side is ours."""
    reps = reps(SIZE['current'])
    out = os.path.join(tmp, 'out')
    cold, peak, times = {}, {}, {name: [] for name, _, _ in sides}
    for rep in range(-1, reps):
        for name, command, check in sides:
            try:
                wall, kib = run(command, out)
            except RuntimeError as e:
                fail(case, '%s: %s' % (name, e))
            why = check(out)
            if why:
                fail(case, '%s: %s' % (name, why))
            peak[name] = max(peak.get(name, 0), kib)
            if rep < 0:
                cold[name] = wall
            else:
                times[name].append(wall)
    for name, _, _ in sides:
        print('row\t%s\t%d\t%s\t%.9f\t%d\t%s' % (case, size_of(sides), name, cold[name],
              peak[name], ','.join('%.9f' % t for t in times[name])), flush=True)


SIZE = {}
# plistutil takes about a minute for one 100 MiB XML dict here: larger files
# go without it.
PLISTUTIL_LIMIT = 20 << 20


def size_of(sides):
    return SIZE['current']


def manifest_rows(travinutil, inputs, reps, sizes, tmp):
    for size in sizes:
        for variant in ('dict', 'array'):
            for form in ('xml', 'bplist'):
                path = os.path.join(inputs, '%s-%s.%s' % (variant, size, form))
                with open(path, 'rb') as f:
                    top = plistlib.load(f)
                expected = {k: v for k, v in top.items() if isinstance(v, str)}
                del top
                SIZE['current'] = os.path.getsize(path)

                def report(out):
                    with open(out, 'rb') as f:
                        got = json.load(f).get('properties')
                    if got != expected:
                        return 'the report differs from the file\'s top-level strings'

                def converted(out):
                    with open(out, 'rb') as f:
                        back = plistlib.load(f)
                    if {k: v for k, v in back.items() if isinstance(v, str)} != expected:
                        return 'the converted file differs from the file\'s top-level strings'

                def strings(out):
                    with open(out, 'rb') as f:
                        if json.load(f) != expected:
                            return 'plistlib read other strings'

                other = 'bin' if form == 'xml' else 'xml'
                sides = [('ours', [travinutil, 'manifest', path], report),
                         ('plistlib', [sys.executable, '-c', PLISTLIB, path], strings)]
                if SIZE['current'] < PLISTUTIL_LIMIT:
                    sides.append(('plistutil', ['plistutil', '-f', other, '-i', path], converted))
                compare('process manifest %s %s %s' % (form, variant, size), sides, reps, tmp)


def sha1_rows(travinutil, reps, tmp):
    rng = random.Random(12345)
    for mib in (1, 128):
        path = os.path.join(tmp, 'text-%dM' % mib)
        if not os.path.exists(path):
            block = bytes(rng.randrange(0x20, 0x7f) for _ in range(1 << 20))
            with open(path, 'wb') as f:
                for i in range(mib):
                    f.write(block[i % 251:] + block[:i % 251])
        with open(path, 'rb') as f:
            expected = hashlib.sha1(f.read()).hexdigest()
        SIZE['current'] = os.path.getsize(path)

        def digest(out):
            with open(out, 'rb') as f:
                words = f.read().decode().split()
            if not words or words[-1].lower() != expected:
                return 'digest %r, expected %s' % (words[-1:], expected)

        compare('process SHA1 @FILE %dM' % mib, [
            ('ours', [travinutil, 'call', 'TravinUtility.Crypto', 'SHA1', '@' + path], digest),
            ('openssl', ['openssl', 'dgst', '-sha1', path], digest),
        ], reps, tmp)
        if mib > 1:
            os.remove(path)


def main():
    bin_dir, inputs, sizes = sys.argv[1], sys.argv[2], sys.argv[6:]
    counts = [int(n) for n in sys.argv[3:6]]
    reps = lambda size: counts[2] if size >= 100 << 20 else counts[1] if size >= 10 << 20 else counts[0]
    tmp = os.path.join(inputs, 'process')
    os.makedirs(tmp, exist_ok=True)
    travinutil = os.path.join(bin_dir, 'travinutil')
    manifest_rows(travinutil, inputs, reps, sizes, tmp)
    sha1_rows(travinutil, reps, tmp)


if __name__ == '__main__':
    main()

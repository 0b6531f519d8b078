#!/usr/bin/env python3
"""Whole processes, each run under /usr/bin/time for its peak resident memory,
its wall time measured around it. The sides of a case run in turn, in the
other order every other round (A B C, C B A, A B C ...). Each side first runs
once after the input's pages were dropped from the page cache (cold), then
once with them cached (first, not counted), then REPS counted times. Every
run's output is checked; a difference prints a "fail" line and exits 1.

Usage: process_bench.py BIN INPUTS REPS SIZE...
  manifest rows: travinutil manifest FILE against its floor and, below 20 MiB,
                 plistlib (load, top-level strings found) and plistutil
                 (converting to the other form), on the dict and array inputs
                 of each SIZE, XML and binary. The floor of an XML file is a
                 process that reads it, parses it in place with pugixml and
                 writes the report; of a binary file one that reads it and
                 writes the finished report (travin_manifest_floor).
  decrypt rows:  travinutil decrypt FILE of the S/MIME messages of 64 MiB
                 and 96 MiB of printable text (91 MB and 136 MB) against the
                 COM route (travinutil call TravinUtility.Crypto Decrypt
                 @FILE, whose UTF-16 argument alone is twice the message) and
                 openssl smime -decrypt with the same key.
  SHA1 rows:     travinutil call TravinUtility.Crypto SHA1 @FILE against
                 openssl dgst -sha1 FILE, on printable ASCII files of 1 KiB
                 (the first call of a process is what it costs), 1 MiB and
                 128 MiB.
Row lines as BenchSupport.h describes, with the wall seconds of each run; the
peak is the largest of all runs (inputs of 1 MiB and more only).
"""

import hashlib
import os
import plistlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_inputs import report_text  # noqa: E402

# What the report names: the file loaded and its top-level strings found.
PLISTLIB = r'''
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    top = plistlib.load(f)
strings = [(k, v) for k, v in top.items() if isinstance(v, str)]
print(len(strings), sum(len(k) + len(v) for k, v in strings))
'''

# plistutil takes about a minute for one 100 MiB XML dict here, plistlib
# 6 to 16 s for a 100 MiB dict: larger files go without them.
REFERENCE_LIMIT = 20 << 20


def drop_from_page_cache(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


# Below this input size a run is short enough that a process around it would
# show in the ratios: it runs as our own child, and its peak is not taken.
PEAK_FROM = 1 << 20


def run(command, out_path, size):
    """Runs command with standard output into out_path: (wall seconds, peak KiB
    or None). The peak comes from /usr/bin/time, a small parent: a child of
    this process would count the pages it shares with it at the fork."""
    peak_path = out_path + '.peak'
    wrapper = ['/usr/bin/time', '-f', '%M', '-o', peak_path] if size >= PEAK_FROM else []
    with open(out_path, 'wb') as out:
        start = time.perf_counter()
        proc = subprocess.run(wrapper + command, stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    if proc.returncode != 0:
        err = proc.stderr.decode(errors='replace').strip()
        raise RuntimeError('%s exited %d: %s' % (command[0], proc.returncode, err[:200]))
    if not wrapper:
        return wall, None
    with open(peak_path) as f:
        return wall, int(f.read().split()[-1])


def fail(case, why):
    print('fail\t%s\t%s' % (case, why), flush=True)
    sys.exit(1)


def compare(case, size, inputs, sides, reps, tmp):
    """sides: (name, command, check(out_path) -> None or why). First side is ours."""
    out = os.path.join(tmp, 'out')
    first, cold, peak, times = {}, {}, {}, {name: [] for name, _, _ in sides}

    def once(name, command, check):
        try:
            wall, kib = run(command, out, size)
        except RuntimeError as e:
            fail(case, '%s: %s' % (name, e))
        why = check(out)
        if why:
            fail(case, '%s: %s' % (name, why))
        if kib is not None:
            peak[name] = max(peak.get(name, 0), kib)
        return wall

    for name, command, check in sides:
        for path in inputs:
            drop_from_page_cache(path)
        cold[name] = once(name, command, check)
        first[name] = once(name, command, check)
    # The long-tail goals look at nine runs of the largest inputs.
    if size >= 100 << 20:
        reps = max(reps, 8)
    for rep in range(reps):
        for name, command, check in (sides if rep % 2 == 0 else sides[::-1]):
            times[name].append(once(name, command, check))
    os.remove(out)
    for name, _, _ in sides:
        print('row\t%s\t%d\t%s\t%.9f\t%.9f\t%s\t%s' % (
            case, size, name, first[name], cold[name], peak.get(name, '-'),
            ','.join('%.9f' % t for t in times[name])), flush=True)


def manifest_rows(bin_dir, inputs, reps, sizes, tmp):
    travinutil = os.path.join(bin_dir, 'travinutil')
    floor = os.path.join(bin_dir, 'travin_manifest_floor')
    for size in sizes:
        for variant in ('dict', 'array'):
            for form in ('xml', 'bplist'):
                path = os.path.join(inputs, '%s-%s.%s' % (variant, size, form))
                with open(path, 'rb') as f:
                    top = plistlib.load(f)
                strings = {k: v for k, v in top.items() if isinstance(v, str)}
                del top
                expected = (report_text(strings) + '\n').encode('utf-8')
                report_path = os.path.join(tmp, 'expected-report')
                with open(report_path, 'wb') as f:
                    f.write(expected)
                counted = '%d %d' % (len(strings), sum(len(k) + len(v) for k, v in strings.items()))
                file_size = os.path.getsize(path)

                def report(out):
                    with open(out, 'rb') as f:
                        if f.read() != expected:
                            return 'the report differs from the one of Python\'s reading'

                def converted(out):
                    with open(out, 'rb') as f:
                        back = plistlib.load(f)
                    if {k: v for k, v in back.items() if isinstance(v, str)} != strings:
                        return 'the converted file differs from the file\'s top-level strings'

                def found(out):
                    with open(out, 'rb') as f:
                        if f.read().decode().strip() != counted:
                            return 'plistlib found other strings'

                sides = [('ours', [travinutil, 'manifest', path], report)]
                if form == 'xml':
                    sides.append(('floor-pugixml', [floor, 'pugixml', path], report))
                else:
                    sides.append(('floor-read', [floor, 'read', path, report_path], report))
                if file_size < REFERENCE_LIMIT:
                    other = 'bin' if form == 'xml' else 'xml'
                    sides.append(('plistlib', [sys.executable, '-c', PLISTLIB, path], found))
                    sides.append(('plistutil', ['plistutil', '-f', other, '-i', path], converted))
                compare('process manifest %s %s %s' % (form, variant, size), file_size, [path],
                        sides, reps, tmp)
                os.remove(report_path)


def sha1_rows(bin_dir, inputs, reps, tmp):
    travinutil = os.path.join(bin_dir, 'travinutil')
    rng = random.Random(12345)
    block = bytes(rng.randrange(0x20, 0x7f) for _ in range(1 << 20))
    for label, kib in (('1K', 1), ('1M', 1024), ('128M', 128 << 10)):
        path = os.path.join(inputs, 'text-' + label)
        with open(path, 'wb') as f:
            if kib < 1024:
                f.write(block[:kib << 10])
            for i in range(kib >> 10):
                f.write(block[i % 251:] + block[:i % 251])
        with open(path, 'rb') as f:
            expected = hashlib.sha1(f.read()).hexdigest()

        def digest(out):
            with open(out, 'rb') as f:
                words = f.read().decode().split()
            if not words or words[-1].lower() != expected:
                return 'digest %r, expected %s' % (words[-1:], expected)

        compare('process SHA1 @FILE ' + label, os.path.getsize(path), [path], [
            ('ours', [travinutil, 'call', 'TravinUtility.Crypto', 'SHA1', '@' + path], digest),
            ('openssl', ['openssl', 'dgst', '-sha1', path], digest),
        ], reps, tmp)
        os.remove(path)


def decrypt_rows(bin_dir, inputs, reps, tmp):
    travinutil = os.path.join(bin_dir, 'travinutil')
    folder = os.path.join(inputs, 'decrypt')
    os.makedirs(folder, exist_ok=True)
    key, cert, phrase = (os.path.join(folder, n) for n in ('key.pem', 'cert.pem', 'pass.txt'))
    with open(os.open(phrase, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
        f.write('%032x' % random.Random(7).getrandbits(128))
    control = 'HKLM\\SOFTWARE\\Vantrel\\QuellonClient\\EncryptionControl'
    for name, value in (('PrivateKeyPath', key), ('CertificatePath', cert),
                        ('KeyPassPhraseFile', phrase)):
        subprocess.run([travinutil, 'reg', 'add', control, '/v', name, '/d', value, '/f'],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run([travinutil, 'keygen', '--force'], check=True, stdout=subprocess.DEVNULL)
    rng = random.Random(12345)
    block = bytes(rng.randrange(0x20, 0x7f) for _ in range(1 << 20))
    for mib in (64, 96):
        plain = os.path.join(folder, 'plain')
        with open(plain, 'wb') as f:
            for i in range(mib):
                f.write(block[i:] + block[:i])
        message = os.path.join(folder, 'message')
        with open(message, 'wb') as f:
            subprocess.run([travinutil, 'encrypt', '--cert', cert, '@' + plain], check=True,
                           stdout=f)
        with open(plain, 'rb') as f:
            expected = f.read()
        os.remove(plain)

        def same(out):
            with open(out, 'rb') as f:
                got = f.read()
            if got != expected and got != expected + b'\n':
                return 'the plain text differs'

        compare('process decrypt %dM' % mib, os.path.getsize(message), [message], [
            ('ours', [travinutil, 'decrypt', message], same),
            ('call', [travinutil, 'call', 'TravinUtility.Crypto', 'Decrypt', '@' + message], same),
            ('openssl', ['openssl', 'smime', '-decrypt', '-binary', '-in', message, '-inkey', key,
                         '-passin', 'file:' + phrase], same),
        ], reps, tmp)
        del expected
    shutil.rmtree(folder)


def main():
    bin_dir, inputs, reps, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    # The outputs go to memory where there is a tmpfs: written to a disk, the
    # write-back of one run's output would land in the next runs.
    shm = '/dev/shm'
    in_memory = os.path.isdir(shm) and os.access(shm, os.W_OK)
    tmp = tempfile.mkdtemp(prefix='travin-bench-', dir=shm) if in_memory else \
        os.path.join(inputs, 'process')
    os.makedirs(tmp, exist_ok=True)
    try:
        rows(bin_dir, inputs, reps, sizes, tmp)
    finally:
        if in_memory:
            shutil.rmtree(tmp, ignore_errors=True)


def rows(bin_dir, inputs, reps, sizes, tmp):
    print('note\tprocess rows: plistlib and plistutil on files below %d MiB only' %
          (REFERENCE_LIMIT >> 20), flush=True)
    manifest_rows(bin_dir, inputs, reps, sizes, tmp)
    sha1_rows(bin_dir, inputs, reps, tmp)
    decrypt_rows(bin_dir, inputs, reps, tmp)


if __name__ == '__main__':
    main()

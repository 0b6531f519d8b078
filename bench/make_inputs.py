#!/usr/bin/env python3
"""Writes the benchmark inputs into OUTDIR with Python's plistlib:

  dict-SIZE.xml / dict-SIZE.bplist    an Info.plist scaled up with many keys
                                      holding long strings
  array-SIZE.xml / array-SIZE.bplist  an Info.plist whose "Items" is one large
                                      array of path strings

SIZE is 1K, 4K, 100K, 10M or 100M (default all but 4K); each file is about
that size in its own form.
Usage: make_inputs.py OUTDIR [SIZE...]
       make_inputs.py --report FILE   prints the manifest report of FILE as
                                      GetManifestInfo gives it, from plistlib
"""

import os
import plistlib
import sys

SIZES = {'1K': 1 << 10, '4K': 4 << 10, '100K': 100 << 10, '10M': 10 << 20, '100M': 100 << 20}

BASE = {
    'CFBundleDevelopmentRegion': 'en',
    'CFBundleDisplayName': 'Demo',
    'CFBundleExecutable': 'Demo',
    'CFBundleIdentifier': 'com.example.demo',
    'CFBundleInfoDictionaryVersion': '6.0',
    'CFBundleName': 'Demo',
    'CFBundlePackageType': 'APPL',
    'CFBundleShortVersionString': '2.4.1',
    'CFBundleVersion': '241',
    'LSRequiresIPhoneOS': True,
    'MinimumOSVersion': '13.0',
    'UIDeviceFamily': [1, 2],
    'UIRequiredDeviceCapabilities': ['arm64'],
}

WORDS = ('Allows the application to use the camera for scanning codes and labels, '
         'reading documents and recording short video notes that stay on the device.')


def dict_variant(n):
    top = dict(BASE)
    for i in range(n):
        top['NSUsageDescription%07d' % i] = '%d %s' % (i, WORDS[: 120 + i % 60])
    return top


def array_variant(n):
    top = dict(BASE)
    top['Items'] = ['/Applications/Demo.app/Frameworks/Module%07d.framework/Resources/'
                    'Localized/%s.lproj' % (i, 'en' if i % 2 else 'de') for i in range(n)]
    return top


def fitted(make, form, target):
    """The value of about target bytes in the given form."""
    n = 1
    while True:
        data = plistlib.dumps(make(n), fmt=form, sort_keys=True)
        if len(data) >= target or n >= 1 << 24:
            return data
        per = max(1.0, (len(data) - len(plistlib.dumps(make(0), fmt=form))) / n)
        base = len(data) - per * n
        n = max(n + 1, int((target - base) / per) + 1)


def escaped(text):
    """JSON string content as the report writes it: quotation mark, reverse
    solidus and the bytes below 0x20 escaped, everything else as it is."""
    short = {'"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n',
             '\f': '\\f', '\r': '\\r'}
    return ''.join(short.get(c) or ('\\u%04x' % ord(c) if ord(c) < 0x20 else c) for c in text)


def report_text(top):
    """The report of the top-level dictionary top."""
    lines = ['\n\t\t"%s":"%s"' % (escaped(k), escaped(v))
             for k, v in sorted(top.items(), key=lambda kv: kv[0].encode('utf-8'))
             if isinstance(v, str)]
    return '{\n\t"properties":\n\t{' + ','.join(lines) + '\n\t}\n}'


def main():
    if sys.argv[1] == '--report':
        with open(sys.argv[2], 'rb') as f:
            sys.stdout.buffer.write(report_text(plistlib.load(f)).encode('utf-8'))
        return
    out = sys.argv[1]
    sizes = sys.argv[2:] or [s for s in SIZES if s != '4K']
    os.makedirs(out, exist_ok=True)
    for size in sizes:
        for name, make in (('dict', dict_variant), ('array', array_variant)):
            for suffix, form in (('xml', plistlib.FMT_XML), ('bplist', plistlib.FMT_BINARY)):
                path = os.path.join(out, '%s-%s.%s' % (name, size, suffix))
                if not os.path.exists(path):
                    with open(path, 'wb') as f:
                        f.write(fitted(make, form, SIZES[size]))


if __name__ == '__main__':
    main()

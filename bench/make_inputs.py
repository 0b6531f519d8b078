#!/usr/bin/env python3
"""Writes the benchmark inputs into OUTDIR with Python's plistlib:

  dict-SIZE.xml / dict-SIZE.bplist    an Info.plist scaled up with many keys
                                      holding long strings
  array-SIZE.xml / array-SIZE.bplist  an Info.plist whose "Items" is one large
                                      array of path strings

SIZE is 1K, 4K, 100K, 10M or 100M (default all but 4K); each file is about
that size in its own form.
Usage: make_inputs.py OUTDIR [SIZE...]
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


def main():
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

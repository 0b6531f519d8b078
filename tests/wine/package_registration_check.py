#!/usr/bin/env python3
"""The packages' registry entries against the registrar's.

Registers the module with `travinutil register` into a store of its own,
lists the entries that packaging/windows/registry_wxs.py makes for the
package from the same scripts and type library description, and fails when
the two differ in a key, a value name or its data, or when a key of its own
that the package creates is not one the registrar made.

  package_registration_check.py TRAVINUTIL MODULE GENERATOR IDL APPID-SOURCE WORKDIR SCRIPT...
"""

import os
import re
import shutil
import subprocess
import sys

PREFIX = "hkey_local_machine\\software\\classes\\"


def unescape(text):
    return re.sub(r"\\(.)", lambda m: m[1], text)


def store_entries(path):
    """(values, keys) of the store's HKLM\\Software\\Classes, keys in lower case."""
    values, keys, current = set(), set(), None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            m = re.match(r"^\[(.*)\]$", line)
            if m:
                key = m[1].lower()
                current = key[len(PREFIX):] if key.startswith(PREFIX) else None
                if current:
                    keys.add(current)
                continue
            m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")="((?:[^"\\]|\\.)*)"$', line)
            if current and m:
                name = "" if m[1] == "@" else unescape(m[2])
                values.add((current, name.lower(), unescape(m[3])))
            elif current and line.strip():
                values.add((current, "?", line))  # a value type the package never writes
    return values, keys


def main(argv):
    if len(argv) < 7:
        print(__doc__, file=sys.stderr)
        return 2
    travinutil, module, generator, idl, appid_source, work = argv[:6]
    # CTest hands a list of scripts over as one argument, separated by ';'.
    scripts = [p for arg in argv[6:] for p in arg.split(";") if p]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    store = os.path.join(work, "store.reg")
    env = dict(os.environ, TRAVINUTILITY_REGISTRY=store)
    subprocess.run([travinutil, "register", module], env=env, check=True, stdout=subprocess.DEVNULL)
    registrar, registrar_keys = store_entries(store)

    listing = subprocess.run(
        [sys.executable, generator, "--list", "--view", "32", "--module", module,
         "--folder", os.path.dirname(module), "--appid-from", appid_source, "--idl", idl] + scripts,
        check=True, capture_output=True, text=True).stdout
    package, package_keys = set(), set()
    for line in listing.splitlines():
        parts = line.split("|")
        if len(parts) == 2:
            package_keys.add(parts[0].lower())
        else:
            package.add((parts[0].lower(), parts[1].lower(), parts[2]))

    ok = True
    for what, entries in (("only the registrar writes", registrar - package),
                          ("only the package writes", package - registrar)):
        for key, name, data in sorted(entries):
            print(f"{what}: {key} [{name or '@'}] = {data}")
            ok = False
    for key in sorted(package_keys - registrar_keys):
        print(f"only the package creates the key {key}")
        ok = False
    if not package:
        print("the package lists no entries")
        ok = False
    print("the package's entries are the registrar's" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

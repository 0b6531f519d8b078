#!/usr/bin/env python3
"""What a Wine prefix's registry holds of TravinUtility, one line per value.

  wine-registry-ours.py classes PREFIX   the COM registration of both views
                                         (Software\\Classes, its Wow6432Node)
  wine-registry-ours.py all PREFIX       every key, anywhere in the machine's
                                         and the user's registry, whose path or
                                         values name TravinUtility, Vantrel or
                                         one of our GUIDs

Each line is `FILE|KEY|NAME|DATA` (KEY in lower case, as the registry
compares it; NAME `@` for the default value; a key without values has an
empty NAME and DATA). Wine writes the registry files when its server stops:
run `wineserver -w` first.
"""

import re
import sys

GUIDS = [
    "C5A43980-AD5F-44BE-9C2B-B21B2848C660",  # Crypto
    "ABA7CE1F-5345-478F-8A17-0F3E61439B62",  # IPA
    "ADE290FC-FE5F-4223-9E07-4D10577B4E75",  # AppID
    "FEC3BB64-E101-4639-9C7F-954D25C8D0F2",  # type library
    "6C5A72F5-8E43-4583-890D-366F5447B10B",  # ICrypto
    "3809F63F-BAC1-4A2E-99F4-8C225D72EF27",  # IIPA
]
WORDS = ["travinutility", "vantrel"] + [g.lower() for g in GUIDS]
CLASSES = re.compile(
    r"^software\\classes\\(wow6432node\\)?"
    r"(travinutility\.|appid\\travinutility\.dll|appid\\\{ade290fc|clsid\\\{(c5a43980|aba7ce1f)"
    r"|interface\\\{(6c5a72f5|3809f63f)|typelib\\\{fec3bb64)"
)


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(m[1], m[1]), text)


def read(path):
    """{key: [(name, data), ...]} of a Wine registry file (keys in lower case)."""
    keys, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        while line.endswith("\\") and i < len(lines):  # hex data go on over lines
            line = line[:-1] + lines[i].strip()
            i += 1
        if line.startswith("["):
            m = re.match(r"^\[(.*)\](?: \d+)?$", line)
            current = unescape(m[1]).lower() if m else None
            if current is not None:
                keys.setdefault(current, [])
        elif current is not None and (line.startswith('"') or line.startswith("@")):
            m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
            if not m:
                continue
            name = "@" if m[1] == "@" else unescape(m[2])
            data = m[3]
            if data.startswith('"') and data.endswith('"'):
                data = unescape(data[1:-1])
            keys[current].append((name, data))
    return keys


def main(argv):
    if len(argv) != 2 or argv[0] not in ("classes", "all"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, prefix = argv
    files = ["system.reg"] if mode == "classes" else ["system.reg", "user.reg"]
    out = []
    for name in files:
        for key, values in read(f"{prefix}/{name}").items():
            if mode == "classes":
                if not CLASSES.match(key):
                    continue
            elif not any(w in key for w in WORDS) and not any(
                w in (n + "=" + d).lower() for n, d in values for w in WORDS
            ):
                continue
            if not values:
                out.append(f"{name}|{key}||")
            for n, d in values:
                out.append(f"{name}|{key}|{n}|{d}")
    sys.stdout.write("".join(line + "\n" for line in sorted(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

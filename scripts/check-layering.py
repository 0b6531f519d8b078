#!/usr/bin/env python3
"""Checks that every #include of the tree goes downward.

The allowed graph is the table under "## Layering" in CONTRIBUTING.md: each
row names a folder (or several, or `tests/*/` for each folder of tests/ on its
own) and the folders it may include from; a folder may also include what those
include. A file belongs to the longest folder of the table that holds it. An
include is resolved as the compiler would find it in the tree: beside the file
first, else the one file of the tree whose path ends with the name. Includes
that name no file of the tree (system and generated headers) are not checked.
It also checks that tests/CMakeLists.txt adds every folder of tests/.

Usage: check-layering.py [REPOSITORY]   Exit status 1 lists each upward include.
"""
import os
import re
import subprocess
import sys

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc|rc|idl)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
CELL_FOLDER = re.compile(r"`([^`]+/)`")


def read_table(path):
    """The rows of the layering table: [(folders, allowed folders)]."""
    rows = []
    inside = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == "## Layering"
                continue
            if not inside or not line.startswith("|"):
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 2:
                continue
            folders = CELL_FOLDER.findall(cells[0])
            if folders:
                rows.append((folders, CELL_FOLDER.findall(cells[1])))
    return rows


def tree_files(root):
    """The files of the tree: git's list, else every file outside build/."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, text=True,
                             check=True).stdout
        return out.split()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            for name in names:
                files.append(os.path.relpath(os.path.join(folder, name), root))
        return files


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    rows = read_table(os.path.join(root, "CONTRIBUTING.md"))
    if not rows:
        print("CONTRIBUTING.md has no layering table")
        return 1
    files = tree_files(root)
    files = sorted(f for f in files if os.path.exists(os.path.join(root, f)))

    # Folders of the table; `x/*/` stands for each folder directly below x/.
    allowed = {}
    for folders, below in rows:
        for folder in folders:
            if folder.endswith("/*/"):
                parent = folder[:-2]
                subs = sorted({f[len(parent):].split("/")[0] + "/" for f in files
                               if f.startswith(parent) and "/" in f[len(parent):]})
                for sub in subs:
                    allowed.setdefault(parent + sub, set()).update(below)
            else:
                allowed.setdefault(folder, set()).update(below)
    problems = []
    for folder, below in allowed.items():
        for b in below:
            if b not in allowed and not b.endswith("/*/"):
                problems.append("table: %s may include %s, which has no row" % (folder, b))

    def closure(folder, seen):
        if folder in seen:
            return seen
        seen.add(folder)
        for b in allowed.get(folder, ()):
            closure(b, seen)
        return seen

    reach = {folder: closure(folder, set()) for folder in allowed}
    for folder in allowed:
        for other in reach[folder] - {folder}:
            if folder in reach[other]:
                problems.append("table: %s and %s include each other" % (folder, other))
                break

    def owner(path):
        best = None
        for folder in allowed:
            if path.startswith(folder) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    by_suffix = {}
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)

    for f in files:
        if not SOURCE.search(f):
            continue
        source_folder = owner(f)
        if source_folder is None:
            if f.count("/") > 0:
                problems.append("%s: its folder has no row in the layering table" % f)
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            names = INCLUDE.findall(text.read())
        for name in names:
            local = os.path.normpath(os.path.join(os.path.dirname(f), name))
            if local in files:
                target = local
            else:
                candidates = by_suffix.get(name, [])
                if not candidates:
                    continue
                if len(candidates) > 1:
                    problems.append("%s: \"%s\" could be any of %s" %
                                    (f, name, ", ".join(candidates)))
                    continue
                target = candidates[0]
            target_folder = owner(target)
            if target_folder is None or target_folder in reach[source_folder]:
                continue
            problems.append("%s includes %s: %s may not include from %s" %
                            (f, target, source_folder, target_folder))
    # Each folder of tests/ with a CMakeLists.txt is named in tests/CMakeLists.txt.
    areas = os.path.join(root, "tests", "CMakeLists.txt")
    if os.path.exists(areas):
        with open(areas, encoding="utf-8") as text:
            words = set(re.findall(r"[A-Za-z0-9_]+", text.read()))
        for f in files:
            parts = f.split("/")
            if len(parts) == 3 and parts[0] == "tests" and parts[2] == "CMakeLists.txt" \
                    and parts[1] not in words:
                problems.append("tests/%s/ is not added by tests/CMakeLists.txt" % parts[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The COM registration of TravinUtility.dll as a WiX fragment for wixl.

Reads what the module's own registration reads: the registration scripts
(.rgs, the module's REGISTRY resources) with the %MODULE% and %APPID%
replacements, and the type library's description (.idl, the TYPELIB
resource), and writes the keys that regsvr32 writes for one build as one
component of registry values in that build's view:

  registry_wxs.py --view 64 --file TravinUtility64 --directory INSTALLDIR64 \
      --folder '[ProgramFiles64Folder]TravinUtility' --appid-from TravinUtility.cpp \
      --idl TravinUtility.idl --output Registry64.wxs AppID.rgs Crypto.rgs IPA.rgs

`--list` prints the entries (one `key|name|value` line each, with the
module's path for %MODULE%) instead of the fragment, for comparing them with
what a registration wrote.
"""

import argparse
import re
import sys
import uuid
from xml.sax.saxutils import quoteattr

# The proxy of dual and oleautomation interfaces (PSOAInterface).
DISPATCH_PROXY_STUB = "{00020424-0000-0000-C000-000000000046}"
# Component GUIDs are derived from this, so that they stay from release to release.
GUID_NAMESPACE = uuid.UUID("9a4b7f0e-3c1d-4e59-8d6a-2f1b0c7e5a31")


class RgsError(Exception):
    pass


def tokens(text, path):
    """The tokens of a registration script: braces, '=', quoted and bare words."""
    i, n, line = 0, len(text), 1
    while i < n:
        ch = text[i]
        if ch == "\n":
            line += 1
            i += 1
        elif ch.isspace():
            i += 1
        elif ch == "{" and re.match(r"\{[0-9A-Fa-f-]{36}\}", text[i : i + 38]):
            # A bare GUID as a key name.
            yield text[i : i + 38], False, line
            i += 38
        elif ch in "{}=":
            yield ch, False, line
            i += 1
        elif ch == "'":
            j, out = i + 1, []
            while True:
                if j >= n:
                    raise RgsError(f"{path}:{line}: unterminated quoted text")
                if text[j] == "'":
                    if j + 1 < n and text[j + 1] == "'":
                        out.append("'")
                        j += 2
                        continue
                    break
                out.append(text[j])
                j += 1
            yield "".join(out), True, line
            i = j + 1
        else:
            j = i
            while j < n and not text[j].isspace() and text[j] not in "{}='":
                j += 1
            yield text[i:j], False, line
            i = j


class Parser:
    """Registration scripts: ROOT { [NoRemove|ForceRemove|Delete] name [= s 'v'] [{...}] }."""

    def __init__(self, text, path, replacements):
        self.toks = list(tokens(text, path))
        self.pos = 0
        self.path = path
        self.replacements = replacements
        self.entries = []  # (kind, key, name, type, value)

    def peek(self):
        return self.toks[self.pos] if self.pos < len(self.toks) else (None, False, 0)

    def take(self):
        tok = self.peek()
        if tok[0] is None:
            raise RgsError(f"{self.path}: unexpected end")
        self.pos += 1
        return tok

    def expect(self, what):
        tok = self.take()
        if tok[0] != what or tok[1]:
            raise RgsError(f"{self.path}:{tok[2]}: expected '{what}', found '{tok[0]}'")

    def replaced(self, text, line):
        def sub(m):
            name = m.group(1)
            if name == "":
                return "%"
            if name not in self.replacements:
                raise RgsError(f"{self.path}:{line}: no replacement for %{name}%")
            return self.replacements[name]

        return re.sub(r"%([A-Za-z_]*)%", sub, text)

    def value(self):
        kind, _, line = self.take()
        data, _, _ = self.take()
        if kind == "s":
            return "string", self.replaced(data, line)
        if kind == "d":
            return "integer", str(int(data, 0))
        raise RgsError(f"{self.path}:{line}: value type '{kind}' is not supported")

    def parse(self):
        while self.peek()[0] is not None:
            root, _, line = self.take()
            if root not in ("HKCR", "HKEY_CLASSES_ROOT"):
                raise RgsError(f"{self.path}:{line}: only HKCR scripts are supported")
            self.expect("{")
            self.body("")
        return self.entries

    def body(self, parent):
        while True:
            word, quoted, line = self.take()
            if word == "}" and not quoted:
                return
            flag = None
            if not quoted and word in ("NoRemove", "ForceRemove", "Delete"):
                flag = word
                word, quoted, line = self.take()
            if not quoted and word == "val":
                name, _, _ = self.take()
                self.expect("=")
                vtype, data = self.value()
                self.entries.append(("value", parent, self.replaced(name, line), vtype, data))
                continue
            key = self.replaced(word, line)
            path = f"{parent}\\{key}" if parent else key
            if flag == "Delete":
                raise RgsError(f"{self.path}:{line}: Delete is not supported")
            start = len(self.entries)
            if flag == "ForceRemove":
                self.entries.append(("remove", path, None, None, None))
            if self.peek()[0] == "=" and not self.peek()[1]:
                self.take()
                vtype, data = self.value()
                self.entries.append(("value", path, "", vtype, data))
            if self.peek()[0] == "{" and not self.peek()[1]:
                self.take()
                self.body(path)
            if len(self.entries) == start + (flag == "ForceRemove") and flag != "NoRemove":
                # A key of its own, without values: created, and removed at uninstall.
                if flag == "ForceRemove":
                    self.entries.pop()
                self.entries.append(("key", path, None, None, None))


def idl_library(text):
    """The library's GUID, version, locale and help text, and its automation interfaces."""
    attrs = r"\[(?P<attrs>[^\[\]]*)\]\s*"
    lib = re.search(attrs + r"library\s+(?P<name>\w+)", text)
    if not lib:
        raise RgsError("the .idl holds no library")

    def attr(block, name):
        m = re.search(name + r"\s*\(\s*([^)]*?)\s*\)", block)
        return m.group(1) if m else None

    version = attr(lib["attrs"], "version") or "1.0"
    major, _, minor = version.partition(".")
    library = {
        "libid": "{" + attr(lib["attrs"], "uuid").upper() + "}",
        "version": f"{int(major):x}.{int(minor or 0):x}",
        "lcid": f"{int(attr(lib['attrs'], 'lcid') or '0', 0):x}",
        "help": attr(lib["attrs"], "helpstring").strip('"'),
        "interfaces": [],
    }
    for m in re.finditer(attrs + r"interface\s+(?P<name>\w+)\s*:", text):
        words = re.findall(r"\b\w+\b", m["attrs"])
        if "dual" in words or "oleautomation" in words:
            library["interfaces"].append((m["name"], "{" + attr(m["attrs"], "uuid").upper() + "}"))
    return library


def typelib_entries(library, kind, module, folder):
    """The keys that RegisterTypeLib writes for the library and its interfaces."""
    base = f"TypeLib\\{library['libid']}\\{library['version']}"
    out = [
        ("value", base, "", "string", library["help"]),
        ("value", f"{base}\\{library['lcid']}\\{kind}", "", "string", module),
        ("value", f"{base}\\FLAGS", "", "string", "0"),
        ("value", f"{base}\\HELPDIR", "", "string", folder),
    ]
    for name, iid in library["interfaces"]:
        key = f"Interface\\{iid}"
        out += [
            ("value", key, "", "string", name),
            ("value", f"{key}\\ProxyStubClsid", "", "string", DISPATCH_PROXY_STUB),
            ("value", f"{key}\\ProxyStubClsid32", "", "string", DISPATCH_PROXY_STUB),
            ("value", f"{key}\\TypeLib", "", "string", library["libid"]),
            ("value", f"{key}\\TypeLib", "Version", "string", library["version"]),
        ]
    return out


def entries_of(scripts, idl, appid, module, folder, view):
    replacements = {"MODULE": module, "APPID": appid}
    out = []
    for path in scripts:
        with open(path, encoding="utf-8") as f:
            out += Parser(f.read(), path, replacements).parse()
    with open(idl, encoding="utf-8") as f:
        library = idl_library(f.read())
    out += typelib_entries(library, "win64" if view == "64" else "win32", module, folder)
    return out


def fragment(entries, view, directory, component):
    guid = uuid.uuid5(GUID_NAMESPACE, component)
    win64 = "yes" if view == "64" else "no"
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!-- Generated by packaging/windows/registry_wxs.py from the registration scripts",
        "     and the type library description; do not edit. -->",
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
        "  <Fragment>",
        f"    <DirectoryRef Id={quoteattr(directory)}>",
        f'      <Component Id={quoteattr(component)} Guid="{guid}" Win64="{win64}">',
    ]
    seen = set()
    key_path = False
    for n, (kind, key, name, vtype, value) in enumerate(entries):
        full = "Software\\Classes\\" + key
        ident = f"{component}.{n}"
        if kind == "value":
            if (key.lower(), name.lower()) in seen:
                continue
            seen.add((key.lower(), name.lower()))
            attrs = f"Id={quoteattr(ident)} Root=\"HKLM\" Key={quoteattr(full)}"
            if name:
                attrs += f" Name={quoteattr(name)}"
            attrs += f" Type=\"{vtype}\" Value={quoteattr(value)}"
            if not key_path:
                attrs += ' KeyPath="yes"'
                key_path = True
        else:
            # '*': the key is created and removed; '-': the key and all below
            # it are removed at uninstall (ForceRemove).
            mark = "-" if kind == "remove" else "*"
            attrs = f"Id={quoteattr(ident)} Root=\"HKLM\" Key={quoteattr(full)} Name=\"{mark}\" Type=\"string\" Value=\"\""
        lines.append(f"        <RegistryValue {attrs}/>")
    lines += ["      </Component>", "    </DirectoryRef>", "  </Fragment>", "</Wix>", ""]
    return "\n".join(lines)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--view", choices=["32", "64"], required=True)
    ap.add_argument("--file", help="Id of the module's File element (%%MODULE%% is [#FILE])")
    ap.add_argument("--module", help="with --list: the module's path for %%MODULE%%")
    ap.add_argument("--directory", help="Id of the module's Directory element")
    ap.add_argument("--folder", required=True, help="the module's folder, for HELPDIR")
    ap.add_argument("--appid", help="the AppID for %%APPID%%")
    ap.add_argument("--appid-from", help="a source file that declares the module's AppID "
                    "(DECLARE_REGISTRY_APPID_RESOURCEID)")
    ap.add_argument("--idl", required=True)
    ap.add_argument("--component", help="Id of the component (default Registry<view>)")
    ap.add_argument("--output", "-o")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("scripts", nargs="+")
    args = ap.parse_args(argv)
    module = args.module if args.list else f"[#{args.file}]"
    if args.appid_from:
        try:
            with open(args.appid_from, encoding="utf-8") as f:
                m = re.search(r'DECLARE_REGISTRY_APPID_RESOURCEID\(\s*\d+\s*,\s*"(\{[0-9A-Fa-f-]{36}\})"', f.read())
        except OSError as e:
            m = None
            print(f"registry_wxs: {e}", file=sys.stderr)
        if not m:
            print(f"registry_wxs: no AppID declared in {args.appid_from}", file=sys.stderr)
            return 1
        args.appid = m.group(1)
    if not args.appid:
        ap.error("--appid or --appid-from is needed")
    if not args.list and (not args.file or not args.directory):
        ap.error("--file and --directory are needed for a fragment")
    try:
        entries = entries_of(args.scripts, args.idl, args.appid, module, args.folder, args.view)
    except (RgsError, OSError, TypeError, AttributeError) as e:
        print(f"registry_wxs: {e}", file=sys.stderr)
        return 1
    if args.list:
        text = "".join(f"{k}|{n}|{v}\n" for kind, k, n, _, v in entries if kind == "value")
        text += "".join(f"{k}|\n" for kind, k, _, _, _ in entries if kind == "key")
    else:
        text = fragment(entries, args.view, args.directory, args.component or f"Registry{args.view}")
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

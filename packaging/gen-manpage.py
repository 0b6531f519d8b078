#!/usr/bin/env python3
"""Writes travinutil's manual page from its own help texts.

Usage: gen-manpage.py TRAVINUTIL VERSION DATE OUTPUT

The synopsis is what `travinutil --help` prints, each command's section what
`travinutil help COMMAND` (else `COMMAND --help`) prints, and EXIT STATUS the
table that ends both, so the page says what the program says. ENVIRONMENT
and FILES are below.
"""

import re
import subprocess
import sys

ENVIRONMENT = [
    ("TRAVINUTILITY_REGISTRY",
     "One registry store file for every hive (tests and the main job use it). "
     "Unset: the machine store and the user's store of FILES."),
    ("TRAVINUTILITY_MACHINE_REGISTRY",
     "The machine-wide store (HKEY_LOCAL_MACHINE) when TRAVINUTILITY_REGISTRY is unset; "
     "default /var/lib/travinutility/machine.reg."),
    ("TRAVINUTILITY_DEBUG_OUTPUT",
     "Where the component's debug lines go: unset, nowhere; stderr; or a file path "
     "that each line is appended to. --trace shows them on standard error as well."),
    ("VTL_LIBPATH",
     "The folder of the crypto library. Unset: the library is searched by its bare "
     "file name in the dynamic loader's places, then in each absolute folder of PATH."),
    ("PATH",
     "The first Crypto operation of a process appends ';' and the client folder "
     "(QuellonClientFolder), so that the crypto library is found there."),
    ("XDG_CONFIG_HOME, HOME",
     "Where the user's store is (see FILES)."),
]

FILES = [
    ("/var/lib/travinutility/machine.reg",
     "The machine-wide registry store (registrations made with sudo, the client "
     "settings under HKLM\\SOFTWARE\\Vantrel\\QuellonClient); written by root, read "
     "by every user; machine.reg.lock beside it. Purging the package deletes it."),
    ("~/.config/TravinUtility/registry.reg",
     "The user's store (HKEY_CURRENT_USER, what register --user writes); "
     "$XDG_CONFIG_HOME/TravinUtility/registry.reg when XDG_CONFIG_HOME is set."),
    ("/usr/lib/travinutility/",
     "The module TravinUtility.so, the platform layer and the crypto library "
     "(libVTLcrypto_1_0_0_1.dll, libVTLcrypto_1_0_0_4.dll)."),
    ("/usr/share/doc/travinutility/",
     "README.md, the guides in docs/, the changelog and a sample property list."),
]


def tagged(items):
    """(name, text) pairs as .TP paragraphs."""
    lines = []
    for name, text in items:
        lines += [".TP", "\\fB" + escape(name) + "\\fR", escape(text)]
    return lines


def escape(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def run(argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=60, check=False)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def roff(text):
    """Text lines as no-fill roff lines, nothing in them read as a request."""
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def command_help(travinutil, command):
    for argv in ([travinutil, "help", command], [travinutil, command, "--help"]):
        status, text = run(argv)
        if status in (0, 2) and text.strip() and "travinutil" in text:
            # The exit statuses, which end every help text, have their section.
            return re.split(r"^exit status", text, maxsplit=1, flags=re.MULTILINE | re.IGNORECASE)[0]
    sys.exit(f"gen-manpage: no help text for `travinutil {command}`")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    travinutil, version, date, output = sys.argv[1:]
    status, usage = run([travinutil, "--help"])
    if status not in (0, 2) or "travinutil" not in usage:
        sys.exit(f"gen-manpage: `travinutil --help` failed ({status}):\n{usage}")

    commands = []
    for match in re.finditer(r"^\s*travinutil\s+([a-z][a-z0-9-]*)", usage, re.MULTILINE):
        if match.group(1) not in commands:
            commands.append(match.group(1))
    if not commands:
        sys.exit("gen-manpage: `travinutil --help` names no commands")
    lines = usage.split("\n")
    first = next((i for i, l in enumerate(lines) if l.lower().startswith("exit status")), len(lines))
    status_lines = [l for l in lines[first:] if l.strip()]
    if not status_lines:
        sys.exit("gen-manpage: `travinutil --help` has no exit-status table")
    synopsis = "\n".join(l for l in lines[:first]
                         if l.strip() and not l.lower().startswith("usage"))

    page = [
        f'.TH TRAVINUTIL 1 "{date}" "TravinUtility {version}" "User Commands"',
        ".SH NAME",
        "travinutil \\- command\\-line host of the TravinUtility automation objects",
        ".SH SYNOPSIS",
        ".nf",
        roff(synopsis),
        ".fi",
        ".SH DESCRIPTION",
        "travinutil activates the objects TravinUtility.Crypto and TravinUtility.IPA",
        "through the registry by ProgID, as a script host does, and calls their",
        "methods by name; it reads and changes the registry store, registers the",
        "module, and gives commands for people over the methods.",
        ".SH COMMANDS",
    ]
    for command in commands:
        if command == "help":
            continue
        page += [f".SS {roff(command)}", ".nf", roff(command_help(travinutil, command)), ".fi"]
    page += [".SH EXIT STATUS", ".nf", roff("\n".join(status_lines[1:])), ".fi"]
    page += [".SH ENVIRONMENT"] + tagged(ENVIRONMENT)
    page += [".SH FILES"] + tagged(FILES)
    page += [
        ".SH SEE ALSO",
        "/usr/share/doc/travinutility/README.md and the guides in",
        "/usr/share/doc/travinutility/docs/",
        "",
    ]
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(page))


if __name__ == "__main__":
    main()

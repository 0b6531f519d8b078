#!/usr/bin/env python3
"""Writes travinutil's manual page from its own help texts.

Usage: gen-manpage.py TRAVINUTIL VERSION DATE OUTPUT

The synopsis is what `travinutil --help` prints, each command's section what
`travinutil help COMMAND` (else `COMMAND --help`) prints, so the page says
what the program says.
"""

import re
import subprocess
import sys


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
            return text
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
    status_lines = [l for l in usage.split("\n") if l.lower().startswith("exit status")]
    synopsis = "\n".join(l for l in usage.split("\n")
                         if l.strip() and l not in status_lines and not l.lower().startswith("usage"))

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
    if status_lines:
        page += [".SH EXIT STATUS", ".nf", roff("\n".join(status_lines)), ".fi"]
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

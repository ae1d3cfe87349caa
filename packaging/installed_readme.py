#!/usr/bin/env python3
"""The README as installed: for the package's user, whose programs are on the PATH and
whose data is in DATADIR/morvane, not in a build tree. The sections on building,
installing, the benchmarks and the source's layout are left out; paths into the build
tree become the installed ones.

usage: installed_readme.py README.md OUT DATADIR
"""
import re
import sys

SOURCE_ONLY = ("Two commands", "Install", "Benchmarks", "Layout")


def installed(text, datadir):
    kept, skipping = [], False
    for line in text.splitlines(keepends=True):
        heading = re.match(r"## (.*)", line)
        if heading:
            skipping = heading.group(1).strip() in SOURCE_ONLY
        if not skipping:
            kept.append(line)
    text = "".join(kept)
    share = datadir + "/morvane"
    for built, put in (("build/sim/morvane-demo", "morvane-demo"),
                       ("build/morvane-image", "morvane-image"),
                       ("build/dos/MORVANE.COM", share + "/MORVANE.COM"),
                       ("build/sender.tap", share + "/sender.tap"),
                       ("build/sender.wav", share + "/sender.wav")):
        text = text.replace(built, put)
    title, _, rest = text.partition("\n")
    note = ("\nThis is the README of the installed package: `morvane`, `morvane-image` and\n"
            "`morvane-demo` are on the PATH, their manual pages are morvane(1), morvane-image(1)\n"
            "and morvane-demo(1), and the sender, the demo's tape and the DOS program are in\n"
            + share + "/ (in share/morvane/ under the prefix of an installation from\n"
            "source, /usr/local by default).\n")
    return title + "\n" + note + rest


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(installed(text, sys.argv[3]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks the layout section of the guide for those who build the game
(doc/building.md, "## Layout") against the files git tracks: every folder
and file it names must be there, and every source file of the folders in
FULLY_NAMED must be named in it. Prints each fault and fails on any.

    tools/check-layout.py

The section is a list. An item at the start of a line names folders
(`game/`) or files of the source folder; an item under it, indented by two
spaces, names files or folders in that folder. The names that count are
the ones in backquotes before the item's first colon. A name without its
extension names every file of that name (`race` names race.cpp and
race.h), and must name one at least.
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GUIDE = "doc/building.md"
HEADING = "## Layout"
# Folders whose every source file the section must name.
FULLY_NAMED = ["console/", "game/", "testing/"]
SOURCE_SUFFIXES = (".cpp", ".h")
ITEM = re.compile(r"^( *)- (.*)$")


def Items(text):
    """[(depth, [name], line number)] of the section's list items: depth 0
    for an item at the start of a line, 1 for one under it."""
    lines = text.splitlines()
    start = lines.index(HEADING)
    items = []  # [depth, text, line number], the text with its continuation lines
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith("## "):
            break
        item = ITEM.match(line)
        if item:
            items.append([len(item.group(1)) // 2, item.group(2), number])
        elif items and line.startswith(" ") and line.strip():
            items[-1][1] += " " + line.strip()
    return [(depth, re.findall(r"`([^`]+)`", text.split(":", 1)[0]), number) for depth, text, number in items]


def Named(name, folder, files):
    """The tracked files a name in `folder` stands for."""
    path = folder + name
    if path.endswith("/"):
        return [tracked for tracked in files if tracked.startswith(path)]
    return [tracked for tracked in files
            if tracked == path or (tracked.startswith(path + ".") and "/" not in tracked[len(path):])]


def Faults(text, files):
    faults, named, folder = [], set(), ""
    items = Items(text)
    if not items:
        return [f"{GUIDE}: no list under {HEADING}"]
    for depth, names, number in items:
        if depth == 0:
            folders = [name for name in names if name.endswith("/")]
            folder = folders[0] if len(folders) == 1 else ""
        for name in names:
            found = Named(name, folder if depth > 0 else "", files)
            if not found:
                faults.append(f"{GUIDE}:{number}: `{name}` names nothing in "
                              f"{(folder if depth > 0 else '') or 'the source folder'}")
            if not name.endswith("/"):
                named.update(found)  # a folder's name is no name for its files
    for tracked in files:
        if tracked.endswith(SOURCE_SUFFIXES) and tracked.startswith(tuple(FULLY_NAMED)) and tracked not in named:
            faults.append(f"{GUIDE}: {HEADING} does not name {tracked}: add a line for it under its folder")
    return faults


def Main():
    listing = subprocess.run(["git", "ls-files"], cwd=ROOT, check=True, capture_output=True, text=True)
    faults = Faults((ROOT / GUIDE).read_text(), listing.stdout.splitlines())
    for fault in faults:
        print(f"check-layout: {fault}")
    if not faults:
        print(f"check-layout: {GUIDE}'s layout names what git tracks")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(Main())

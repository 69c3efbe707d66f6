#!/usr/bin/env python3
"""Runs the command blocks of the README, then of the guide for those who
build the game, in order, as a reader pasting them into a shell in the
source folder would, and fails at the first command that fails.

    tools/check-readme.py [--only FILE:LINE]... [FILE...]

FILE: README.md and doc/building.md by default, relative to the source
folder. --only runs just the block whose fence is at that line of that
file (as the check names it, e.g. README.md:20), in order with any other
--only; it may be given more than once.

Each ```sh block runs in a new bash in a pseudo-terminal of 80x30, in the
source folder, one command (a line, with its continuation lines) at a
time; a command that fails ends the check with its status, and so does a
block that leaves the shell in another folder than it started in. What the
blocks print goes to standard output. Before anything runs, every line of
every block must fit in LINE_WIDTH columns, so that a code host shows it
whole without a scroll bar.

- A command that starts the game (ending in veldrin-racing) gets the first
  frame drawn, then Ctrl+C, as a player would type it: it must end with
  status 130 and must have drawn the title.
- ```bat blocks are for Windows' own command prompt, ```serve blocks start
  a server that runs until it is stopped, ```clone blocks fetch the
  project: each is skipped, and named.
- The hour of fuzzing is cut to ten seconds (see ADJUSTMENTS).
- HOME is a folder of its own, so that ~/.local is not the user's; zig's
  cache stays the user's (ZIG_GLOBAL_CACHE_DIR), as a reader's would, so
  that the static builds' block after CI's stage 7 takes seconds, not the
  minutes zig needs to fill an empty one; apt answers yes by itself; run
  as root without sudo installed (a fresh machine), "sudo" runs the
  command itself.

Meant for CI on a fresh Debian machine as root: the blocks install
packages, and the Debian package is installed and removed again.
"""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import time
import fcntl
import termios
from pathlib import Path

RUN, SKIP = "sh", {
    "bat": "for Windows' own command prompt and compiler",
    "serve": "a web server that runs until it is stopped",
    "clone": "fetches the project from where a reader found it; the check runs in a clone of it",
}
# Exact text in a command -> what runs instead, and why.
ADJUSTMENTS = [
    ("-max_total_time=3600", "-max_total_time=10", "an hour of fuzzing is for a person, not for CI"),
]
GAME_COMMAND = re.compile(r"(^|&&|\|\||;)\s*(\S*/)?veldrin-racing\s*$")
TITLE = b"=== VELDRIN RACING ==="
# The game hides the cursor as it starts, before its first frame.
HIDE_CURSOR = b"\x1b[?25l"
SECONDS_PER_BLOCK = 60 * 60
ROWS, COLUMNS = 30, 80
LINE_WIDTH = 80
ROOT = Path(__file__).resolve().parent.parent
FILES = ["README.md", "doc/building.md"]


def Blocks(text):
    """[(line number, language, [command], [line])] of the fenced blocks,
    each command with its continuation lines joined, the lines as written."""
    blocks, lines, at = [], text.splitlines(), 0
    while at < len(lines):
        fence = re.match(r"^```(\w*)\s*$", lines[at])
        at += 1
        if not fence:
            continue
        start, body = at, []
        while at < len(lines) and lines[at] != "```":
            body.append(lines[at])
            at += 1
        at += 1
        commands, pending = [], ""
        for line in body:
            pending += line
            if pending.endswith("\\"):
                pending = pending[:-1] + " "
                continue
            if pending.strip() and not pending.lstrip().startswith("#"):
                commands.append(pending.strip())
            pending = ""
        blocks.append((start, fence.group(1), commands, body))
    return blocks


def Adjusted(command, used):
    for old, new, _ in ADJUSTMENTS:
        if old in command:
            command = command.replace(old, new)
            used.add(old)
    return command


def Script(commands):
    """The block as a bash script: each command checked on its own (set -e
    passes over a failure inside an && list), the folder checked at the
    end. The INT trap keeps the shell going when Ctrl+C ends the game."""
    out = ["trap : INT",
           'if [ "$(id -u)" = 0 ] && ! command -v sudo >/dev/null; then sudo() { "$@"; }; fi',
           'start=$PWD']
    for command in commands:
        allowed = "0 130" if GAME_COMMAND.search(command) else "0"
        quoted = command.replace("'", "'\\''")
        out += ["{", command, "}",
                "status=$?",
                f'case " {allowed} " in *" $status "*) ;; *)',
                f"  printf '\\ncheck-readme: status %s from: %s\\n' \"$status\" '{quoted}'",
                "  exit 1 ;;",
                "esac"]
    out.append('[ "$PWD" = "$start" ] || { echo "check-readme: the block left the shell in $PWD"; exit 1; }')
    return "\n".join(out) + "\n"


def RunBlock(script, folder, environment):
    """Runs the script in a pseudo-terminal, relaying its output; quits the
    game with Ctrl+C once it has drawn its title. Returns (exit status,
    times the game was quit so)."""
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        os.chdir(folder)
        os.execve("/bin/bash", ["bash", "-c", script], environment)
    # The game hides the cursor once as it starts: from there until the
    # Ctrl+C, its title means a frame is on the screen.
    seen, quits, title_at, started = b"", 0, None, False
    deadline = time.monotonic() + SECONDS_PER_BLOCK
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            sys.stdout.buffer.write(data)
            sys.stdout.flush()
            seen = (seen + data)[-4096:]
            if HIDE_CURSOR in seen:
                seen = seen.replace(HIDE_CURSOR, b"")
                started = True
            if started and TITLE in seen and title_at is None:
                title_at = time.monotonic()
                seen = seen.replace(TITLE, b"")
        if title_at is not None and time.monotonic() - title_at > 1.0:
            os.write(master, b"\x03")  # Ctrl+C
            quits += 1
            title_at, started, seen = None, False, b""
    else:
        print("\ncheck-readme: the block did not end in time", flush=True)
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return (os.waitstatus_to_exitcode(status), quits)


def Main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", default=FILES, metavar="FILE")
    parser.add_argument("--only", action="append", default=[], metavar="FILE:LINE")
    options = parser.parse_args(arguments)
    blocks = []  # (where, language, [command])
    for name in options.files:
        for line, language, commands, body in Blocks((ROOT / name).read_text()):
            blocks.append((f"{name}:{line}", language, commands, body))
    too_wide = [f"{where}: {len(text)} columns: {text}" for where, _, _, body in blocks
                for text in body if len(text) > LINE_WIDTH]
    if too_wide:
        print(f"check-readme: lines wider than {LINE_WIDTH} columns, which a code host cuts off:\n  "
              + "\n  ".join(too_wide), flush=True)
        return 1
    known = {where for where, _, _, _ in blocks}
    unknown = [where for where in options.only if where not in known]
    if unknown:
        print(f"check-readme: no block at {unknown}; the blocks are at {sorted(known)}", flush=True)
        return 1
    if options.only:
        blocks = [block for block in blocks if block[0] in options.only]
    home = tempfile.mkdtemp(prefix="check-readme-home-")
    apt_config = Path(home) / "apt.conf"
    apt_config.write_text('APT::Get::Assume-Yes "true";\n')
    zig_cache = os.environ.get("ZIG_GLOBAL_CACHE_DIR",
                               str(Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "zig"))
    environment = dict(os.environ, HOME=home, APT_CONFIG=str(apt_config), ZIG_GLOBAL_CACHE_DIR=zig_cache,
                       DEBIAN_FRONTEND="noninteractive", TERM=os.environ.get("TERM", "xterm"))
    try:
        return RunAll(blocks, environment, every_block=not options.only)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def RunAll(blocks, environment, every_block):
    used, ran, skipped = set(), 0, []
    for line, language, commands, _ in blocks:
        if language in SKIP:
            skipped.append(f"{line} ({language}): {SKIP[language]}")
            continue
        if language != RUN:
            continue
        commands = [Adjusted(command, used) for command in commands]
        print(f"\n== check-readme: the block at {line}:\n   " + "\n   ".join(commands), flush=True)
        started = time.monotonic()
        status, quits = RunBlock(Script(commands), ROOT, environment)
        plays = sum(1 for command in commands if GAME_COMMAND.search(command))
        print(f"\n== check-readme: {line}: status {status} in {time.monotonic() - started:.0f} s",
              flush=True)
        if status != 0:
            return 1
        if quits != plays:
            print(f"check-readme: {line}: {plays} command(s) start the game, "
                  f"{quits} drew its title and were quit", flush=True)
            return 1
        ran += 1
    stale = [old for old, _, _ in ADJUSTMENTS if old not in used and every_block]
    if stale:
        print(f"check-readme: no command has {stale} any more: update ADJUSTMENTS", flush=True)
        return 1
    print(f"\n== check-readme: {ran} blocks ran in order", flush=True)
    for reason in skipped:
        print(f"== check-readme: skipped the block at {reason}")
    for old, new, why in ADJUSTMENTS:
        if old in used:
            print(f"== check-readme: ran {new} for {old}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1:]))

#!/usr/bin/env python3
"""Records a real race as an animated SVG for the README: the built game
runs in a pseudo-terminal of 46 columns by 26 rows, this script is its
terminal (it keeps the screen the game draws, answers its query as a plain
terminal and types the arrows), steers the car past a number of obstacles,
then into the next one, and closes the final screen with a key. Every screen
the game drew, with the time it stood, becomes one animation that browsers
and code-hosting pages play without scripts (SVG with SMIL); programs that
do not animate show one frame from the middle of the race.

    tools/record-race.py [--passes N] [--game PATH] [OUTPUT]

OUTPUT is doc/race.svg by default; PATH build/veldrin-racing, built first
(cmake) when it is not there. The obstacles come from the clock, so every
recording is a different race.
"""

import argparse
import fcntl
import os
import pty
import random
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path
from xml.sax.saxutils import escape

ROOT = Path(__file__).resolve().parent.parent
ROWS, COLUMNS = 26, 46
RIGHT, LEFT = "\x1b[C", "\x1b[D"
ATTRIBUTES_REPLY = b"\x1b[?62;22c"  # a plain terminal: no keyboard protocol
CSI = re.compile(rb"\x1b\[([<=>?]?)([0-9;]*)([ -/]*)([@-~])")

# The frame's layout on the screen (0-based lines): the track's rows between
# the walls, the car's row, the score line.
FIRST_TRACK_LINE, LAST_TRACK_LINE = 2, 21
CAR_LINE = 20
SCORE_LABEL = "Punkty: "
GAME_OVER = "GAME OVER"

# The picture: one character cell, the margin, how long the final screen
# stands before the key closes it, and how long the animation shows it.
CELL_WIDTH, LINE_HEIGHT, FONT_SIZE, MARGIN = 9.6, 19, 16, 14
FINAL_SCREEN_SECONDS = 4.0
QUIET_SECONDS = 0.01  # no output for this long: the screen is complete


class Screen:
    """The part of a terminal the game uses: text, cursor moves, clears."""

    def __init__(self):
        self.lines = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 0
        self.pending = b""
        self.replies = b""

    def Feed(self, data):
        data = self.pending + data
        self.pending = b""
        at = 0
        while at < len(data):
            byte = data[at:at + 1]
            if byte == b"\x1b":
                match = CSI.match(data, at)
                if match is None:
                    if len(data) - at < 16:  # cut off: wait for the rest
                        self.pending = data[at:]
                        return
                    at += 1
                    continue
                self.Control(*(part.decode() for part in match.groups()))
                at = match.end()
                continue
            if byte == b"\r":
                self.column = 0
            elif byte == b"\n":
                self.row += 1
                if self.row == ROWS:
                    self.lines = self.lines[1:] + [[" "] * COLUMNS]
                    self.row = ROWS - 1
            elif byte >= b" ":
                if self.column < COLUMNS:
                    self.lines[self.row][self.column] = byte.decode("latin-1")
                    self.column += 1
            at += 1

    def Control(self, prefix, parameters, _, final):
        numbers = [int(part) if part else 0 for part in parameters.split(";")]
        if final == "H" and not prefix:
            row = numbers[0] if numbers[0] else 1
            column = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self.row, self.column = min(row, ROWS) - 1, min(column, COLUMNS) - 1
        elif final == "J" and not prefix and numbers[0] == 2:
            self.lines = [[" "] * COLUMNS for _ in range(ROWS)]
        elif final == "c" and not prefix:
            self.replies += ATTRIBUTES_REPLY

    def Text(self):
        return tuple("".join(line).rstrip() for line in self.lines)


def Find(text, glyph, lines):
    """(line, column within the track) of the glyph's first appearance."""
    for line in lines:
        column = text[line].find(glyph, 1)
        if column > 0:
            return line, column - 1
    return None


def Score(text):
    for line in text:
        if line.startswith(SCORE_LABEL):
            return int(line[len(SCORE_LABEL):])
    return None


def Steer(text, target, passes, pick):
    """The key to type after this frame, and the column the car heads for.
    While the race is to go on, the car wanders to a column well away from
    each new obstacle; once enough have passed, it heads under the next."""
    car = Find(text, "A", [CAR_LINE])
    obstacle = Find(text, "X", range(FIRST_TRACK_LINE, LAST_TRACK_LINE + 1))
    if car is None:
        return "", target
    car = car[1]
    score = Score(text)
    if obstacle is not None and obstacle[0] <= CAR_LINE and score is not None:
        if score >= 10 * passes:
            target = obstacle[1]
        elif target is None or abs(target - obstacle[1]) < 3:
            target = pick([column for column in range(15) if abs(column - obstacle[1]) >= 3])
    if target is None or target == car:
        return "", target
    return (RIGHT if target > car else LEFT), target


def Record(game, passes):
    """Plays one race; returns [(seconds from the start, screen text)], one
    entry per screen that differed from the one before, and the end time."""
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        os.execv(game, [game])
    screen, frames = Screen(), []
    pick = random.Random().choice
    started = time.monotonic()
    target, over_at, closed_at = None, None, None
    try:
        while True:
            ready, _, _ = select.select([master], [], [], QUIET_SECONDS)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the game has ended and closed the terminal
                    data = b""
                if not data:
                    break
                screen.Feed(data)
                if screen.replies:
                    os.write(master, screen.replies)
                    screen.replies = b""
                continue
            # Nothing more for a moment: the screen is whole.
            text = screen.Text()
            now = time.monotonic() - started
            if not frames or frames[-1][1] != text:
                frames.append((now, text))
                if any(GAME_OVER in line for line in text):
                    over_at = over_at or now
                else:
                    key, target = Steer(text, target, passes, pick)
                    os.write(master, key.encode())
            if over_at is not None and closed_at is None and now - over_at >= FINAL_SCREEN_SECONDS:
                os.write(master, b" ")  # closes the final screen: the game ends
                closed_at = now
    finally:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(master)
    if closed_at is None:
        raise SystemExit("record-race: the game ended before its final screen was closed")
    return frames, closed_at


def Svg(frames, end):
    """One text element for each line of text at each line of the screen,
    made visible whenever the screen showed it there."""
    shown = {}  # (line, text) -> [(from, to)]
    for index, (start, text) in enumerate(frames):
        stop = frames[index + 1][0] if index + 1 < len(frames) else end
        for line, words in enumerate(text):
            if words:
                shown.setdefault((line, words), []).append((start, stop))
    # For programs that do not animate: a frame from the middle of the race
    # with the obstacle half-way down.
    race = [text for _, text in frames if Score(text) is not None]
    falling = [text for text in race[len(race) // 2:]
               if (Find(text, "X", range(8, 13)) or (0, 0))[0]] or race
    poster = falling[0]
    width = 2 * MARGIN + CELL_WIDTH * COLUMNS
    height = 2 * MARGIN + LINE_HEIGHT * (ROWS - 1)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}" height="{height:.0f}" '
           f'viewBox="0 0 {width:.0f} {height:.0f}" font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" '
           f'font-size="{FONT_SIZE}" fill="#e8e8e8" xml:space="preserve" style="white-space:pre">\n',
           '<title>A race of VELDRIN RACING, recorded from the game in a terminal</title>\n',
           f'<rect width="100%" height="100%" rx="6" fill="#15181c"/>\n']
    for (line, words), spans in sorted(shown.items()):
        times, values = [], []
        for start, stop in spans:
            if times and abs(times[-1] - start / end) < 1e-9:
                times.pop()
                values.pop()
            else:
                times.append(start / end)
                values.append("visible")
            times.append(stop / end)
            values.append("hidden")
        if times[0] > 0:
            times.insert(0, 0.0)
            values.insert(0, "hidden")
        if times[-1] >= 1:  # the end is the start again
            times.pop()
            values.pop()
        base = "visible" if poster[line] == words else "hidden"
        y = MARGIN + LINE_HEIGHT * line + FONT_SIZE * 0.8
        # Each line keeps its spaces, leading ones too, in the font's own
        # widths: a browser takes xml:space from the text element itself,
        # not from the root, and textLength would spread a short line out.
        out.append(f'<text x="{MARGIN}" y="{y:.1f}" xml:space="preserve" '
                   f'visibility="{base}">{escape(words)}'
                   f'<animate attributeName="visibility" calcMode="discrete" dur="{end:.2f}s" '
                   f'repeatCount="indefinite" values="{";".join(values)}" '
                   f'keyTimes="{";".join(f"{t:.5f}" for t in times)}"/></text>\n')
    out.append("</svg>\n")
    return "".join(out)


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default=str(ROOT / "doc" / "race.svg"))
    parser.add_argument("--game", default=str(ROOT / "build" / "veldrin-racing"))
    parser.add_argument("--passes", type=int, default=12,
                        help="obstacles to let pass before the crash (default 12)")
    arguments = parser.parse_args()
    game = Path(arguments.game)
    if not game.exists():
        build = game.parent
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build)], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "veldrin-racing",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
    frames, end = Record(str(game.resolve()), arguments.passes)
    svg = Svg(frames, end + 1.0)
    Path(arguments.output).write_text(svg)
    print(f"record-race: {arguments.output}: {len(frames)} screens over {end:.1f} s, "
          f"{len(svg.encode())} bytes", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(Main())

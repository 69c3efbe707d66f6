#!/usr/bin/env python3
"""The game's icon: a slice of the track as the game draws it, with its
walls of '#', an obstacle X falling and the car A below it, drawn pixel by
pixel at 32 by 32, again at 24 and 22 (the full glyphs between ladders for
walls), and at 16 by 16 for the smallest sizes and the SVG. Writes the
scalable SVG, the PNG sizes for a desktop's menus, panels and toolbars and
the Windows .ico, and in web/ the web page's icons for a phone's home
screen, each PNG a whole multiple of one of the drawings, so that every
edge stays sharp.

    tools/make-icons.py [DIRECTORY]           write the files (dist/icons)
    tools/make-icons.py --check [DIRECTORY]   the files there show exactly
                                              the picture, and the SVG
                                              drawn by rsvg-convert (Debian:
                                              librsvg2-bin) at 16, 22, 24,
                                              32 and 48 pixels too (exit
                                              status 1 if not)

The files are committed; run this after changing the picture.
"""

import shutil
import struct
import subprocess
import sys
import zlib
from collections import namedtuple
from pathlib import Path

NAME = "veldrin-racing"
PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 32, 48, 64, 256)
# The web page's icons (web/), as its manifest names them: the large
# drawing 6 and 16 times over. The touch icon is square and opaque, as the
# phone rounds its corners itself (and fills what is transparent with
# black): the large drawing on its dark background with TOUCH_MARGIN of its
# pixels more each side, 5 times over.
WEB_ICON_SIZES = (192, 512)
TOUCH_ICON_SIZE = 180
TOUCH_MARGIN = 2
# Windows reads the largest size from a PNG inside the .ico, the others as
# bitmaps, which every version of Windows shows.
ICO_PNG_FROM = 256

# One character per pixel; a space is transparent.
COLOURS = {
    ".": (0x1C, 0x22, 0x30, 0xFF),  # the terminal's dark background
    "#": (0xB8, 0xC0, 0xCC, 0xFF),  # the walls
    "X": (0xFF, 0x4D, 0x3D, 0xFF),  # the falling obstacle
    "A": (0xFF, 0xD2, 0x3C, 0xFF),  # the car
}


# One drawing of the picture: its side in pixels, the rows of one '#' of a
# wall (stacked down both sides of the track from the second row), how far
# the walls stand from the edges, and the glyphs with their top-left corner.
Design = namedtuple("Design", "side wall wall_left glyphs")

# The glyphs as a terminal draws them, 7 pixels square, and redrawn in 5
# for 16 pixels.
OBSTACLE = ("X.....X",
            ".X...X.",
            "..X.X..",
            "...X...",
            "..X.X..",
            ".X...X.",
            "X.....X")
CAR = ("...A...",
       "..A.A..",
       ".A...A.",
       ".A...A.",
       ".AAAAA.",
       "A.....A",
       "A.....A")
SMALL_OBSTACLE = ("X...X",
                  ".X.X.",
                  "..X..",
                  ".X.X.",
                  "X...X")
SMALL_CAR = ("..A..",
             ".A.A.",
             ".AAA.",
             "A...A",
             "A...A")
# Below 32 pixels a '#' has no room: the walls become ladders.
LADDER = ("###",
          "#.#")

# Drawn with terminal glyphs, for the multiples of 32 pixels.
LARGE = Design(
    32,
    wall=(".#.#.",
          "#####",
          ".#.#.",
          "#####",
          ".#.#.",
          "....."),
    wall_left=2,
    glyphs=((OBSTACLE, 9, 4), (CAR, 14, 22)))

# The full glyphs between ladders, for the two sizes between 16 and 32
# that desktops ask for: a toolbar's 24 and a panel's 22.
MEDIUM = {
    24: Design(24, wall=LADDER, wall_left=1, glyphs=((OBSTACLE, 6, 3), (CAR, 11, 14))),
    22: Design(22, wall=LADDER, wall_left=1, glyphs=((OBSTACLE, 5, 3), (CAR, 10, 13))),
}

# The smallest drawing, for 16 pixels and its multiples, and the SVG: each
# of its pixels is at least one pixel wide at any size from 16 up, so no
# line of it drops out when a desktop draws the SVG small.
SMALL = Design(16, wall=LADDER, wall_left=1,
               glyphs=((SMALL_OBSTACLE, 4, 2), (SMALL_CAR, 7, 9)))


def Picture(design):
    """The design as rows of characters: the dark background with its
    corners rounded off, the two walls, the glyphs."""
    side = design.side
    radius = side // 16
    rows = [["."] * side for _ in range(side)]
    for y in range(side):
        for x in range(side):
            dx = max(radius - x, x - (side - 1 - radius), 0)
            dy = max(radius - y, y - (side - 1 - radius), 0)
            if dx * dx + dy * dy > radius * radius:
                rows[y][x] = " "
    width = len(design.wall[0])
    for y in range(1, side - 1):
        line = design.wall[(y - 1) % len(design.wall)]
        for offset, pixel in enumerate(line):
            rows[y][design.wall_left + offset] = pixel
            rows[y][side - design.wall_left - width + offset] = pixel
    for glyph, left, top in design.glyphs:
        for dy, line in enumerate(glyph):
            for dx, pixel in enumerate(line):
                if pixel != ".":
                    rows[top + dy][left + dx] = pixel
    return ["".join(row) for row in rows]


def PictureFor(size):
    """The drawing that fills size pixels with whole pixels of its own:
    the one made for that size, else the large one where it can, the small
    one (16, 48) elsewhere."""
    design = MEDIUM.get(size) or (LARGE if size % LARGE.side == 0 else SMALL)
    assert size % design.side == 0, size
    return Picture(design)


# The SVG's picture stands this fraction of one of its pixels right of and
# below its origin, so that at the sizes a desktop asks for no edge of it
# falls on the centre of a pixel (at 22 and 24 pixels, some would): a
# renderer that fills the pixels whose centres a shape covers, as librsvg
# does with crisp edges, then fills the same pixels as any other.
SVG_NUDGE = 0.01
# The sizes at which the SVG is drawn with librsvg (rsvg-convert) and
# compared pixel for pixel with the picture it should show there.
SVG_CHECK_SIZES = (16, 22, 24, 32, 48)


def Sampled(picture, size):
    """The picture at any size as a renderer with crisp edges draws the SVG:
    each pixel takes the colour under its centre."""
    side = len(picture)
    cells = [int((i + 0.5) * side / size - SVG_NUDGE) for i in range(size)]
    return ["".join(picture[y][x] for x in cells) for y in cells]


def TouchPicture():
    """The large drawing, its rounded corners filled with the background,
    in a margin of the background."""
    side = LARGE.side + 2 * TOUCH_MARGIN
    margin = ["." * side] * TOUCH_MARGIN
    inner = ["." * TOUCH_MARGIN + line.replace(" ", ".") + "." * TOUCH_MARGIN for line in Picture(LARGE)]
    return margin + inner + margin


def Pixels(picture, size):
    """RGBA rows of the picture scaled to size x size, top row first."""
    scale = size // len(picture)
    out = []
    for line in picture:
        row = b"".join(bytes(COLOURS.get(pixel, (0, 0, 0, 0))) * scale for pixel in line)
        out.extend([row] * scale)
    return out


def Svg(picture):
    """One path per colour, one rectangle per run of a row's pixels."""
    side = len(picture)
    parts = []
    for key, (red, green, blue, _) in COLOURS.items():
        runs = []
        for y, line in enumerate(picture):
            x = 0
            while x < side:
                if line[x] != key:
                    x += 1
                    continue
                start = x
                while x < side and line[x] == key:
                    x += 1
                runs.append(f"M{start} {y}h{x - start}v1h{start - x}z")
        parts.append(f'  <path fill="#{red:02x}{green:02x}{blue:02x}" d="{"".join(runs)}"/>\n')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256"'
            f' viewBox="{-SVG_NUDGE} {-SVG_NUDGE} {side} {side}" shape-rendering="crispEdges">\n'
            f"  <title>VELDRIN RACING</title>\n{''.join(parts)}</svg>\n")


def Chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def Png(rows):
    size = len(rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)  # filter 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + Chunk(b"IHDR", header) +
            Chunk(b"IDAT", zlib.compress(raw, 9)) + Chunk(b"IEND", b""))


def IcoBitmap(rows):
    """A 32-bit bitmap for the .ico: bottom row first, BGRA, then the
    one-bit transparency mask (rows padded to four bytes)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(row[i + c] for i in range(0, len(row), 4) for c in (2, 1, 0, 3))
                      for row in reversed(rows))
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + colour + bytes(mask)


def Ico():
    images = [(Png if size >= ICO_PNG_FROM else IcoBitmap)(Pixels(PictureFor(size), size))
              for size in ICO_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(ICO_SIZES, images):
        side = size % 256  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def Files():
    files = {f"{NAME}.svg": Svg(Picture(SMALL)).encode(), f"{NAME}.ico": Ico()}
    for size in PNG_SIZES:
        files[f"{NAME}-{size}.png"] = Png(Pixels(PictureFor(size), size))
    for size in WEB_ICON_SIZES:
        files[f"web/icon-{size}.png"] = Png(Pixels(PictureFor(size), size))
    files["web/apple-touch-icon.png"] = Png(Pixels(TouchPicture(), TOUCH_ICON_SIZE))
    return files


# ---------------------------------------------------------------- reading back
def Unfiltered(raw, size):
    """The rows of a square 8-bit RGBA image from its inflated PNG data,
    each row's filter undone; None if the data does not fit."""
    stride = 4 * size
    if len(raw) != (1 + stride) * size:
        return None
    rows, above = [], bytes(stride)
    for y in range(size):
        kind = raw[y * (1 + stride)]
        line = bytearray(raw[y * (1 + stride) + 1:(y + 1) * (1 + stride)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = above[i]
            corner = above[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                              (abs(guess - corner), 2, corner))[2]
                line[i] = (line[i] + nearest) & 0xFF
            elif kind != 0:
                return None
        rows.append(bytes(line))
        above = line
    return rows


def PngRows(data):
    """The RGBA rows of a square 8-bit RGBA PNG, not interlaced, as this
    script and rsvg-convert write them; None for anything else."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    position, header, idat = 8, None, b""
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if header is None or header[2:] != (8, 6, 0, 0, 0) or header[0] != header[1]:
        return None
    return Unfiltered(zlib.decompress(idat), header[0])


def IcoImages(data):
    """{size: RGBA rows} of every image in an .ico as this script writes it."""
    _, kind, count = struct.unpack("<HHH", data[:6])
    if kind != 1:
        return None
    images = {}
    for index in range(count):
        side, _, _, _, _, _, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * index:22 + 16 * index])
        size = side or 256
        image = data[offset:offset + length]
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            images[size] = PngRows(image)
            continue
        width, height, _, bits = struct.unpack("<iiHH", image[4:16])
        if (width, height, bits) != (size, 2 * size, 32):
            return None
        colour = image[40:40 + 4 * size * size]
        rows = []
        for y in reversed(range(size)):
            line = colour[4 * size * y:4 * size * (y + 1)]
            rows.append(bytes(line[i + c] for i in range(0, len(line), 4) for c in (2, 1, 0, 3)))
        images[size] = rows
    return images


def Rendered(svg, size):
    """The SVG drawn by librsvg at size x size, as RGBA rows."""
    drawn = subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), str(svg)],
                           check=True, stdout=subprocess.PIPE).stdout
    return PngRows(drawn)


def SvgFaults(svg):
    """The SVG as desktops draw it, at the small sizes where a drawing on
    a finer grid breaks up: at each, exactly the small picture."""
    if not svg.is_file():
        return []
    if shutil.which("rsvg-convert") is None:
        return [f"{svg}: rsvg-convert not found, cannot draw it (Debian: apt-get install librsvg2-bin)"]
    faults = []
    for size in SVG_CHECK_SIZES:
        wanted = Pixels(Sampled(Picture(SMALL), size), size)
        drawn = Rendered(svg, size)
        if drawn != wanted:
            faults.append(f"{svg}: drawn by rsvg-convert at {size}x{size}, not the picture in {sys.argv[0]}")
    return faults


def Check(directory):
    faults = []
    for name, wanted in Files().items():
        path = directory / name
        if not path.is_file():
            faults.append(f"{path}: missing")
            continue
        data = path.read_bytes()
        if name.endswith(".svg"):
            same = data == wanted
        elif name.endswith(".png"):
            same = PngRows(data) == PngRows(wanted)
        else:
            same = IcoImages(data) == IcoImages(wanted)
        if not same:
            faults.append(f"{path}: not the picture in {sys.argv[0]}")
    faults += SvgFaults(directory / f"{NAME}.svg")
    for fault in faults:
        print(fault, file=sys.stderr)
    return not faults


def Main(arguments):
    check = bool(arguments) and arguments[0] == "--check"
    if check:
        arguments = arguments[1:]
    directory = Path(arguments[0] if arguments else Path(__file__).resolve().parent.parent / "dist" / "icons")
    if check:
        return 0 if Check(directory) else 1
    for name, data in Files().items():
        (directory / name).parent.mkdir(parents=True, exist_ok=True)
        (directory / name).write_bytes(data)
    for design in (LARGE, *MEDIUM.values(), SMALL):
        print("\n".join(Picture(design)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1:]))

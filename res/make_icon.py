#!/usr/bin/env python3
"""Draws the tray icon, an upright glass thermometer with a red column, into dewlark.ico, and a
picture of it into docs/tray-icon.png.

    python3 res/make_icon.py [ICO [PNG]]      (defaults: dewlark.ico beside this script and
                                               docs/tray-icon.png beside res/)
    python3 res/make_icon.py --check ICO [PNG] (fails when either is not what this script draws)

The icon holds a 16x16 and a 32x32 image, each with 16 colours (4 bits per pixel) and a 1-bit
transparency mask, the form the notification area has always accepted. The thermometer is a white
glass tube and bulb with a black edge, so that it stands out on a light taskbar by its edge and on
a dark or red one by its glass; the red column rises inside the tube from the bulb, with the empty
glass above it, and at 32 pixels the glass carries a scale. The shapes are geometric, sampled at
pixel centres, so both sizes stay in proportion; the output is deterministic, and the committed
files are what this script writes.

The picture shows both sizes on light and dark taskbar colours, at their real size and enlarged,
so that a change to the drawing can be judged without building the program.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

# The classic 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
TRANSPARENT = None
BLACK = 0
DARK_RED = 1
LIGHT_GREY = 7
RED = 9
WHITE = 15

# Per size, in pixels: the tube's inner half-width and the top of its inside; where the red column
# ends; the bulb's centre and the radius of its red; the glass around the red and the edge around
# the glass; and, at 32 pixels, the rows of the scale with the length of each tick.
#
# The 32-pixel shape is the 16-pixel one made twice as large, every band two pixels wide: a shell
# that is handed the 32-pixel image for the notification area shrinks it by keeping every other
# pixel (Wine keeps the even rows and the odd columns), and that must still show an unbroken
# tube. The scale lies on odd rows, which that shrinking drops, so it never notches the small
# tube's edge.
SHAPES = {
    16: dict(half_width=1.0, top=2.0, level=4.0, bulb_y=11.0, bulb_radius=2.9,
             glass=1.0, edge=1.0, ticks=()),
    32: dict(half_width=2.0, top=4.0, level=8.0, bulb_y=22.0, bulb_radius=5.8,
             glass=2.0, edge=2.0, ticks=((7, 2), (9, 1), (11, 2), (13, 1))),
}


def tube_distance(x, y, s, cx):
    """How far the point lies outside the tube's inside (negative: inside), a capsule rounded at
    its top that runs down into the bulb."""
    cap_y = s["top"] + s["half_width"]  # centre of the rounded top
    if y < cap_y:
        return math.hypot(x - cx, y - cap_y) - s["half_width"]
    if y > s["bulb_y"]:
        return math.inf  # below the bulb's centre only the bulb is drawn
    return abs(x - cx) - s["half_width"]


def bulb_distance(x, y, s, cx):
    return math.hypot(x - cx, y - s["bulb_y"]) - s["bulb_radius"]


def draw(size):
    """Rows of palette indices (None for transparent), top row first."""
    s = SHAPES[size]
    cx = size / 2.0
    ticks = dict(s["ticks"])
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            tube = tube_distance(x, y, s, cx)
            bulb = bulb_distance(x, y, s, cx)
            inside = min(tube, bulb)
            if size >= 32 and math.hypot(x - (cx - 1.0), y - (s["bulb_y"] - 3.0)) <= 0.8:
                # A glint on the bulb, up and left, where the light comes from; at 16 pixels it
                # would take the place of too much red.
                row.append(WHITE)
            elif bulb <= 0.0 or (tube <= 0.0 and y >= s["level"]):
                # The column is lit from the left: its right-hand pixels are darker at 32, where
                # the column is wide enough to show it.
                shade = size >= 32 and px >= size // 2 + s["half_width"] - 1 and bulb > 0.0
                row.append(DARK_RED if shade else RED)
            elif tube <= 0.0:
                row.append(WHITE)  # the empty glass above the column
            elif inside <= s["glass"]:
                # The scale is engraved on the glass right of the column, drawn in from the edge.
                if py in ticks and x > cx and tube > s["glass"] - ticks[py]:
                    row.append(BLACK)
                elif size >= 32 and x > cx and bulb > 0.0 and tube > s["glass"] / 2:
                    row.append(LIGHT_GREY)  # the far side of the tube, in shadow
                else:
                    row.append(WHITE)
            elif inside <= s["glass"] + s["edge"]:
                row.append(BLACK)
            else:
                row.append(TRANSPARENT)
        rows.append(row)
    return rows


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def image_bytes(rows):
    """One icon image: header, palette, colour bits and mask, both bottom-up, rows padded to 4."""
    size = len(rows)
    colour = b""
    mask = b""
    for row in reversed(rows):
        nibbles = [0 if p is TRANSPARENT else p for p in row]
        colour += padded(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2)))
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is TRANSPARENT else 0)
        mask += padded(bits.to_bytes(size // 8, "big"))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(colour) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + palette + colour + mask


def icon_file(sizes):
    images = [image_bytes(draw(size)) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


# The taskbars the picture shows the icon on: Windows' light and classic grey ones, its dark one,
# and a dark red chosen by a user. Their colours follow the icon's 16 in the picture's palette.
BACKGROUNDS = [(0xF3, 0xF3, 0xF3), (0xC0, 0xC0, 0xC0), (0x20, 0x20, 0x20), (0x80, 0x10, 0x10)]
ZOOM = 8
MARGIN = 16


def picture():
    """The picture as rows of palette indices: one band per taskbar colour, each with both sizes
    at their real size, then both enlarged ZOOM times."""
    images = [draw(16), draw(32)]
    band_height = 32 * ZOOM + 2 * MARGIN
    widths = [16, 32, 16 * ZOOM, 32 * ZOOM]
    width = sum(widths) + MARGIN * (len(widths) + 1)
    rows = []
    for band in range(len(BACKGROUNDS)):
        background = len(PALETTE) + band
        band_rows = [[background] * width for _ in range(band_height)]
        left = MARGIN
        for image, zoom in ((images[0], 1), (images[1], 1), (images[0], ZOOM), (images[1], ZOOM)):
            size = len(image) * zoom
            top = (band_height - size) // 2  # centred in the band, as the taskbar centres icons
            for y in range(size):
                for x in range(size):
                    p = image[y // zoom][x // zoom]
                    if p is not TRANSPARENT:
                        band_rows[top + y][left + x] = p
            left += size + MARGIN
        rows += band_rows
    return rows


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_parts(rows):
    """The picture's header, palette and uncompressed scanlines (each led by filter type 0)."""
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 3, 0, 0, 0)  # 8-bit palette
    palette = b"".join(bytes(c) for c in PALETTE + BACKGROUNDS)
    scanlines = b"".join(b"\0" + bytes(row) for row in rows)
    return header, palette, scanlines


def png_file(rows):
    header, palette, scanlines = png_parts(rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"PLTE", palette)
            + png_chunk(b"IDAT", zlib.compress(scanlines, 9)) + png_chunk(b"IEND", b""))


def png_matches(data, rows):
    """Whether a PNG holds exactly this picture. Compares what it decodes to, not its bytes, since
    another zlib may compress the same scanlines differently."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return False
    chunks = {}
    at = 8
    while at + 8 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + length]
        at += 12 + length
    header, palette, scanlines = png_parts(rows)
    try:
        decoded = zlib.decompress(chunks.get(b"IDAT", b""))
    except zlib.error:
        return False
    return chunks.get(b"IHDR") == header and chunks.get(b"PLTE") == palette and decoded == scanlines


def main():
    here = Path(__file__).resolve().parent
    default_png = here.parent / "docs" / "tray-icon.png"
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--check":
        ico = Path(sys.argv[2])
        if ico.read_bytes() != icon_file([16, 32]):
            sys.exit(f"{ico} differs from what {Path(__file__).name} draws: run it again and commit both")
        if len(sys.argv) == 4:
            png = Path(sys.argv[3])
            if not png_matches(png.read_bytes(), picture()):
                sys.exit(f"{png} differs from what {Path(__file__).name} draws: run it again and commit both")
        return
    if len(sys.argv) > 3 or (len(sys.argv) > 1 and sys.argv[1].startswith("-")):
        sys.exit(__doc__)
    ico = Path(sys.argv[1]) if len(sys.argv) > 1 else here / "dewlark.ico"
    png = Path(sys.argv[2]) if len(sys.argv) > 2 else default_png
    ico.write_bytes(icon_file([16, 32]))
    png.write_bytes(png_file(picture()))
    symbols = {TRANSPARENT: ".", RED: "R", DARK_RED: "r", WHITE: "W", LIGHT_GREY: "w", BLACK: "#"}
    for size in (16, 32):
        print(f"{size}x{size}:")
        for row in draw(size):
            print("  " + "".join(symbols[p] for p in row))


if __name__ == "__main__":
    main()

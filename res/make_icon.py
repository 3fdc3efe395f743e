#!/usr/bin/env python3
"""Draws the tray icon, a red upright thermometer outlined in white, into dewlark.ico.

    python3 res/make_icon.py [OUTPUT]     (OUTPUT defaults to dewlark.ico beside this script)
    python3 res/make_icon.py --check ICO  (fails when ICO is not what this script writes)

The icon holds a 16x16 and a 32x32 image, each with 16 colours (4 bits per pixel) and a 1-bit
transparency mask, the form the notification area has always accepted. The picture is a
geometric shape sampled at pixel centres, so both sizes stay in proportion; the output is
deterministic, and the committed dewlark.ico is what this script writes.
"""

import math
import struct
import sys
from pathlib import Path

# The classic 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
TRANSPARENT = None
RED = 9
DARK_RED = 1
WHITE = 15

# Per size: the column's half-width and top, the bulb's centre and radius, the outline's width,
# all in pixels. The column is a capsule rounded at its top; the bulb is a disc below it.
SHAPES = {
    16: dict(half_width=1.0, top=1.0, bulb_y=11.8, bulb_radius=3.2, outline=1.0),
    32: dict(half_width=2.0, top=2.0, bulb_y=23.4, bulb_radius=6.7, outline=2.0),
}


def in_thermometer(x, y, size, grow):
    """Whether the point lies in the thermometer made `grow` pixels larger on every side."""
    s = SHAPES[size]
    cx = size / 2.0
    half = s["half_width"] + grow
    cap_y = s["top"] + s["half_width"]  # centre of the column's rounded top
    in_column = abs(x - cx) <= half and cap_y <= y <= s["bulb_y"]
    in_cap = math.hypot(x - cx, y - cap_y) <= half
    in_bulb = math.hypot(x - cx, y - s["bulb_y"]) <= s["bulb_radius"] + grow
    return in_column or in_cap or in_bulb


def draw(size):
    """Rows of palette indices (None for transparent), top row first."""
    s = SHAPES[size]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            if in_thermometer(x, y, size, 0.0):
                # A darker right edge gives the glass some depth at the larger size.
                shade = size >= 32 and not in_thermometer(x + 1.0, y, size, 0.0)
                row.append(DARK_RED if shade else RED)
            elif in_thermometer(x, y, size, s["outline"]):
                row.append(WHITE)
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


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        if Path(sys.argv[2]).read_bytes() != icon_file([16, 32]):
            sys.exit(f"{sys.argv[2]} differs from what {Path(__file__).name} draws: run it again and commit both")
        return
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("dewlark.ico")
    output.write_bytes(icon_file([16, 32]))
    for size in (16, 32):
        print(f"{size}x{size}:")
        symbols = {TRANSPARENT: ".", RED: "R", DARK_RED: "r", WHITE: "W"}
        for row in draw(size):
            print("  " + "".join(symbols[p] for p in row))


if __name__ == "__main__":
    main()

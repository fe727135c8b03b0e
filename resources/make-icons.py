#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws Brixamo's icon, a two-drawer cabinet with an arrow into it, at every size a desktop asks for.

The scalable picture is icons/brixamo.svg, drawn by hand. The 16 and 32 pixel pictures are the same
shapes fitted to their pixels here, on a grid four times finer averaged down, which needs no imaging
library. The 48, 64, 128 and 256 pixel ones are the SVG rasterised by rsvg-convert (Debian's
librsvg2-bin), needed only to run this script. Writes icons/brixamo-SIZE.png (32-bit RGBA) beside this
file. Run it again after changing a shape; the PNGs are committed, so no build needs a rasteriser.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

SUPERSAMPLE = 4

# Colours, RGBA.
OUTLINE = (34, 52, 77, 255)
BODY = (66, 118, 176, 255)
BODY_LIGHT = (104, 154, 207, 255)
DRAWER = (232, 239, 247, 255)
HANDLE = (34, 52, 77, 255)
ARROW = (236, 138, 34, 255)
ARROW_EDGE = (150, 78, 10, 255)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def shapes_small():
    """The 16-pixel picture, in the same 32-unit square with every edge on a pixel (2 units)."""
    return [(rounded_rect(2, 8, 30, 32, 2), OUTLINE), (rounded_rect(4, 10, 28, 30, 1), BODY),
            (rounded_rect(6, 12, 26, 20, 0), OUTLINE), (rounded_rect(8, 14, 24, 18, 0), DRAWER),
            (rounded_rect(12, 14, 20, 16, 0), HANDLE), (rounded_rect(6, 20, 26, 28, 0), OUTLINE),
            (rounded_rect(8, 22, 24, 26, 0), DRAWER), (rounded_rect(12, 22, 20, 24, 0), HANDLE),
            (polygon([(12, 0), (20, 0), (20, 4), (26, 4), (16, 11), (6, 4), (12, 4)]), ARROW)]


def shapes():
    """The picture in a 32-unit square, back to front: (test, colour)."""
    body = rounded_rect(4, 6, 28, 30, 2.5)
    body_inner = rounded_rect(5.5, 7.5, 26.5, 28.5, 1.5)
    top = rounded_rect(5.5, 7.5, 26.5, 11, 1.5)
    drawer1 = rounded_rect(8, 11.5, 24, 18.5, 1)
    drawer2 = rounded_rect(8, 20.5, 24, 27.5, 1)
    handle1 = rounded_rect(13, 14, 19, 16, 0.8)
    handle2 = rounded_rect(13, 23, 19, 25, 0.8)
    arrow_points = [(12, 0.5), (20, 0.5), (20, 5), (24.5, 5), (16, 12.5), (7.5, 5), (12, 5)]
    arrow_edge = polygon(arrow_points)
    arrow = polygon([(13.2, 1.7), (18.8, 1.7), (18.8, 6.2), (21.6, 6.2), (16, 11), (10.4, 6.2),
                     (13.2, 6.2)])
    return [(body, OUTLINE), (body_inner, BODY), (top, BODY_LIGHT), (drawer1, OUTLINE),
            (rounded_rect(8.8, 12.3, 23.2, 17.7, 0.6), DRAWER), (drawer2, OUTLINE),
            (rounded_rect(8.8, 21.3, 23.2, 26.7, 0.6), DRAWER), (handle1, HANDLE), (handle2, HANDLE),
            (arrow_edge, ARROW_EDGE), (arrow, ARROW)]


def render(size):
    layers = shapes_small() if size <= 16 else shapes()
    unit = 32.0 / (size * SUPERSAMPLE)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px * SUPERSAMPLE + sx + 0.5) * unit
                    y = (py * SUPERSAMPLE + sy + 0.5) * unit
                    colour = (0, 0, 0, 0)
                    for test, c in layers:
                        if test(x, y):
                            colour = c
                    alpha = colour[3] / 255.0
                    for i in range(3):
                        acc[i] += colour[i] * alpha
                    acc[3] += alpha
            samples = SUPERSAMPLE * SUPERSAMPLE
            a = acc[3] / samples
            if a > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(a * 255)])
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)  # filter type 0 on every scanline
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                  chunk(b"IEND", b""))


# Small sizes are fitted to the pixel grid by hand; larger ones come from the scalable picture.
PIXEL_FITTED_SIZES = (16, 32)
SCALED_SIZES = (48, 64, 128, 256)


def rasterise(svg, size, path):
    subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png",
                    "--output", path, svg], check=True)


def main():
    icons = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    for size in PIXEL_FITTED_SIZES:
        write_png(os.path.join(icons, "brixamo-%d.png" % size), size, render(size))
    if shutil.which("rsvg-convert") is None:
        sys.exit("rsvg-convert is missing: apt-get install librsvg2-bin")
    for size in SCALED_SIZES:
        rasterise(os.path.join(icons, "brixamo.svg"), size, os.path.join(icons, "brixamo-%d.png" % size))


if __name__ == "__main__":
    main()

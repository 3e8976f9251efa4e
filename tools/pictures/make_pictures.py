#!/usr/bin/env python3
"""Draws the chat views' small pictures (Picture/...) into resources/archive. Run it again only to change
them; the output is committed. Standard library only. (The emoticons, Face/N.gif, are drawn at build time
from the colour emoji font by tools/faces.)"""
import math
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "archive")

def gif(width, height, palette, frames):
    """frames: list of (indices, delay_hundredths). Plain LZW with 9-bit codes."""
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    pal = list(palette) + [(0, 0, 0)] * (256 - len(palette))
    for r, g, b in pal:
        out += bytes((r, g, b))
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for indices, delay in frames:
        out += b"\x21\xF9\x04\x04" + struct.pack("<H", delay) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x08"
        data = bytearray()
        acc = 0
        bits = 0

        def put(code):
            nonlocal acc, bits
            acc |= code << bits
            bits += 9
            while bits >= 8:
                data.append(acc & 0xFF)
                acc >>= 8
                bits -= 8

        put(256)
        since = 0
        for i in indices:
            if since == 254:
                put(256)
                since = 0
            put(i)
            since += 1
        put(257)
        if bits:
            data.append(acc & 0xFF)
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out += bytes((len(chunk),)) + chunk
        out += b"\x00"
    out += b"\x3B"
    return bytes(out)


def png(width, height, pixels):
    """pixels: list of rows of (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for p in row:
            raw += bytes(p)

    def chunk(kind, body):
        c = struct.pack(">I", len(body)) + kind + body
        return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def icon(colour, mark):
    size = 16
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            inside = (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 7.5 ** 2
            row.append(colour + (255,) if inside else (0, 0, 0, 0))
        rows.append(row)
    for (x, y) in mark:
        rows[y][x] = (255, 255, 255, 255)
    return png(size, size, rows)


def arrow(pointing_left):
    w, h = 40, 9
    rows = [[(0, 0, 0, 0)] * w for _ in range(h)]
    for x in range(w):
        rows[4][x] = (178, 136, 87, 255)
    tip = 0 if pointing_left else w - 1
    for d in range(5):
        for y in (4 - d, 4 + d):
            x = tip + d if pointing_left else tip - d
            rows[y][x] = (178, 136, 87, 255)
    return png(w, h, rows)


def main():
    pic_dir = os.path.join(ROOT, "Picture")
    os.makedirs(pic_dir, exist_ok=True)
    check = [(4, 8), (5, 9), (6, 10), (7, 9), (8, 8), (9, 7), (10, 6), (11, 5)]
    bar = [(7, y) for y in range(3, 10)] + [(8, y) for y in range(3, 10)] + [(7, 11), (8, 11), (7, 12), (8, 12)]
    dot = [(7, 3), (8, 3), (7, 4), (8, 4)] + [(7, y) for y in range(6, 13)] + [(8, y) for y in range(6, 13)]
    cross = [(4 + i, 4 + i) for i in range(8)] + [(11 - i, 4 + i) for i in range(8)]
    pictures = {
        "chatsys_ok.png": icon((60, 170, 80), check),
        "chatsys_info.png": icon((60, 120, 210), dot),
        "chatsys_warn.png": icon((230, 160, 30), bar),
        "chatsys_error.png": icon((210, 60, 50), cross),
        "DateBefore.png": arrow(False),
        "DateAfter.png": arrow(True),
    }
    # The waiting picture: a ring of eight dots, one lit, turning.
    ring = []
    for frame in range(8):
        px = [0] * (32 * 32)
        for k in range(8):
            a = k * math.pi / 4
            cx, cy = 16 + 10 * math.cos(a), 16 + 10 * math.sin(a)
            for y in range(32):
                for x in range(32):
                    if (x - cx) ** 2 + (y - cy) ** 2 <= 6.5:
                        px[y * 32 + x] = 1 if k == frame else 2
        ring.append((px, 10))
    pictures["waitpic.gif"] = gif(32, 32, [(255, 255, 255), (80, 130, 220), (200, 210, 230)], ring)
    broken = [[(235, 235, 235, 255)] * 32 for _ in range(32)]
    for i in range(32):
        for y, x in ((0, i), (31, i), (i, 0), (i, 31)):
            broken[y][x] = (150, 150, 150, 255)
    for i in range(6, 26):
        broken[i][i] = (200, 60, 50, 255)
        broken[i][31 - i] = (200, 60, 50, 255)
    pictures["pic_break.png"] = png(32, 32, broken)
    for name, data in pictures.items():
        with open(os.path.join(pic_dir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes examples/every_chunk.png: a 20 x 5 colour-mapped image holding every
chunk type the checker knows, each with valid data, in an order that breaks
no rule. The five scanlines use the five filter types. Needs only the
standard library: python3 tests/checkers/make_every_chunk.py [output]"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT, ENTRIES = 20, 5, 20


def chunk(kind, data=b""):
    body = kind.encode("ascii") + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(row, above, kind):
    """One scanline of 1-byte pixels under filter type kind."""
    out = bytearray([kind])
    for x, value in enumerate(row):
        a = row[x - 1] if x > 0 else 0
        b = above[x]
        c = above[x - 1] if x > 0 else 0
        predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((value - predictor) & 0xFF)
    return bytes(out)


def image_stream():
    rows = [[(x + y) % ENTRIES for x in range(WIDTH)] for y in range(HEIGHT)]
    raw = b""
    above = [0] * WIDTH
    for y, row in enumerate(rows):
        raw += filtered(row, above, y % 5)
        above = row
    return zlib.compress(raw, 9)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "examples", "every_chunk.png")
    palette = b"".join(bytes([i * 12, 255 - i * 12, (i * 40) % 256]) for i in range(ENTRIES))
    alpha = bytes(255 - i * 10 for i in range(ENTRIES))
    histogram = b"".join(struct.pack(">H", WIDTH * HEIGHT // ENTRIES) for _ in range(ENTRIES))
    stream = image_stream()
    cut = len(stream) // 2
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk("IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 3, 0, 0, 0))
    png += chunk("gAMA", struct.pack(">I", 45455))
    png += chunk("cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    png += chunk("sBIT", bytes([5, 6, 5]))
    png += chunk("PLTE", palette)
    png += chunk("tRNS", alpha)
    png += chunk("bKGD", bytes([0]))
    png += chunk("hIST", histogram)
    png += chunk("pHYs", struct.pack(">IIB", 2835, 2835, 1))
    png += chunk("oFFs", struct.pack(">iiB", 12700, 25400, 1))
    png += chunk("tEXt", b"Title\0Every chunk type of the checker")
    png += chunk("zTXt", b"Comment\0\0" + zlib.compress(b"Made by make_every_chunk.py"))
    png += chunk("IDAT", stream[:cut])
    png += chunk("IDAT", stream[cut:])
    png += chunk("tIME", struct.pack(">HBBBBB", 1995, 3, 26, 12, 30, 5))
    png += chunk("IEND")
    with open(target, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()

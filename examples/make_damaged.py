#!/usr/bin/env python3
"""Writes examples/damaged.png: a small, otherwise sound 16 x 8 RGB image with
two kinds of damage a copied or truncated-and-patched file shows: one bit of
the stored CRC of its tEXt chunk flipped, and one bit of the Adler-32 at the
end of its zlib stream flipped (the IDAT chunk's own CRC is made over the
damaged bytes, so only the checksum of the image data is wrong). Needs only
the standard library: python3 examples/make_damaged.py [output]"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 16, 8


def chunk(kind, data=b"", crc_flip=0):
    body = kind.encode("ascii") + data
    crc = (zlib.crc32(body) & 0xFFFFFFFF) ^ crc_flip
    return struct.pack(">I", len(data)) + body + struct.pack(">I", crc)


def scanlines():
    """A colour ramp: filter type 1 (sub) on every row."""
    out = bytearray()
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            row += bytes([x * 16, y * 32, 255 - x * 16])
        sub = bytearray(row[:3])
        for i in range(3, len(row)):
            sub.append((row[i] - row[i - 3]) & 0xFF)
        out += bytes([1]) + sub
    return bytes(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "damaged.png")
    stream = bytearray(zlib.compress(scanlines(), 9))
    stream[-1] ^= 0x01  # the Adler-32's lowest bit
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk("IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk("gAMA", struct.pack(">I", 45455))
    png += chunk("tEXt", b"Title\x00Colour ramp", crc_flip=0x00000100)
    png += chunk("IDAT", bytes(stream))
    png += chunk("IEND")
    with open(target, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()

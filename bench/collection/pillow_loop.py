"""The peer check of the collection benchmark: Pillow over a list of files.

Usage: python3 pillow_loop.py verify|load LIST
  verify  Image.open(name).verify() for each name: Pillow reads the chunks
          and their CRCs, not the image data
  load    Image.open(name).load(): the image decoded, as a program that
          uses the files would
Prints, on standard error, how many files raised and the seconds of the
loop alone (without the interpreter's start and the import); exits 0.
"""
import sys
import time

from PIL import Image


def main():
    mode, list_name = sys.argv[1], sys.argv[2]
    with open(list_name, "rb") as names:
        files = [line.rstrip(b"\r\n").decode("utf-8", "surrogateescape") for line in names]
    start = time.perf_counter()
    failed = 0
    for name in files:
        if not name:
            continue
        try:
            with Image.open(name) as image:
                if mode == "verify":
                    image.verify()
                else:
                    image.load()
        except Exception:  # any damage: the peer's verdict is "not ok"
            failed += 1
    seconds = time.perf_counter() - start
    print(f"{len(files)} files, {failed} raised, loop {seconds:.4f} s", file=sys.stderr)


if __name__ == "__main__":
    main()

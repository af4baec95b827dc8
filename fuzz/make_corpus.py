#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the files under examples/.

Usage: fuzz/make_corpus.py [motravex executable]

The executable, when given, converts the example images to text images first, so that the
document target also starts from text images exactly as we write them. Seeds that the fuzzers
found and that were fixed live beside these under fuzz/corpus/<target>/regression-* and are left
alone.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_seeds(target, seeds):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    for name in os.listdir(directory):
        if not name.startswith("regression-"):
            os.remove(os.path.join(directory, name))
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def tokens_of(image):
    """The token bytes of an image's first entry."""
    data = image[55:]
    h = data[0]
    n = data[h + 4] | data[h + 5] << 8
    return data[h + 6:h + 6 + n]


def text_images(executable, images):
    """The text images that the executable writes for the example images."""
    if not executable:
        return {}
    with tempfile.TemporaryDirectory() as scratch:
        for path in images:
            shutil.copy(path, scratch)
        subprocess.run([os.path.abspath(executable)] + [os.path.basename(p) for p in images],
                       cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        return {os.path.basename(p): read(p) for p in glob.glob(os.path.join(scratch, "*.AS7"))}


def main():
    images = sorted(glob.glob(os.path.join(EXAMPLES, "*.47P")))
    documents = sorted(glob.glob(os.path.join(EXAMPLES, "*.AS7")) +
                       glob.glob(os.path.join(EXAMPLES, "*.UUE")))
    written = text_images(sys.argv[1] if len(sys.argv) > 1 else None, images)

    # The image target's first byte steers it: 0 reads the file as it is, 3 mends its length
    # and checksum, 0x04 reads it a byte at a time.
    seeds = {}
    for path in images:
        base = os.path.basename(path)
        seeds[base] = b"\x00" + read(path)
        seeds[base + ".mended"] = b"\x03" + read(path)
    seeds["GAME.47P.bytewise"] = b"\x04" + read(os.path.join(EXAMPLES, "GAME.47P"))
    write_seeds("fuzz_image", seeds)

    seeds = {os.path.basename(p): b"\x00" + read(p) for p in documents}
    seeds.update({name: b"\x00" + data for name, data in written.items()})
    seeds["LIBRARY.UUE.bytewise"] = b"\x01" + read(os.path.join(EXAMPLES, "LIBRARY.UUE"))
    # 0x40: converted once more from the list of all its lines, and compared.
    seeds["LIBRARY.UUE.both"] = b"\x40" + read(os.path.join(EXAMPLES, "LIBRARY.UUE"))
    # 0x80: read once more block by block apart, and compared; 0x8B: the same in chunks of
    # 4096 bytes with the second read failing, inside a block.
    seeds["LIBRARY.UUE.apart"] = b"\x80" + read(os.path.join(EXAMPLES, "LIBRARY.UUE"))
    seeds["LIBRARY.UUE.apart.failing"] = b"\x8B" + read(os.path.join(EXAMPLES, "LIBRARY.UUE"))
    write_seeds("fuzz_document", seeds)

    seeds = {os.path.basename(p) + ".tokens": bytes(tokens_of(read(p))) for p in images}
    for path in documents:
        for i, line in enumerate(read(path).splitlines()):
            if line and not line.startswith(b"\\"):
                seeds["%s.line%d" % (os.path.basename(path), i)] = line
    write_seeds("fuzz_codecs", seeds)

    # The escape target's first byte: the capacity for expand_escapes in its low six bits.
    seeds = {}
    for path in documents:
        for i, line in enumerate(read(path).splitlines()):
            if b"\\" in line:
                seeds["%s.line%d" % (os.path.basename(path), i)] = bytes([20 + i % 30]) + line
    write_seeds("fuzz_escapes", seeds)

    # The round-trip target reads a valid image as it is; anything else as the fields of one.
    seeds = {os.path.basename(p): read(p) for p in images}
    seeds["odd.fields"] = (b"A\x00B\x29\x3F" + bytes(3) + b"HI\x00\r\n\t\x1a" + bytes(35) +
                           b"\x41\xbb\x3f\x3f\x06\x41\x07\x62\x00\x5c\x05\x5d")
    write_seeds("fuzz_round_trip", seeds)


if __name__ == "__main__":
    main()

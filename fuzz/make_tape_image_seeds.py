#!/usr/bin/env python3
"""Writes the tape image fuzzer's seeds: every block type of every image format korvin reads.

    fuzz/make_tape_image_seeds.py [DIR]     (default: fuzz/corpus/tape_image_fuzz)

Each seed is what tape_image_fuzz takes: a first byte that chooses the file's name (and so the
format libspectrum guesses: the order of its NAMES), then the image. The formats are those
libspectrum reads as tapes and korvin opens: TZX (every block ID), TAP and its SPC, STA and LTP
kin, Warajevo's TAP, CSW (versions 1 and 2, plain and compressed), PZX (every block), and images
packed with gzip or zip. (Z80Em's raw samples libspectrum does not recognise by content or name,
so korvin cannot open them.) One seed a block type, each block followed by a
short tone so that there is signal after it, and one image of a format with all
its block types together. The seeds are small and valid (or, where a format knows damaged forms,
damaged the way the reader must refuse), so that the fuzzer starts from every path.
"""
import gzip
import io
import os
import struct
import sys
import zipfile
import zlib

# The first byte of a seed: the index of the name the fuzzer gives the image.
NAME = {"tzx": 0, "tap": 1, "csw": 2, "pzx": 3, "spc": 4, "sta": 5, "ltp": 6, "none": 7}

TZX_HEADER = b"ZXTape!\x1a\x01\x14"


def w16(v):
    return struct.pack("<H", v)


def w24(v):
    return struct.pack("<I", v)[:3]


def w32(v):
    return struct.pack("<I", v)


def spectrum_block(flag, payload):
    check = flag
    for b in payload:
        check ^= b
    return bytes([flag]) + bytes(payload) + bytes([check])


HEADER = spectrum_block(0x00, b"\x03" + b"seed      " + w16(4) + w16(32768) + w16(32768))
DATA = spectrum_block(0xFF, b"\x01\x02\x03\x04")


def tzx_standard(block, pause=100):
    return b"\x10" + w16(pause) + w16(len(block)) + block


def tzx_turbo(block, last_bits=8):
    return (b"\x11" + w16(2168) + w16(667) + w16(735) + w16(855) + w16(1710) + w16(300) +
            bytes([last_bits]) + w16(100) + w24(len(block)) + block)


def symbol(flags, *pulses, max_pulses=None):
    pulses = list(pulses) + [0] * ((max_pulses or len(pulses)) - len(pulses))
    return bytes([flags]) + b"".join(w16(p) for p in pulses)


def generalised(pause, pilot_runs, pilot_table, pilot_max, data_symbols, data_table, data_max, data):
    """TZX ID 0x19: pilot_runs [(symbol, repeats)], tables [(flags, pulses...)]."""
    body = w16(pause)
    body += w32(len(pilot_runs)) + bytes([pilot_max, len(pilot_table) % 256])
    body += w32(data_symbols) + bytes([data_max, len(data_table) % 256])
    body += b"".join(symbol(s[0], *s[1:], max_pulses=pilot_max) for s in pilot_table)
    body += b"".join(bytes([s]) + w16(r) for s, r in pilot_runs)
    body += b"".join(symbol(s[0], *s[1:], max_pulses=data_max) for s in data_table)
    body += data
    return b"\x19" + w32(len(body)) + body


def text(s):
    return bytes([len(s)]) + s


TZX_BLOCKS = {
    "10-standard": tzx_standard(HEADER),
    "11-turbo": tzx_turbo(DATA, 6),
    "12-pure-tone": b"\x12" + w16(2168) + w16(100),
    "12-pure-tone-of-no-pulses": b"\x12" + w16(2168) + w16(0),
    "12-pure-tone-of-length-0": b"\x12" + w16(0) + w16(999),
    "13-pulses": b"\x13\x03" + w16(667) + w16(735) + w16(2000),
    "13-pulses-of-length-0": b"\x13\x05" + w16(0) * 5,
    "14-pure-data": b"\x14" + w16(855) + w16(1710) + b"\x05" + w16(100) + w24(2) + b"\xa5\xf0",
    "15-direct-recording": b"\x15" + w16(79) + w16(100) + b"\x08" + w24(3) + b"\x0f\xf0\x55",
    "16-c64-rom": b"\x16" + w32(4) + b"\0\0\0\0",
    "17-c64-turbo": b"\x17" + w32(4) + b"\0\0\0\0",
    "18-csw": b"\x18" + w32(12) + w16(100) + w24(44100) + b"\x01" + w32(2) + b"\x20\x30",
    "19-generalised": generalised(
        100, [(0, 200), (1, 1)], [(0, 2168), (0, 667, 735)], 2, 16,
        [(0, 855, 855), (0, 1710, 1710)], 2, b"\xa5\x0f"),
    "19-generalised-data-only": generalised(
        100, [], [], 0, 8, [(0, 855, 855), (0, 1710, 1710)], 2, b"\x3c"),
    "19-generalised-three-symbols": generalised(
        100, [(0, 10)], [(3, 1000)], 1, 6, [(0, 500), (1, 900), (2, 1300, 200)], 2, b"\x12\x40"),
    "19-generalised-levels": generalised(
        0, [(0, 4)], [(2, 600), (3, 600)], 1, 4, [(3, 800), (2, 800)], 1, b"\x50"),
    "20-pause": b"\x20" + w16(500),
    "20-stop": b"\x20" + w16(0),
    "21-group-start": b"\x21" + text(b"seeds"),
    "22-group-end": b"\x22",
    "23-jump": b"\x23" + w16(2) + b"\x12" + w16(1000) + w16(4),
    "24-loop-start": b"\x24" + w16(3) + b"\x12" + w16(1000) + w16(4) + b"\x25",
    "25-loop-end": b"\x25",
    "26-call-sequence": b"\x26" + w16(1) + w16(2),
    "27-return": b"\x27",
    "28-select": b"\x28" + w16(9) + b"\x01" + w16(1) + text(b"Part1"),
    "2a-stop-48k": b"\x2a" + w32(0),
    "2b-signal-level": b"\x2b" + w32(1) + b"\x01",
    "30-text": b"\x30" + text(b"korvin seed"),
    "31-message": b"\x31\x02" + text(b"Press play"),
    "32-archive-info": b"\x32" + w16(12) + b"\x02" + b"\x00" + text(b"Seed") + b"\x01" + text(b"Pub"),
    "33-hardware": b"\x33\x02" + b"\x00\x01\x00" + b"\x00\x03\x01",
    "34-emulation-info": b"\x34" + b"\0" * 8,
    "35-custom": b"\x35" + b"POKEs           " + w32(3) + b"abc",
    "40-snapshot": b"\x40\x00" + w24(1) + b"\x00",
    "5a-glue": b"\x5aXTape!\x1a\x01\x14",
}


def csw(version, pulses, compressed=False, rate=44100, extension=b""):
    """CSW: pulses in samples (a byte each, or 0 and a 32-bit count)."""
    body = b"".join(bytes([p]) if 0 < p < 256 else b"\0" + w32(p) for p in pulses)
    head = b"Compressed Square Wave\x1a" + bytes([version])
    if version == 1:
        return head + b"\x01" + w16(rate) + b"\x01\x00" + b"\0\0\0" + body
    if compressed:
        body = zlib.compress(body)
    return (head + b"\x00" + w32(rate) + w32(len(pulses)) + bytes([2 if compressed else 1]) +
            b"\x00" + bytes([len(extension)]) + b"korvin seeds".ljust(16, b"\0") + extension + body)


def pzx_block(tag, body):
    return tag + w32(len(body)) + body


PZX_HEADER = pzx_block(b"PZXT", b"\x01\x00" + b"Seed\0" + b"Publisher\0" + b"Nobody\0")


def pzx_pulses(*pulses):
    """(count, length) pairs: a plain pulse, a repeated one, a long one."""
    out = b""
    for count, length in pulses:
        if count > 1:
            out += w16(0x8000 | count)
        if length >= 0x8000:
            out += w16(0x8000 | (length >> 16)) + w16(length & 0xFFFF)
        else:
            out += w16(length)
    return pzx_block(b"PULS", out)


def pzx_data(bits, data, p0=(855, 855), p1=(1710, 1710), tail=945, level=1):
    body = w32(bits | (level << 31)) + w16(tail) + bytes([len(p0), len(p1)])
    body += b"".join(w16(p) for p in p0) + b"".join(w16(p) for p in p1) + data
    return pzx_block(b"DATA", body)


PZX_BLOCKS = {
    "pzxt-header": b"",
    "puls": pzx_pulses((1, 2168), (1, 667), (1, 735)),
    "puls-repeated": pzx_pulses((3223, 2168), (1, 667), (1, 735)),
    "puls-long": pzx_pulses((1, 0x7FFFFFFF), (1, 1000)),
    "puls-of-length-0": pzx_pulses((5, 0), (1, 100)),
    "data": pzx_data(len(DATA) * 8, DATA),
    "data-part-byte": pzx_data(13, b"\xa5\xf8"),
    "data-no-zero-pulses": pzx_data(8, b"\xff", p0=()),
    "data-no-bits": pzx_data(0, b""),
    "paus": pzx_block(b"PAUS", w32(3500000)),
    "paus-high": pzx_block(b"PAUS", w32(0x80000000 | 35000)),
    "brws": pzx_block(b"BRWS", b"Side A\0"),
    "stop": pzx_block(b"STOP", w16(0)),
    "stop-48k": pzx_block(b"STOP", w16(1)),
    "inly": pzx_block(b"inly", b"\x89PNG"),
    "unknown": pzx_block(b"XXXX", b"1234"),
}


def tap(*blocks):
    return b"".join(w16(len(b)) + b for b in blocks)


def spc(*blocks):
    """SPC and LTP: the length leaves out the flag and the check byte."""
    return b"".join(w16(len(b) - 2) + b for b in blocks)


def sta(*blocks):
    """STA: as SPC, and without the check byte, which the reader makes."""
    return b"".join(w16(len(b) - 2) + b[:-1] for b in blocks)


def warajevo(*blocks, samples=None, packed=None):
    """Warajevo's TAP: the first block's offset, a word, the signature; then blocks, each the
    offsets of the one before and the one after, a size and a flag, and the bytes between the flag
    and the check byte (or, with the size 0xFFFE, samples: a status, the sizes unpacked and
    packed, a word, the samples; with the size 0xFFFF, a packed block: its flag, the sizes
    unpacked and packed, the last command byte's index, the commands and the bytes they take);
    the last block's next offset is 0xFFFFFFFF."""
    body, offset, previous = b"", 12, 0
    parts = [("data", b) for b in blocks] + ([("samples", samples)] if samples else [])
    parts += [("packed", packed)] if packed else []
    for kind, b in parts:
        if kind == "data":
            fields = w16(len(b) - 2) + b[:1] + b[1:-1]
        elif kind == "packed":
            flag, unpacked, commands, taken = b
            data = commands + taken
            fields = w16(0xFFFF) + bytes([flag]) + w16(unpacked) + w16(len(data))
            fields += w16(len(commands) - 1) + data
        else:
            fields = w16(0xFFFE) + b"\x1f" + w16(len(b)) + w16(len(b)) + w16(0) + b
        following = offset + 8 + len(fields)
        body += w32(previous) + w32(following) + fields
        previous, offset = offset, following
    body += w32(previous) + w32(0xFFFFFFFF)
    return w32(12) + w16(0) + w16(0) + w32(0xFFFFFFFF) + body


def seeds():
    signal = b"\x12" + w16(1000) + w16(8)  # a short tone, so that playing the seed is quick
    # libspectrum refuses the IDs it does not read (the C64 blocks, CSW, call and return,
    # emulation info, snapshots); the image of all blocks has the others.
    unread = ("16", "17", "18", "26", "27", "34", "40")
    read = [b for name, b in TZX_BLOCKS.items() if not name.startswith(unread)]
    yield "tzx-all", NAME["tzx"], TZX_HEADER + b"".join(read) + signal
    for name, block in TZX_BLOCKS.items():
        yield "tzx-" + name, NAME["tzx"], TZX_HEADER + block + signal
    yield "tzx-cut-short", NAME["tzx"], (TZX_HEADER + tzx_standard(HEADER) + signal)[:-5]
    yield "tzx-gzip", NAME["none"], gzip.compress(TZX_HEADER + tzx_standard(HEADER) + signal)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("seed.tzx", TZX_HEADER + tzx_standard(HEADER) + signal)
    yield "tzx-zip", NAME["none"], archive.getvalue()

    yield "tap", NAME["tap"], tap(HEADER, DATA)
    yield "tap-empty-entry", NAME["tap"], tap(HEADER, b"", DATA)
    yield "tap-cut-short", NAME["tap"], tap(HEADER, DATA)[:-3]
    yield "spc", NAME["spc"], spc(HEADER, DATA)
    yield "ltp", NAME["ltp"], spc(HEADER, DATA)
    yield "sta", NAME["sta"], sta(HEADER, DATA)
    yield "warajevo", NAME["tap"], warajevo(HEADER, DATA)
    yield "warajevo-samples", NAME["tap"], warajevo(DATA, samples=bytes(range(0, 256, 7)))
    # Two bytes as they are, then repeats that reach back over bytes they write themselves: three
    # of the one before, then fourteen (ten and 4) of those from two before.
    packing = (bytes([0b00100110, 0b11100000]), b"AB" + bytes([2]) + bytes([4, 3]))
    yield "warajevo-packed", NAME["tap"], warajevo(HEADER, packed=(0xFF, 19) + packing)

    pulses = [27, 27, 27, 27, 8, 9, 12, 12, 24, 24, 100000, 200]
    yield "csw-v1", NAME["csw"], csw(1, pulses)
    yield "csw-v2", NAME["csw"], csw(2, pulses)
    yield "csw-v2-z-rle", NAME["csw"], csw(2, pulses, compressed=True)
    yield "csw-v2-extension", NAME["csw"], csw(2, pulses, extension=b"\x01\x02\x03")
    yield "csw-v2-cut-short", NAME["csw"], csw(2, pulses)[:-2]
    yield "csw-v2-z-rle-cut-short", NAME["csw"], csw(2, pulses, compressed=True)[:-3]

    yield "pzx-all", NAME["pzx"], PZX_HEADER + b"".join(PZX_BLOCKS.values())
    for name, block in PZX_BLOCKS.items():
        yield "pzx-" + name, NAME["pzx"], PZX_HEADER + block + pzx_data(len(DATA) * 8, DATA)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "tape_image_fuzz")
    os.makedirs(out, exist_ok=True)
    for name, selector, image in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([selector]) + image)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (corpus/<target>/): a few small, valid inputs in the
byte layout each target reads. Deterministic; run again after changing that layout."""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(5)
# Layout numbers as fuzz_surface.cpp lists them: 1, 2, 4 and 8 bits with a palette, 8 bits with
# masks, then 15, 16, 24 and 32 bits.
PALETTE_BITS = {0: 1, 1: 2, 2: 4, 3: 8}
COMMON_FOR = {4: 6, 5: 4, 6: 4, 7: 2, 8: 0}  # a common mask set that fits each masked depth


def surface_bytes(layout, w, h, own_pitch, keyed, alpha):
    out = bytearray([layout, w - 1, h - 1])
    if layout in COMMON_FOR:
        out.append(0x80 | COMMON_FOR[layout])
    out.append(1 if alpha else 0)
    if own_pitch:
        out.append(3)  # three bytes of row padding
    if layout in PALETTE_BITS:
        # Magenta first, then green (1-bit palettes have no room for it), then other colours.
        n = 1 << PALETTE_BITS[layout]
        colours = [(255, 0, 255)] + ([(0, 255, 0)] if n > 2 else [])
        while len(colours) < n:
            colours.append((rng.randrange(256), rng.randrange(256), rng.randrange(256)))
        out += bytes(v for c in colours for v in c)
    out.append(1 if keyed else 0)
    if keyed:
        out += bytes([0, 0, 0, 1])
    if alpha:
        out.append(128)
    return out


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


for layout in range(9):
    for keyed in (False, True):
        data = bytearray([0]) + surface_bytes(layout, 5, 3, True, keyed, layout == 8)
        data += bytes(rng.randrange(256) for _ in range(5 * 3 * 4))
        write("fuzz_png_writer", f"layout{layout}{'_keyed' if keyed else ''}", data)

    # A 12x6 sheet: two glyphs with right markers and a marker run on the first row, a row
    # line, then one more glyph. Symbols: < 64 marker, < 96 row line, else a colour.
    M, L = 10, 70
    rows = []
    for y in range(3):
        rows.append([200, 150, 120, M, 180 + y, 130, M, M, M, M, M, M])
    rows.append([L] * 12)
    for y in range(2):
        rows.append([110, 140 + y, M] + [M] * 9)
    data = bytearray([1]) + surface_bytes(layout, 12, 6, False, False, False)
    data += bytes(v for row in rows for v in row)
    write("fuzz_font_sheet", f"layout{layout}", data)

indexes = {
    "sprites": open(os.path.join(HERE, "..", "examples", "atlas", "sprites.txt"), "rb").read(),
    "offsets": b"* a.png size 64 64\nhero 0 0 16 16 off 2 3\nfoe 16 0 8 8 off 1\n"
               b"* b.png size 8 8\ntile 0 0 8 8\n",
    "errors": b"* a.png size 4 4\nshort 1 2\nbig 99999999999 0 1 1\n  \t\n*\n",
    "no_header": b"hero 0 0 1 1\n",
    "line_ends": b"\xef\xbb\xbf* a.png\rcr 0 0 2 2 off 1 1\r\nlf 1 1 1 1\n\r* b.png\rz 0 0 1 1\0x\n",
    "typos": b"* a.png\nb 0 0 2 2 Off 7 7\nc 0 0 2 2 offset 8 8\nd 0 0 2 2 off 9,9\n"
             b"e 0 0 1 1 off-1+2 rest\n",
    "parents": b"* a.png\n../evil 0 0 1 1\na/../../x 0 0 1 1\n/abs 0 0 1 1\n..a 0 0 1 1\n"
               b"sub/.. 0 0 1 1\n",
}
for name, text in indexes.items():
    write("fuzz_atlas_index", name, text)


# The offset rewrite: a count of choices, three bytes each (an entry line, then a byte for each
# offset: b % 8 == 0 keeps the old value, 1 and 2 the extremes, else a small value), then an
# index. The same indexes, with offsets given, inherited, partly given and given joined.
def offset_choice(entry, x, y):
    return bytes([entry, x, y])


rewrite_indexes = dict(indexes)
rewrite_indexes["joined"] = (b"* a.png size 64 64\nhero 0 0 16 16 off 5-6\nfoe 0 0 8 8 off+1+2\n"
                             b"bar 1 1 2 2\r\nbaz 0 0 1 1 off 7 # note\n")
for name, text in rewrite_indexes.items():
    choices = offset_choice(0, 44, 68) + offset_choice(1, 1, 0) + offset_choice(2, 0, 59)
    write("fuzz_offset_rewrite", name, bytes([3]) + choices + text)


# The image loader: a first byte (odd for a ".tga" name), then a small file of each format it
# checks, whole, plus a few cut short. Made here byte by byte; no file is copied from elsewhere.
def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(w, h, colour_type, depth, rows, extra=b""):
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth,
                                                                 colour_type, 0, 0, 0))
    raw = b"".join(b"\0" + r for r in rows)
    return head + extra + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def jpeg(w, h):
    def seg(marker, data):
        return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data
    one_code = bytes([1] + [0] * 15 + [0])
    out = b"\xFF\xD8" + seg(0xDB, bytes([0] + [1] * 64))
    out += seg(0xC0, bytes([8]) + struct.pack(">HH", h, w) + bytes([1, 1, 0x11, 0]))
    out += seg(0xC4, b"\x00" + one_code) + seg(0xC4, b"\x10" + one_code)
    out += seg(0xDA, bytes([1, 1, 0, 0, 63, 0]))
    bits = 2 * (w // 8) * (h // 8)
    out += bytes(bits // 8) + (bytes([0xFF >> (bits % 8)]) if bits % 8 else b"")
    return out + b"\xFF\xD9"


def gif(w, h, indices):
    out = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x81, 0, 0)
    out += bytes([0, 0, 0, 255, 0, 255, 0, 255, 0, 9, 9, 9])
    out += b"," + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02"
    acc, nbits, lzw = 0, 0, bytearray()
    codes = []
    for i, v in enumerate(indices):
        if i % 2 == 0:
            codes.append(4)  # a clear code before every two pixels keeps codes at 3 bits
        codes.append(v)
    for code in codes + [5]:
        acc |= code << nbits
        nbits += 3
        while nbits >= 8:
            lzw.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        lzw.append(acc & 0xFF)
    return out + bytes([len(lzw)]) + bytes(lzw) + b"\x00;"


def bmp(w, h, pixel):
    row = (w * 3 + 3) // 4 * 4
    data = b"".join((b"".join(bytes(pixel(x, y)[2::-1]) for x in range(w))).ljust(row, b"\0")
                    for y in reversed(range(h)))
    return (b"BM" + struct.pack("<IIII", 54 + len(data), 0, 54, 40) +
            struct.pack("<iiHHIIiiII", w, h, 1, 24, 0, 0, 0, 0, 0, 0) + data)


def tga(w, h, pixel, rle):
    out = bytes([0, 0, 10 if rle else 2, 0, 0, 0, 0, 0]) + struct.pack("<HHHHBB", 0, 0, w, h,
                                                                      32, 0x28)
    for y in range(h):
        if rle:
            out += bytes([w - 1])
        out += b"".join(bytes([b, g, r, a]) for r, g, b, a in (pixel(x, y) for x in range(w)))
    return out


def colour(x, y):
    return (x * 40 % 256, y * 60 % 256, 255 if (x + y) % 3 else 0, 200 + x)


W, H = 6, 4
rgba = [bytes(v for x in range(W) for v in colour(x, y)) for y in range(H)]
grey = [bytes([x * 50 for x in range(W)]) for _ in range(H)]
loader_seeds = {
    "png_rgba": b"\0" + png(W, H, 6, 8, rgba),
    "png_grey_trns": b"\0" + png(W, H, 0, 8, grey, png_chunk(b"tRNS", b"\0\x64")),
    "png_palette_1bit": b"\0" + png(8, 2, 3, 1, [b"\xA5", b"\x3C"],
                                    png_chunk(b"PLTE", b"\xFF\0\xFF\0\xFF\0")),
    "png_cut": b"\0" + png(W, H, 6, 8, rgba)[:60],
    "jpeg": b"\0" + jpeg(16, 8),
    "jpeg_cut": b"\0" + jpeg(64, 64)[:-10],
    "gif": b"\0" + gif(W, H, [i * 3 % 4 for i in range(W * H)]),
    "bmp": b"\0" + bmp(W, H, colour),
    "tga": b"\1" + tga(W, H, colour, False),
    "tga_rle": b"\1" + tga(W, H, colour, True),
    # Damaged files that once hung the tools or passed as whole.
    "png_trns_770": b"\0" + png(1, 1, 0, 8, [b"\0"])[:33] + struct.pack(">I", 770) + b"tRNS\0\0",
    "gif_cut": b"\0" + gif(W, H, [i % 4 for i in range(W * H)])[:30],
    "bmp_12_bytes": b"\0" + b"BM" + struct.pack("<IIH", 2970, 0, 54),
    "tga_4000": b"\1" + bytes([0, 0, 2] + [0] * 9) + struct.pack("<HHBB", 4000, 4000, 32, 0x28),
}
for name, data in loader_seeds.items():
    write("fuzz_image_loader", name, data)


# Gluing: a mode byte (odd: the rest is the atlas file; even: bits 1-2 the fixed atlas's form,
# RGBA, RGB, palette or keyed palette, bit 3 a ".tga" entry name, bit 4 a second entry that
# edits a pixel), then for an entry file four bytes of its rectangle (x and y as b % 14 - 4,
# w and h as 1 + b % 8) and the file.
def rect(x, y, w, h):
    return bytes([x + 4, y + 4, w - 1, h - 1])


def rgba_rows(w, h, pixel):
    return [bytes(v for x in range(w) for v in pixel(x, y)) for y in range(h)]


glue_seeds = {
    "entry_rgba": bytes([0]) + rect(2, 2, 3, 3) + png(3, 3, 6, 8, rgba_rows(3, 3, colour)),
    "entry_rgb_edge": bytes([2]) + rect(-1, 5, 4, 2) +
                      png(4, 2, 2, 8, rgba_rows(4, 2, lambda x, y: (0, 0, 0) if x == 0
                                                else colour(x, y)[:3])),
    "entry_palette_b_edits": bytes([4 | 16]) + rect(0, 0, 2, 2) +
                             png(2, 2, 3, 8, [b"\0\1", b"\1\0"],
                                 png_chunk(b"PLTE", b"\x28\xe1\x14\0\xff\x14")),
    "entry_keyed_outside": bytes([6]) + rect(6, 6, 4, 4) +
                           png(4, 4, 6, 8, rgba_rows(4, 4, lambda x, y: colour(x, y) if x < 2 and y < 2
                                                     else (0, 0, 0, 0))),
    "entry_tga": bytes([8]) + rect(1, 1, 6, 4) + tga(W, H, colour, False),
    "entry_conflict": bytes([16]) + rect(3, 3, 2, 2) + png(2, 2, 6, 8, rgba_rows(2, 2, colour)),
    "atlas_rgba": bytes([1]) + png(8, 8, 6, 8, rgba_rows(8, 8, colour)),
    "atlas_palette_trns": bytes([1]) + png(6, 6, 3, 8, [bytes([x % 3 for x in range(6)])] * 6,
                                           png_chunk(b"PLTE", b"\0\7\0\x32\7\x3c\x64\7\x78") +
                                           png_chunk(b"tRNS", b"\0")),
    "atlas_grey": bytes([1]) + png(5, 5, 0, 8, [bytes([x * 50 for x in range(5)])] * 5),
    "atlas_bmp": bytes([1]) + bmp(W, H, colour),
}
for name, data in glue_seeds.items():
    write("fuzz_glue_atlas", name, data)

#!/usr/bin/env python3
# Reads a window dump made by `xwd` (ZPixmap, 24 or 32 bits per pixel, as Xvfb's
# TrueColor visuals give).
#   read_xwd.py DUMP X Y     prints "r g b" of one pixel, X and Y from the window's
#                            top-left corner; a negative X or Y counts from the far edge
#   read_xwd.py DUMP --png OUT   writes the whole dump as an 8-bit RGB PNG
import struct
import sys
import zlib


def _header(data, path):
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("%s: not a 24/32-bit ZPixmap window dump" % path)
    return (header_size + ncolors * 12, width, height, byte_order, bits_per_pixel // 8,
            bytes_per_line, (red_mask, green_mask, blue_mask))


def _rgb(raw, byte_order, masks):
    value = int.from_bytes(raw, "big" if byte_order else "little")
    return tuple((value & m) >> ((m & -m).bit_length() - 1) for m in masks)


def read_pixel(path, x, y):
    with open(path, "rb") as f:
        data = f.read()
    start, width, height, byte_order, size, bytes_per_line, masks = _header(data, path)
    if x < 0:
        x += width
    if y < 0:
        y += height
    at = start + y * bytes_per_line + x * size
    return _rgb(data[at:at + size], byte_order, masks)


def write_png(path, out):
    with open(path, "rb") as f:
        data = f.read()
    start, width, height, byte_order, size, bytes_per_line, masks = _header(data, path)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = start + y * bytes_per_line
        for x in range(width):
            rows.extend(_rgb(data[line + x * size:line + (x + 1) * size], byte_order, masks))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[2] == "--png":
        write_png(sys.argv[1], sys.argv[3])
    else:
        r, g, b = read_pixel(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
        print(r, g, b)

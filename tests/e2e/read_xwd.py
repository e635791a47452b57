#!/usr/bin/env python3
# Reads one pixel of a window dump made by `xwd` (ZPixmap, 24 or 32 bits per pixel, as
# Xvfb's TrueColor visuals give). Usage: read_xwd.py DUMP X Y -> "r g b", X and Y from
# the window's top-left corner; a negative X or Y counts from the right or bottom edge.
import struct
import sys


def read_pixel(path, x, y):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("%s: not a 24/32-bit ZPixmap window dump" % path)
    if x < 0:
        x += width
    if y < 0:
        y += height
    at = header_size + ncolors * 12 + y * bytes_per_line + x * (bits_per_pixel // 8)
    raw = data[at:at + bits_per_pixel // 8]
    value = int.from_bytes(raw, "big" if byte_order else "little")

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    return channel(red_mask), channel(green_mask), channel(blue_mask)


if __name__ == "__main__":
    r, g, b = read_pixel(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
    print(r, g, b)

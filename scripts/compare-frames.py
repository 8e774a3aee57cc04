#!/usr/bin/env python3
"""Compares PNG frames of two capture folders: compare-frames.py REFERENCE OTHER FRAME...

Prints, for each frame number, the largest difference of one channel (0-255), the mean
difference and the share of pixels with a channel more than 32 apart, then the largest of
each over all frames as a last line "max MAX mean MEAN far FAR". Reads the 8-bit RGB and RGBA
PNG files the player writes, with the standard library only.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"{path}: only 8-bit RGB or RGBA, not interlaced")
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    # RGB only: the alpha of a frame is not shown.
    pixels = bytearray()
    for line in rows:
        for x in range(0, stride, channels):
            pixels += line[x:x + 3]
    return width, height, pixels


def main():
    reference, other, frames = sys.argv[1], sys.argv[2], sys.argv[3:]
    worst = [0, 0.0, 0.0]
    for frame in frames:
        name = f"frame_{int(frame):05d}.png"
        w1, h1, a = read_png(f"{reference}/{name}")
        w2, h2, b = read_png(f"{other}/{name}")
        if (w1, h1) != (w2, h2):
            print(f"{name}: {w2}x{h2}, the reference is {w1}x{h1}")
            return 1
        diffs = [abs(x - y) for x, y in zip(a, b)]
        far = sum(1 for i in range(0, len(diffs), 3) if max(diffs[i:i + 3]) > 32)
        stats = (max(diffs), sum(diffs) / len(diffs), 100.0 * far / (w1 * h1))
        print(f"{name}: max {stats[0]} mean {stats[1]:.3f} far {stats[2]:.3f}%")
        worst = [max(worst[0], stats[0]), max(worst[1], stats[1]), max(worst[2], stats[2])]
    print(f"max {worst[0]} mean {worst[1]:.3f} far {worst[2]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

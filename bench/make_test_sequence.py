#!/usr/bin/env python3
"""Writes a moving synthetic test sequence as raw YUV 4:2:0 frames (one file per frame).

usage: make_test_sequence.py DIR [FRAMES] [WIDTH] [HEIGHT]

The picture has texture (a sine pattern), edges (a bright square moving right, a dark disc
moving diagonally) and a slow horizontal pan of the background, so both the block
decisions and the motion search have work to do.
"""
import math
import os
import sys


def frame(t, w, h):
    y = bytearray(w * h)
    for r in range(h):
        for c in range(w):
            x = c + 2 * t  # the background pans two pixels a frame
            v = 128 + 50 * math.sin(x / 9.0) * math.cos(r / 7.0) + 30 * math.sin((x + r) / 23.0)
            sx, sy = 10 + 3 * t, h // 3
            if sx <= c < sx + 32 and sy <= r < sy + 32:
                v = 220
            dx, dy = w - 30 - 2 * t, 20 + t
            if (c - dx) ** 2 + (r - dy) ** 2 < 14 ** 2:
                v = 30
            y[r * w + c] = max(16, min(235, int(v)))
    cw, ch = w // 2, h // 2
    cb = bytearray(cw * ch)
    cr = bytearray(cw * ch)
    for r in range(ch):
        for c in range(cw):
            cb[r * cw + c] = 128 + int(40 * math.sin((c + t) / 11.0))
            cr[r * cw + c] = 128 + int(40 * math.cos((r - t) / 13.0))
    return bytes(y + cb + cr)


def main():
    out = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 176
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 144
    os.makedirs(out, exist_ok=True)
    for t in range(frames):
        with open(os.path.join(out, "frame_%03d.yuv" % t), "wb") as f:
            f.write(frame(t, w, h))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes what the demo peer sends: a moving test picture (PGM frames and the list file
kavox-cli --video-files reads) and a tone (8 kHz mono 16-bit WAV: 440 Hz, half a second on,
half a second off).

usage: scripts/make_demo_media.py OUT_DIR [SECONDS_OF_TONE]
"""
import math
import os
import struct
import sys
import wave

WIDTH, HEIGHT, FRAMES = 160, 120, 40
RATE = 8000


def frame(n):
    # A grey ramp with a bright ball running round and a dark bar sweeping down.
    cx = WIDTH / 2 + 50 * math.cos(2 * math.pi * n / FRAMES)
    cy = HEIGHT / 2 + 35 * math.sin(2 * math.pi * n / FRAMES)
    bar = (n * HEIGHT // FRAMES)
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            v = 40 + (x * 150) // WIDTH
            if abs(y - bar) < 4:
                v = 20
            if (x - cx) ** 2 + (y - cy) ** 2 < 15 ** 2:
                v = 250
            row.append(v)
        rows.append(bytes(row))
    return b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT) + b"".join(rows)


def main():
    out = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    os.makedirs(out, exist_ok=True)
    names = []
    for n in range(FRAMES):
        name = os.path.join(os.path.abspath(out), "demo%02d.pgm" % n)
        with open(name, "wb") as f:
            f.write(frame(n))
        names.append(name)
    with open(os.path.join(out, "pictures.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    with wave.open(os.path.join(out, "tone.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        second = b"".join(
            struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / RATE)) if i < RATE // 2 else 0)
            for i in range(RATE))
        w.writeframes(second * seconds)


if __name__ == "__main__":
    main()

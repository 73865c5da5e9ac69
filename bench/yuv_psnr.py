#!/usr/bin/env python3
"""Mean Y-PSNR of two raw YUV 4:2:0 sequences of the same size.

usage: yuv_psnr.py REFERENCE DECODED WIDTH HEIGHT
"""
import math
import sys


def main():
    ref = open(sys.argv[1], "rb").read()
    dec = open(sys.argv[2], "rb").read()
    w, h = int(sys.argv[3]), int(sys.argv[4])
    luma, size = w * h, w * h * 3 // 2
    frames = min(len(ref), len(dec)) // size
    total = 0.0
    for i in range(frames):
        a = ref[i * size:i * size + luma]
        b = dec[i * size:i * size + luma]
        mse = sum((x - y) ** 2 for x, y in zip(a, b)) / luma
        total += 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
    print("%.2f" % (total / frames if frames else 0))


if __name__ == "__main__":
    main()

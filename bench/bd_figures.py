#!/usr/bin/env python3
"""Bjontegaard deltas between rate-PSNR curves.

usage: bd_figures.py POINTS

POINTS has one line per coded point: "CURVE KBITS PSNR". Prints, for every curve whose name
starts with "kavox" against every other curve: BD-rate (the mean change of bit rate at equal
PSNR, in %; negative = fewer bits) and BD-PSNR (the mean PSNR change at equal rate, in dB),
each over the range where both curves overlap. Each curve is a least-squares cubic through
its points (log10 rate against PSNR), as in VCEG-M33; a pair that does not overlap, or a
curve of fewer than four points, gives "n/a".
"""
import math
import sys
from collections import OrderedDict


def solve(a, b):
    """Gaussian elimination with partial pivoting; a is n x n, b has n entries."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        if abs(m[col][col]) < 1e-12:
            raise ValueError("singular")
        for r in range(n):
            if r != col:
                f = m[r][col] / m[col][col]
                for c in range(col, n + 1):
                    m[r][c] -= f * m[col][c]
    return [m[i][n] / m[i][i] for i in range(n)]


def cubic_fit(xs, ys):
    """Coefficients c0..c3 of the least-squares cubic through (xs, ys)."""
    a = [[sum(x ** (i + j) for x in xs) for j in range(4)] for i in range(4)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(4)]
    return solve(a, b)


def integral(c, lo, hi):
    def antiderivative(x):
        return sum(c[i] * x ** (i + 1) / (i + 1) for i in range(4))
    return antiderivative(hi) - antiderivative(lo)


def mean_difference(xa, ya, xb, yb):
    """Mean of (fit b - fit a) of y over x where both curves have points."""
    lo, hi = max(min(xa), min(xb)), min(max(xa), max(xb))
    if hi <= lo:
        return None
    ca, cb = cubic_fit(xa, ya), cubic_fit(xb, yb)
    return (integral(cb, lo, hi) - integral(ca, lo, hi)) / (hi - lo)


def bd(anchor, test):
    """(BD-rate in %, BD-PSNR in dB) of test against anchor, or None where undefined."""
    if len(anchor) < 4 or len(test) < 4:
        return None, None
    ra = [math.log10(r) for r, _ in anchor]
    pa = [p for _, p in anchor]
    rt = [math.log10(r) for r, _ in test]
    pt = [p for _, p in test]
    try:
        d_psnr = mean_difference(ra, pa, rt, pt)
        d_log_rate = mean_difference(pa, ra, pt, rt)
    except ValueError:
        return None, None
    d_rate = None if d_log_rate is None else (10 ** d_log_rate - 1) * 100
    return d_rate, d_psnr


def show(value, unit):
    return "n/a" if value is None else "%+.1f%s" % (value, unit)


def main():
    curves = OrderedDict()
    for line in open(sys.argv[1]):
        fields = line.split()
        if len(fields) == 3:
            curves.setdefault(fields[0], []).append((float(fields[1]), float(fields[2])))
    print("%-20s %-20s %10s %10s" % ("curve", "against", "BD-rate", "BD-PSNR"))
    for name, points in curves.items():
        if not name.startswith("kavox"):
            continue
        for other, anchor in curves.items():
            if other == name:
                continue
            d_rate, d_psnr = bd(anchor, points)
            print("%-20s %-20s %10s %10s" % (name, other, show(d_rate, " %"),
                                             show(d_psnr, " dB")))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes chimp.pgm, the test picture: a synthetic 160x120 grey face drawn from circles and
ellipses over a vertical ramp. Run from this folder: python3 make_chimp_pgm.py"""

WIDTH, HEIGHT = 160, 120


def inside(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def sample(x, y):
    value = 60 + y // 2  # background ramp, darker at the top
    shapes = [  # later shapes cover earlier ones: (cx, cy, rx, ry, grey)
        (45, 50, 16, 16, 90),    # ears
        (115, 50, 16, 16, 90),
        (45, 50, 9, 9, 170),
        (115, 50, 9, 9, 170),
        (80, 60, 36, 42, 80),    # head
        (80, 72, 26, 26, 185),   # face
        (68, 56, 7, 6, 250),     # eyes
        (92, 56, 7, 6, 250),
        (68, 57, 3, 3, 20),
        (92, 57, 3, 3, 20),
        (80, 80, 16, 10, 210),   # muzzle
        (75, 76, 2, 2, 40),      # nostrils
        (85, 76, 2, 2, 40),
        (80, 88, 10, 2, 50),     # mouth
    ]
    for cx, cy, rx, ry, grey in shapes:
        if inside(x, y, cx, cy, rx, ry):
            value = grey
    return value


def main():
    pixels = bytes(sample(x, y) for y in range(HEIGHT) for x in range(WIDTH))
    with open("chimp.pgm", "wb") as out:
        out.write(b"P5\n# kavox test picture, made by make_chimp_pgm.py\n%d %d\n255\n"
                  % (WIDTH, HEIGHT))
        out.write(pixels)


if __name__ == "__main__":
    main()

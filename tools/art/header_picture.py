#!/usr/bin/env python3
"""Draws the faceplate's 102 x 102 header picture: a record on a frosted plate.

Writes raw RGBA, four bytes per pixel, rows from the top, alpha not
premultiplied (41,616 bytes), to the path given (default:
resources/header-picture.rgba). Standard library only; the same script always
gives the same bytes.

The plate is one uniform colour at half opacity, so that it blends with the
dark header band behind it; its corners beside the record stay uniform over
more than 12 texels, which the screenshot tests use to check that the picture
is blended straight (not premultiplied) over the band.
"""
import math
import sys

SIZE = 102
CENTRE = SIZE / 2
SUPERSAMPLE = 4

PLATE = (0xEB, 0xE6, 0xDA, 128)
PLATE_RADIUS = 10          # corner radius of the plate
DISC = (0x1B, 0x1A, 0x17, 255)
DISC_RADIUS = 40
GROOVE = (0x3A, 0x37, 0x31, 255)
GROOVES = (20.5, 38.5)     # the band of grooves, inner and outer radius
GROOVE_PITCH = 2.25
SHEEN = (0x6A, 0x67, 0x62, 255)
LABEL = (0xF2, 0xA9, 0x3B, 255)
LABEL_RIM = (0xC9, 0x8A, 0x2E, 255)
LABEL_RADIUS = 15
SPINDLE_RADIUS = 2.5
CLICK = (0xE2, 0x55, 0x3F, 255)


def inside_rounded_square(x, y, size, r):
    """True inside a square of side `size` at the origin with corners of radius `r`."""
    cx = min(max(x, r), size - r)
    cy = min(max(y, r), size - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """Straight-alpha colour of one sample point, or None where nothing is drawn."""
    dx, dy = x - CENTRE, y - CENTRE
    d = math.hypot(dx, dy)
    if d <= SPINDLE_RADIUS:
        return None
    if d <= LABEL_RADIUS - 1.5:
        return LABEL
    if d <= LABEL_RADIUS:
        return LABEL_RIM
    if d <= DISC_RADIUS:
        # A click on the record: a short bright scratch across the grooves.
        along = (dx + dy) / math.sqrt(2)
        across = (dx - dy) / math.sqrt(2)
        if 24 <= along <= 34 and abs(across - 6) <= 0.9:
            return CLICK
        if GROOVES[0] <= d <= GROOVES[1]:
            # Light catches the grooves towards the upper left.
            angle = math.atan2(dy, dx)
            lit = math.cos(angle + 3 * math.pi / 4) > 0.82
            phase = (d - GROOVES[0]) % GROOVE_PITCH
            if phase < 0.7:
                return SHEEN if lit else GROOVE
        return DISC
    if inside_rounded_square(x, y, SIZE, PLATE_RADIUS):
        return PLATE
    return None


def texel(px, py, colour=colour_at):
    """Averages the supersamples of one texel, weighting colour by coverage."""
    total_a = 0.0
    rgb = [0.0, 0.0, 0.0]
    n = SUPERSAMPLE * SUPERSAMPLE
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            c = colour(px + (sx + 0.5) / SUPERSAMPLE, py + (sy + 0.5) / SUPERSAMPLE)
            if c is None:
                continue
            a = c[3] / 255.0
            total_a += a
            for k in range(3):
                rgb[k] += c[k] * a
    if total_a == 0:
        return (0, 0, 0, 0)
    return tuple(round(v / total_a) for v in rgb) + (round(255 * total_a / n),)


def render(size, colour, out):
    """Writes a size x size picture of `colour`, rows from the top, to `out`."""
    data = bytearray()
    for y in range(size):
        for x in range(size):
            data.extend(texel(x, y, colour))
    assert len(data) == size * size * 4
    with open(out, "wb") as f:
        f.write(data)


def main():
    render(SIZE, colour_at, sys.argv[1] if len(sys.argv) > 1 else "resources/header-picture.rgba")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the application's 256 x 256 icon: the faceplate's header picture (a
record on a frosted plate) on a dark rounded tile in the colour of the
faceplate's header band.

Writes raw RGBA, four bytes per pixel, rows from the top, alpha not
premultiplied (262,144 bytes), to the path given (default:
resources/app-icon.rgba). Standard library only; the same script always gives
the same bytes.
"""
import sys

import header_picture

SIZE = 256
TILE = (0x3C, 0x3A, 0x36, 255)
TILE_RADIUS = 44
MARGIN = 14                      # around the picture, inside the tile
SCALE = header_picture.SIZE / (SIZE - 2 * MARGIN)


def colour_at(x, y):
    """The picture blended straight over the tile, or None outside the tile."""
    if not header_picture.inside_rounded_square(x, y, SIZE, TILE_RADIUS):
        return None
    c = header_picture.colour_at((x - MARGIN) * SCALE, (y - MARGIN) * SCALE)
    if c is None:
        return TILE
    a = c[3] / 255.0
    return tuple(c[k] * a + TILE[k] * (1 - a) for k in range(3)) + (255,)


if __name__ == "__main__":
    header_picture.render(SIZE, colour_at, sys.argv[1] if len(sys.argv) > 1 else "resources/app-icon.rgba")

#!/usr/bin/python3
"""Draws the tray glyphs: a thick ring open at its upper right with a small circle in the
opening, in four sets (running/idle x light/dark tray) at 16, 20, 24, 32 and 64 pixels.
Run it from this folder to redraw the PNG files the build embeds."""
from PIL import Image, ImageDraw

SIZES = (16, 20, 24, 32, 64)
SCALE = 16
SETS = {
    "running-light": ((26, 25, 23), None),
    "running-dark": ((241, 238, 230), None),
    "idle-light": ((26, 25, 23), (163, 118, 26)),
    "idle-dark": ((241, 238, 230), (233, 185, 73)),
}


def draw(size, ring, fill):
    n = size * SCALE
    u = n / 752.0  # the artwork's 752-unit square, origin (114, 144)

    def p(x, y):
        return ((x - 114) * u, (y - 144) * u)

    ring_layer = Image.new("L", (n, n), 0)
    d = ImageDraw.Draw(ring_layer)
    cx, cy = p(490, 520)
    r_out, r_in = 355 * u, 215 * u
    d.ellipse((cx - r_out, cy - r_out, cx + r_out, cy + r_out), fill=255)
    d.ellipse((cx - r_in, cy - r_in, cx + r_in, cy + r_in), fill=0)
    kx, ky = p(702, 308)
    k = 151 * u
    d.ellipse((kx - k, ky - k, kx + k, ky + k), fill=0)

    dot_layer = Image.new("L", (n, n), 0)
    dd = ImageDraw.Draw(dot_layer)
    if fill is None:
        r_o, r_i = 115 * u, 55 * u
        dd.ellipse((kx - r_o, ky - r_o, kx + r_o, ky + r_o), fill=255)
        dd.ellipse((kx - r_i, ky - r_i, kx + r_i, ky + r_i), fill=0)
    else:
        r = 115 * u
        dd.ellipse((kx - r, ky - r, kx + r, ky + r), fill=255)

    out = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    out.paste(Image.new("RGBA", (n, n), ring + (255,)), (0, 0), ring_layer)
    out.paste(Image.new("RGBA", (n, n), (fill or ring) + (255,)), (0, 0), dot_layer)
    return out.resize((size, size), Image.LANCZOS)


for name, (ring, fill) in SETS.items():
    for size in SIZES:
        draw(size, ring, fill).save(f"{name}-{size}.png", optimize=True)

#!/usr/bin/env python3
"""Writes the basis lookup tables lutf.raw (foreground, also used for skin)
and lutb.raw (background) of a day or night scene.

Each file holds five tables of 33 x 33 x 33 vertices with three channels:
539055 little-endian float32 values, table k outermost, then vertex
v = x + 33 y + 1089 z (x indexed by red, y by green, z by blue), then
channel c. Table 0 is the identity (vertex (x, y, z) maps to (x, y, z) / 32);
tables 1 to 4 are designed looks, clipped to [0, 1].
"""

import argparse
import os

import numpy as np

DIM = 33


def grid():
    axis = np.arange(DIM, dtype=np.float64) / (DIM - 1)
    # index order z, y, x so that flattening gives v = x + 33 y + 1089 z
    b, g, r = np.meshgrid(axis, axis, axis, indexing="ij")
    return r, g, b


def luma(r, g, b):
    return 0.299 * r + 0.587 * g + 0.114 * b


def saturate(r, g, b, amount):
    y = luma(r, g, b)
    return y + (r - y) * amount, y + (g - y) * amount, y + (b - y) * amount


def s_curve(v, strength):
    return v + strength * v * (1 - v) * (2 * v - 1)


def looks(scene, region):
    r, g, b = grid()
    ident = (r, g, b)
    lift = 0.0 if scene == "day" else 0.04  # night looks lift the shadows a little
    if region == "f":
        tables = [
            ident,
            (r * 1.06 + 0.01, g * 1.01, b * 0.94),                     # warm skin tone
            tuple(np.power(c, 0.85) + lift for c in ident),             # brighten
            tuple(s_curve(c, 0.6) for c in ident),                      # contrast
            saturate(r, g, b, 1.25),                                    # vivid
        ]
    else:
        tables = [
            ident,
            (r * 0.95, g * 1.0, b * 1.06 + 0.01),                      # cool
            tuple(np.power(c, 1.15) + lift for c in ident),             # darken
            saturate(r, g, b, 0.75),                                    # muted
            (s_curve(r, 0.4) * 1.03, g, s_curve(b, 0.4) * 0.97 + 0.02),  # split tone
        ]
    out = []
    for k, t in enumerate(tables):
        stacked = np.stack([np.asarray(c, np.float64) for c in t], axis=-1).reshape(-1, 3)
        if k > 0:
            stacked = np.clip(stacked, 0.0, 1.0)
        out.append(stacked.astype("<f4"))
    return np.concatenate(out).reshape(-1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scene", choices=["day", "night"], required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    for region in ("f", "b"):
        data = looks(args.scene, region)
        assert data.size == 5 * DIM ** 3 * 3
        data.tofile(os.path.join(args.out_dir, "lut%s.raw" % region))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The training copies of the table steps (tools/train/vimora_ops.py)
against the fixtures that tests/train/test_trained_bundle.cpp checks the
library's C++ forms against. Together the two fail when either copy of a
formula drifts from the other:

  data/trained/<scene>/parity.txt   written by the training
                                    (tools/train/parity.py): vertex
                                    positions, the region mix and the blend,
                                    with the strengths of the tuning file
  tests/train/blend_fixture.txt     written by this file (--write): the
                                    blend with six distinct region strengths,
                                    which the trained fixtures (all strengths
                                    1) cannot tell apart

Blend pattern (64 x 48, every value constant over each 2 x 2 block, where the
library's per-block chroma and training's per-pixel chroma agree), with
bx = x / 2 and by = y / 2 (integer divisions):
  photo     R = 8 bx, G = 10 by, B = (6 bx + 4 by) mod 256
  enhanced  R = (8 bx + 60) mod 256, G = 255 - 10 by, B = (5 bx by) mod 256
  portrait weight byte = min(255, 16 bx)
  skin weight byte = min(255, 12 by) if bx >= 12 else 0
  strengths 0.62 0.71 0.35 0.42 0.55 0.8, blending table rise 70, fall 30
The fixture holds the blending table as well: its off-by-one drifts are
below the colour conversions' differences in the blended photo.

Run: /usr/bin/python3 tests/train/test_training_copies.py (CTest runs it as
TrainingCopies; skipped without python3-torch).
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
try:
    import torch
except ImportError:  # pragma: no cover
    print("python3-torch is not installed: skipped")
    sys.exit(77)

import numpy as np  # noqa: E402

import parity  # noqa: E402
import pipeline  # noqa: E402
import vimora_ops as ops  # noqa: E402

BLEND_FIXTURE = os.path.join(HERE, "blend_fixture.txt")
BLEND_SIZE = (64, 48)
BLEND_STRENGTHS = (0.62, 0.71, 0.35, 0.42, 0.55, 0.8)
BLEND_RISE, BLEND_FALL = 70, 30


def read_fixture(path):
    fixture = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                key, *values = line.split()
                fixture[key] = np.array([float(v) for v in values])
    return fixture


def blend_pattern():
    w, h = BLEND_SIZE
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    bx, by = x // 2, y // 2
    photo = np.stack([8 * bx, 10 * by, (6 * bx + 4 * by) % 256], axis=-1).astype(np.uint8)
    enhanced = np.stack([(8 * bx + 60) % 256, 255 - 10 * by, (5 * bx * by) % 256], axis=-1).astype(np.uint8)
    m = np.minimum(255, 16 * bx).astype(np.uint8)
    s = np.where(bx >= 12, np.minimum(255, 12 * by), 0).astype(np.uint8)
    return photo, enhanced, m, s


def blended_by_training():
    """The blend pattern through vimora_ops.blend_output, in levels."""
    photo, enhanced, m8, s8 = blend_pattern()
    x = torch.from_numpy(photo.reshape(1, -1, 3).astype(np.float32) / 255)
    e = torch.from_numpy(enhanced.reshape(1, -1, 3).astype(np.float32) / 255)
    m = torch.from_numpy(m8.reshape(1, -1).astype(np.float64) / 255).float()
    s = torch.from_numpy(s8.reshape(1, -1).astype(np.float64) / 255).float()
    with torch.no_grad():
        out = ops.blend_output(x, e, m, s, BLEND_STRENGTHS, ops.blending_table(BLEND_RISE, BLEND_FALL))
    return np.round(out.reshape(-1).numpy() * 255)


def blend_fixture_text():
    text = "# blend of the pattern in tests/train/test_training_copies.py, by tools/train/vimora_ops.py\n"
    text += "size %d %d\n" % BLEND_SIZE
    text += parity.fmt("strengths", BLEND_STRENGTHS)
    text += "blend_rise %d\nblend_fall %d\n" % (BLEND_RISE, BLEND_FALL)
    text += parity.fmt("table", ops.blending_table(BLEND_RISE, BLEND_FALL).numpy())
    text += parity.fmt("blended", blended_by_training())
    return text


class TrainingCopies(unittest.TestCase):
    def test_trained_fixtures_are_reproduced(self):
        checked = 0
        for scene in ("day", "night"):
            folder = os.path.join(ROOT, "data", "trained", scene)
            path = os.path.join(folder, "parity.txt")
            if not os.path.exists(path):
                continue
            with self.subTest(scene=scene):
                fx = read_fixture(path)
                basis = [torch.from_numpy(np.fromfile(os.path.join(folder, "lut%s.raw" % r), "<f4")
                                          .reshape(5, ops.VERTICES, 3)) for r in ("f", "b")]
                outs = {k: torch.from_numpy(fx[k].astype(np.float32)).unsqueeze(0)
                        for k in ("TF", "TB", "TSkin", "VF", "VB", "VSkin")}
                for region in ("F", "B", "Skin"):
                    got = ops.intervals(outs["V" + region]).reshape(-1).numpy()
                    self.assertLess(float(np.abs(got - fx["coord_" + region]).max()), 1e-7, region)
                chain = pipeline.Chain(scene)
                chain.strengths = tuple(float(v) for v in fx["strengths"])
                self.assertEqual(int(fx["blend_rise"][0]), pipeline.BLEND_RISE[scene])
                rgb, m8, s8 = parity.pattern_photo()
                x = torch.from_numpy(rgb.reshape(1, -1, 3).astype(np.float32) / 255)
                m = torch.from_numpy(m8.reshape(1, -1).astype(np.float64) / 255).float()
                s = torch.from_numpy(s8.reshape(1, -1).astype(np.float64) / 255).float()
                with torch.no_grad():
                    out, mixed, _ = chain.render(outs, basis[0], basis[1], x, m, s)
                self.assertLess(float(np.abs(mixed.reshape(-1).numpy() - fx["mixed"]).max()), 1e-6)
                blended = np.round(out.reshape(-1).numpy() * 255)
                self.assertEqual(float(np.abs(blended - fx["blended"]).max()), 0.0)
                checked += 1
        if checked == 0:
            self.skipTest("no trained bundle in data/trained")

    def test_blend_fixture_is_reproduced(self):
        fx = read_fixture(BLEND_FIXTURE)
        self.assertEqual(tuple(fx["strengths"]), BLEND_STRENGTHS)
        self.assertEqual((int(fx["blend_rise"][0]), int(fx["blend_fall"][0])), (BLEND_RISE, BLEND_FALL))
        table = ops.blending_table(BLEND_RISE, BLEND_FALL).numpy()
        self.assertLess(float(np.abs(table - fx["table"]).max()), 1e-7)
        self.assertEqual(float(np.abs(blended_by_training() - fx["blended"]).max()), 0.0)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--write"]:
        with open(BLEND_FIXTURE, "w") as f:
            f.write(blend_fixture_text())
        print("wrote", BLEND_FIXTURE)
    else:
        unittest.main()

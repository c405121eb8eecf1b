"""The library's processing chain on training batches, in PyTorch.

From a degraded photo (8-bit levels), its portrait and skin masks and their
blurred forms, to the photo the library hands back: network input and
histograms as the pre-processing makes them, the network, intervals, table
merging, the three table applications, region mixing, and the output blend.
"""

import os
import re

import torch

import vimora_ops as ops

# The tuning file the bundle ships with, and the rise of the library's luma
# blending table for each scene.
TUNING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "VimoraCfg.xml")
BLEND_RISE = {"day": 70, "night": 50}
STRENGTH_KEYS = ("weightL", "weightC", "weightLB", "weightCB", "weightLSkin", "weightCSkin")


def tuning_strengths(scene, path=TUNING):
    """The six region strengths of the scene in the tuning file (portrait
    brightness, colour, background brightness, colour, skin brightness,
    colour), found by their tags as the library finds them."""
    with open(path) as f:
        text = f.read()
    suffix = "Night" if scene == "night" else ""
    values = []
    for key in STRENGTH_KEYS:
        tag = key + suffix
        m = re.search(r"<%s>([^<]*)</%s>" % (tag, tag), text)
        if m is None:
            raise ValueError("%s: no <%s> value" % (path, tag))
        values.append(float(m.group(1)))
    return tuple(values)


def histograms(levels, portrait, skin):
    """levels (B, 3, H, W) integer 0..255; portrait, skin (B, H, W) bool.
    Face histogram over skin pixels, background histogram over pixels
    outside the portrait, 3 x 256 bins each divided by the pixel count
    (a count of 0 taken as 1)."""
    b = levels.shape[0]
    offs = (torch.arange(3).reshape(1, 3, 1, 1) * 256)
    idx = (levels.long() + offs).reshape(b, 3, -1)
    face, back = [], []
    for i in range(b):
        for sel, out in ((skin[i].reshape(-1), face), (~portrait[i].reshape(-1), back)):
            n = max(int(sel.sum()), 1)
            h = torch.bincount(idx[i][:, sel].reshape(-1), minlength=768).float() / n
            out.append(h)
    return torch.stack(face).reshape(b, 1, 1, 768), torch.stack(back).reshape(b, 1, 1, 768)


class Chain:
    def __init__(self, scene):
        self.strengths = tuning_strengths(scene)
        self.table = ops.blending_table(BLEND_RISE[scene])

    def network(self, net, photo8, portrait, skin):
        """photo8 (B, 3, 448, 448) levels as floats; masks (B, 448, 448) 0/1."""
        image = torch.cat([photo8 / 255.0, portrait.unsqueeze(1), skin.unsqueeze(1)], dim=1)
        face, back = histograms(photo8.round().long(), portrait > 0.5, skin > 0.5)
        return net(image, face, back)

    def tables(self, outs, basis_f, basis_b):
        lut_f = ops.merge_luts(basis_f, outs["TF"])
        lut_s = ops.merge_luts(basis_f, outs["TSkin"])
        lut_b = ops.merge_luts(basis_b, outs["TB"])
        return lut_f, lut_b, lut_s

    def render(self, outs, basis_f, basis_b, rgb, m, s):
        """rgb (B, N, 3) photo colours 0..1 (8-bit levels / 255); m, s (B, N)
        blurred portrait and skin weights. Returns (blended, mixed)."""
        lut_f, lut_b, lut_s = self.tables(outs, basis_f, basis_b)
        cf = ops.intervals(outs["VF"])
        cb = ops.intervals(outs["VB"])
        cs = ops.intervals(outs["VSkin"])
        f = ops.apply_lut(rgb, lut_f, cf)
        b = ops.apply_lut(rgb, lut_b, cb)
        k = ops.apply_lut(rgb, lut_s, cs)
        mixed = ops.mix_regions(f, b, k, m, s)
        out = ops.blend_output(rgb, mixed, m, s, self.strengths, self.table)
        return out, mixed, (lut_f, lut_b, lut_s)

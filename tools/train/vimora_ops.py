"""Differentiable forms of the library's table steps, in PyTorch.

Each function mirrors one step of the library, with the same layouts, so a
table or a network trained through them means the same thing when the
library runs it:

  intervals      softmax of each row of 32 logits, cumulative sum, a 0 in
                 front: 3 rows of 33 vertex positions (IntervalsPostProc)
  merge_luts     sum of the five basis tables weighted by the network's five
                 weights, unnormalised and unclamped (MegerLuts)
  apply_lut      trilinear interpolation through the adaptive lattice: the
                 cell is found by a lower-bound search, the fraction is
                 (v - p0) / (p1 - p0 + 1e-10), not clamped
                 (AdaintTriLinearForwardCpu)
  mix_regions    skin * S + F * (M - S) + B * (1 - M), clamped to 0..1
                 (MergeFBSkin)
  blend_output   the enhanced colour turned to Y, U, V and blended into the
                 incoming photo by the region strengths and the luma
                 blending table (YUVPostProcess), then back to RGB

Each copy names the other: the C++ forms are in src/model (the headers
named below each function). tests/train/test_trained_bundle.cpp runs the C++
forms and tests/train/test_training_copies.py these functions on the same
fixtures (data/trained/<scene>/parity.txt, tests/train/blend_fixture.txt),
so a change to one copy of a formula fails one of them until the other copy
follows (and the fixtures are written again).

Layouts: a basis table holds 35937 vertices x 3 channels, vertex
v = r + 33 g + 1089 b (red fastest); tables are tensors (..., 35937, 3).
Colours are floats 0..1; 8-bit levels are v / 255.
"""

import torch

DIM = 33
VERTICES = DIM ** 3
EPS = 1e-10


def identity_lut(dtype=torch.float32):
    axis = torch.arange(DIM, dtype=torch.float64) / (DIM - 1)
    b, g, r = torch.meshgrid(axis, axis, axis, indexing="ij")
    return torch.stack([r, g, b], dim=-1).reshape(VERTICES, 3).to(dtype)


# C++ form: IntervalsPostProc, src/model/adaptive_intervals.h
def intervals(logits):
    """(..., 96) logits -> (..., 3, 33) rising vertex positions from 0 to 1."""
    rows = logits.reshape(*logits.shape[:-1], 3, 32)
    soft = torch.softmax(rows, dim=-1)
    cum = torch.cumsum(soft, dim=-1)
    zero = torch.zeros_like(cum[..., :1])
    return torch.cat([zero, cum], dim=-1)


# C++ form: MegerLuts / MegerLutsOri, src/model/lut_merge.h
def merge_luts(basis, weights):
    """basis (5, 35937, 3), weights (B, 5) -> (B, 35937, 3)."""
    return torch.einsum("bk,kvc->bvc", weights, basis)


# C++ form: AdaintTriLinearForwardCpu, src/model/trilinear_cpu.h
def apply_lut(rgb, lut, coords):
    """rgb (B, N, 3) in 0..1, lut (B, 35937, 3), coords (B, 3, 33) -> (B, N, 3)."""
    cells = []
    fracs = []
    for c in range(3):
        row = coords[:, c, :].contiguous()                      # (B, 33)
        v = rgb[..., c].contiguous()                            # (B, N)
        # first position not below v, as the library's lower bound
        lo = torch.searchsorted(row.detach(), v.detach(), right=False)
        i = (lo - 1).clamp(0, DIM - 2)
        p0 = torch.gather(row, 1, i)
        p1 = torch.gather(row, 1, i + 1)
        cells.append(i)
        fracs.append((v - p0) / (p1 - p0 + EPS))
    fr, fg, fb = fracs
    base = cells[0] + DIM * cells[1] + DIM * DIM * cells[2]    # (B, N)
    out = 0
    for dz in (0, 1):
        wb = fb if dz else 1 - fb
        for dy in (0, 1):
            wg = fg if dy else 1 - fg
            for dx in (0, 1):
                wr = fr if dx else 1 - fr
                idx = base + dx + DIM * dy + DIM * DIM * dz
                corner = torch.gather(lut, 1, idx.unsqueeze(-1).expand(-1, -1, 3))
                out = out + (wr * wg * wb).unsqueeze(-1) * corner
    return out


# C++ form: MergeFBSkin, src/model/output_blend_cpu.h
def mix_regions(f, b, skin, m, s):
    """Region results (B, N, 3), portrait and skin weights (B, N) in 0..1."""
    m = m.unsqueeze(-1)
    s = s.unsqueeze(-1)
    return (skin * s + f * (m - s) + b * (1 - m)).clamp(0.0, 1.0)


# C++ form: CalcBlendingTable, src/model/blending_table.h
def blending_table(rise, fall=30):
    """The luma blending table: rises over 0..rise, 1, falls over the last fall levels."""
    t = torch.ones(256)
    for i in range(rise + 1):
        t[i] = i / rise
    for i in range(255 - fall, 256):
        t[i] = (255 - i) / fall
    return t


# C++ form: RGBToNV12AddStride (the YUV CPU conversion of src/stages)
def rgb_to_yuv(rgb255):
    """Continuous form of the library's RGB to YUV conversion (levels 0..255)."""
    r, g, b = rgb255.unbind(-1)
    y = ((77 * r + 151 * g + 30 * b) / 256).clamp(max=255.0)
    u = ((128 * b - 85 * g - 43 * r) / 256).clamp(max=127.0) + 128
    v = ((128 * r - 107 * g - 21 * b) / 256).clamp(max=127.0) + 128
    return y, u, v


# C++ form: NV12ToRGBRemoveStride (the YUV CPU conversion of src/stages)
def yuv_to_rgb(y, u, v):
    """Continuous form of the library's YUV to RGB conversion (levels 0..255)."""
    r = y + 360 / 256 * (v - 128)
    g = y - 88 / 256 * (u - 128) - 183 / 256 * (v - 128)
    b = y + 454 / 256 * (u - 128)
    return torch.stack([r, g, b], dim=-1).clamp(0.0, 255.0)


# C++ form: YUVPostProcess, src/model/output_blend_cpu.h
def blend_output(photo_rgb, enhanced_rgb, m, s, strengths, table):
    """Blends the enhanced colour into the photo as the library does.

    photo_rgb, enhanced_rgb (B, N, 3) in 0..1; m, s (B, N) the blurred
    portrait and skin weights; strengths (bright, color, brightB, colorB,
    brightSkin, colorSkin); table the 256-entry blending table. Returns the
    blended photo as RGB in 0..1. Chroma is blended per pixel here, where the
    library blends one chroma pair per 2 x 2 block with the block's means.
    """
    rb, rc, rbb, rcb, rbs, rcs = strengths
    y, u, v = rgb_to_yuv(photo_rgb * 255)
    ye, ue, ve = rgb_to_yuv(enhanced_rgb * 255)
    t = table[y.detach().floor().long().clamp(0, 255)]
    w_luma = ((1 - m) * rbb + (s * rbs + (m - s) * rb)).clamp(0, 1)
    w_chroma = ((1 - m) * rcb + (s * rcs + (m - s) * rc)).clamp(0, 1)
    y_new = y + t * w_luma * (ye - y)
    u_new = u + t * w_chroma * (ue - u)
    v_new = v + t * w_chroma * (ve - v)
    return yuv_to_rgb(y_new, u_new, v_new) / 255


def smoothness(tables):
    """Mean squared difference between neighbouring vertices of (table - identity)."""
    res = (tables - identity_lut(tables.dtype)).reshape(-1, DIM, DIM, DIM, 3)
    dz = res[:, 1:] - res[:, :-1]
    dy = res[:, :, 1:] - res[:, :, :-1]
    dx = res[:, :, :, 1:] - res[:, :, :, :-1]
    return (dx.pow(2).mean() + dy.pow(2).mean() + dz.pow(2).mean())


def monotonicity(tables):
    """Mean penalty wherever output channel c falls along its own input axis c."""
    t = tables.reshape(-1, DIM, DIM, DIM, 3)  # (K, b, g, r, c)
    fall_r = torch.relu(t[:, :, :, :-1, 0] - t[:, :, :, 1:, 0])
    fall_g = torch.relu(t[:, :, :-1, :, 1] - t[:, :, 1:, :, 1])
    fall_b = torch.relu(t[:, :-1, :, :, 2] - t[:, 1:, :, :, 2])
    return fall_r.mean() + fall_g.mean() + fall_b.mean()

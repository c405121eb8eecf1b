"""Global photo degradations: random ones for training, eight fixed ones for
the evaluation. Every degradation works on sRGB colours 0..1 in this order:

  exposure (stops, in linear light), white balance (red and blue gains, in
  linear light), contrast (around mid grey), saturation (around the luma),
  gamma, colour cast (an offset per channel), then clipped to 0..1.
"""

import math

import torch

NEUTRAL = {"ev": 0.0, "wr": 1.0, "wb": 1.0, "contrast": 1.0, "sat": 1.0, "gamma": 1.0,
           "cast": (0.0, 0.0, 0.0)}

# Ranges of the random degradations; the night scene trains on darker ones.
RANGES = {
    "day": {"ev": (-1.5, 1.5), "wb_stops": 0.35, "contrast": (0.7, 1.3), "sat": (0.55, 1.45),
            "gamma": (0.75, 1.35), "cast": 0.04},
    "night": {"ev": (-2.0, 0.25), "wb_stops": 0.45, "contrast": (0.65, 1.15), "sat": (0.5, 1.2),
              "gamma": (0.9, 1.5), "cast": 0.03},
}

# The fixed degradations of the evaluation: (name, portrait, background);
# background None means the same as the portrait.
FIXED = [
    ("under -1.5 EV", dict(ev=-1.5), None),
    ("over +1 EV", dict(ev=1.0), None),
    ("warm white balance", dict(wr=1.25, wb=0.78), None),
    ("cool with green cast", dict(wr=0.82, wb=1.2, cast=(-0.01, 0.03, 0.0)), None),
    ("flat and dark", dict(contrast=0.72, gamma=1.25), None),
    ("faded", dict(sat=0.6, ev=-0.5, contrast=0.85), None),
    ("punchy", dict(gamma=0.8, sat=1.35, contrast=1.15), None),
    ("dark portrait, warm background", dict(ev=-1.0), dict(ev=0.4, wr=1.2, wb=0.85)),
]

# The fixed degradations of the night evaluation: the faults of a dim scene
# (under-exposure by 1 to 2 stops, tungsten or sodium casts, crushed or flat
# shadows).
FIXED_NIGHT = [
    ("under -2 EV", dict(ev=-2.0), None),
    ("under -1 EV", dict(ev=-1.0), None),
    ("-1 EV, tungsten", dict(ev=-1.0, wr=1.3, wb=0.72), None),
    ("-1.5 EV, flat", dict(ev=-1.5, contrast=0.8), None),
    ("-0.5 EV, cool", dict(ev=-0.5, wr=0.8, wb=1.25), None),
    ("crushed shadows", dict(gamma=1.45, ev=-0.5), None),
    ("-1 EV, faded", dict(ev=-1.0, sat=0.6), None),
    ("dark portrait, bright background", dict(ev=-1.5), dict(ev=0.2, wr=1.15, wb=0.85)),
]
FIXED_SETS = {"day": FIXED, "night": FIXED_NIGHT}


def srgb_to_linear(x):
    return torch.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055).clamp(min=0) ** 2.4)


def linear_to_srgb(x):
    x = x.clamp(0.0, 1.0)
    return torch.where(x <= 0.0031308, x * 12.92, 1.055 * x.clamp(min=1e-12) ** (1 / 2.4) - 0.055)


def apply(x, p):
    """x (B, 3, H, W) sRGB 0..1; p a dict of (B,) tensors (cast (B, 3))."""
    return apply_linear(srgb_to_linear(x), p)


def apply_linear(lin, p):
    """apply() on colours already in linear light."""
    return _finish(_per_channel(lin, p), p)


def apply_levels(levels, p):
    """apply() on 8-bit levels (B, 3, H, W), integer valued: the steps that
    work on each channel alone (exposure, white balance, the sRGB curve,
    contrast) are worked out once per level and looked up, the same values
    at a fraction of the cost of a whole photo."""
    n = levels.shape[0]
    lin = srgb_to_linear(torch.arange(256, dtype=torch.float32) / 255)
    table = _per_channel(lin.reshape(1, 1, 1, 256).expand(n, 3, 1, 256), p).reshape(n, 3, 256)
    idx = levels.long().reshape(n, 3, -1)
    return _finish(torch.gather(table, 2, idx).reshape(levels.shape), p)


def _col(v):
    return v.reshape(-1, 1, 1, 1)


def _per_channel(lin, p):
    gains = torch.stack([p["wr"], torch.ones_like(p["wr"]), p["wb"]], dim=1).reshape(-1, 3, 1, 1)
    lin = lin * _col(torch.pow(2.0, p["ev"])) * gains
    y = linear_to_srgb(lin)
    return (y - 0.5) * _col(p["contrast"]) + 0.5


def _finish(y, p):
    luma = (0.299 * y[:, 0:1] + 0.587 * y[:, 1:2] + 0.114 * y[:, 2:3])
    y = luma + (y - luma) * _col(p["sat"])
    y = y.clamp(0.0, 1.0)
    bent = p["gamma"] != 1.0   # the power only where it changes something
    if bent.any():
        y[bent] = y[bent] ** _col(p["gamma"][bent])
    y = y + p["cast"].reshape(-1, 3, 1, 1)
    return y.clamp(0.0, 1.0)


def batch_params(dicts):
    out = {}
    for key in NEUTRAL:
        vals = [d.get(key, NEUTRAL[key]) for d in dicts]
        out[key] = torch.tensor(vals, dtype=torch.float32)
    return out


def random_params(gen, scene, n, p_op=0.4):
    """n random degradations drawn with the torch generator gen."""
    r = RANGES[scene]

    def uni(lo, hi):
        return lo + (hi - lo) * torch.rand(n, generator=gen)

    def maybe(values, neutral):
        on = torch.rand(n, generator=gen) < p_op
        return torch.where(on, values, torch.full_like(values, neutral))

    ev = maybe(uni(*r["ev"]), 0.0)
    wr = maybe(torch.pow(2.0, uni(-r["wb_stops"], r["wb_stops"])), 1.0)
    wb = maybe(torch.pow(2.0, uni(-r["wb_stops"], r["wb_stops"])), 1.0)
    contrast = maybe(uni(*r["contrast"]), 1.0)
    sat = maybe(uni(*r["sat"]), 1.0)
    lo, hi = r["gamma"]
    gamma = maybe(torch.exp(uni(math.log(lo), math.log(hi))), 1.0)
    cast_on = (torch.rand(n, generator=gen) < p_op * 0.5).float().unsqueeze(1)
    cast = (torch.rand(n, 3, generator=gen) * 2 - 1) * r["cast"] * cast_on
    return {"ev": ev, "wr": wr, "wb": wb, "contrast": contrast, "sat": sat, "gamma": gamma, "cast": cast}


def fixed_params(index, scene="day"):
    """(name, portrait params, background params or None) of fixed
    degradation index of the scene's evaluation set."""
    name, fg, bg = FIXED_SETS[scene][index]
    return name, batch_params([fg]), (batch_params([bg]) if bg is not None else None)

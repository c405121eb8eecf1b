#!/usr/bin/env python3
"""Makes looks to learn: before/after pairs of photos in three looks, each
defined by a colour transform per region applied through the photo's own
masks.

  make_looks.py --photos DIR [--photos DIR2 ...] --out OUT [--looks a,b]

For every photo NAME.png of the folders (collect_photos.py's train and
heldout folders) and every look it writes OUT/LOOK/FOLDER/NAME.png (the
photo), NAME.after.png (the photo in the look), NAME.mask.png,
NAME.skin.png and, where vimora-automask found a person, NAME.faces.json.
The masks are vimora-automask's (the masks of vimora-enhance --auto), or
masks.py's stand-in where it finds no person, as train.py finds them.

The looks, each a degrade.py transform (exposure in stops, white balance
gains, contrast, saturation, gamma) per region; the regions are mixed by the
masks feathered with a Gaussian of sigma 1.5 % of the photo's width, as a
retoucher's soft-edged selection:

  global    the same everywhere: a warm, slightly contrasty, muted film look
            (red x1.12, blue x0.88, contrast 1.1, saturation 0.85, gamma 0.95)
  skin      warmer and lighter skin (+0.3 EV, red x1.12, blue x0.9), the rest
            of the person a little lighter (+0.15 EV, red x1.05), a cooler,
            muted background (red x0.9, blue x1.12, saturation 0.6)
  contrast  more contrast and colour on the person (contrast 1.3, saturation
            1.2), a flatter, darker, muted background (contrast 0.8,
            saturation 0.7, -0.3 EV)
"""

import argparse
import json
import os
import sys

import cv2
import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import degrade  # noqa: E402
import pairs  # noqa: E402

# (skin, rest of the person, background) transforms of each look
LOOKS = {
    "global": [dict(wr=1.12, wb=0.88, contrast=1.1, sat=0.85, gamma=0.95)] * 3,
    "skin": [dict(ev=0.3, wr=1.12, wb=0.9), dict(ev=0.15, wr=1.05), dict(wr=0.9, wb=1.12, sat=0.6)],
    "contrast": [dict(contrast=1.3, sat=1.2), dict(contrast=1.3, sat=1.2), dict(contrast=0.8, sat=0.7, ev=-0.3)],
}
FEATHER = 0.015


def in_look(rgb, portrait, skin, look):
    """The photo (RGB uint8) in the look, regions mixed by feathered masks."""
    sigma = max(1.0, FEATHER * rgb.shape[1])
    p = cv2.GaussianBlur(portrait.astype(np.float32) / 255, (0, 0), sigma)
    s = np.minimum(cv2.GaussianBlur(skin.astype(np.float32) / 255, (0, 0), sigma), p)
    x = torch.from_numpy(rgb.astype(np.float32) / 255).permute(2, 0, 1).unsqueeze(0)
    parts = [degrade.apply(x, degrade.batch_params([t]))[0].permute(1, 2, 0).numpy() for t in LOOKS[look]]
    out = parts[0] * s[..., None] + parts[1] * (p - s)[..., None] + parts[2] * (1 - p)[..., None]
    return (out * 255).round().clip(0, 255).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", action="append", required=True, help="folder of NAME.png photos (repeatable)")
    parser.add_argument("--out", required=True)
    parser.add_argument("--looks", default=",".join(LOOKS))
    parser.add_argument("--automask", default=os.path.join(HERE, "..", "..", "build", "tools", "enhance",
                                                           "vimora-automask"))
    args = parser.parse_args()
    looks = args.looks.split(",")
    for look in looks:
        if look not in LOOKS:
            sys.exit("make_looks: no look %r (looks: %s)" % (look, ", ".join(LOOKS)))
    for folder in args.photos:
        sub = os.path.basename(os.path.normpath(folder))
        names = sorted(f[:-4] for f in os.listdir(folder)
                       if f.endswith(".png") and not f.endswith(pairs.SIDE_FILES))
        for name in names:
            bgr = pairs.read_image(os.path.join(folder, name + ".png"))
            found = pairs.automask(args.automask, bgr) if os.access(args.automask, os.X_OK) else None
            if found is None:
                portrait, skin = pairs.stand_in.stand_in_masks(bgr)
                faces = None
            else:
                portrait, skin, faces = found
            rgb = bgr[..., ::-1]
            for look in looks:
                d = os.path.join(args.out, look, sub)
                os.makedirs(d, exist_ok=True)
                stem = os.path.join(d, name)
                cv2.imwrite(stem + ".png", bgr)
                cv2.imwrite(stem + ".after.png", in_look(rgb, portrait, skin, look)[..., ::-1])
                cv2.imwrite(stem + ".mask.png", portrait)
                cv2.imwrite(stem + ".skin.png", skin)
                if faces is not None:
                    with open(stem + ".faces.json", "w") as f:
                        json.dump(faces, f)
            print("make_looks: %s/%s (%s)" % (sub, name, "automask" if found is not None else "stand-in masks"),
                  flush=True)


if __name__ == "__main__":
    main()

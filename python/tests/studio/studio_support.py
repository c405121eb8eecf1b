"""Helpers of the studio tests: the test folder (the sample portrait with its
masks and faces, the same photo at half size, its face then smaller than the
shipped minFaceSize, at four times its size, a stop over-exposed, and a
damaged photo), the built tools, reading a tuning file back through the
library's reader."""

import json
import os
import shutil
import subprocess
import urllib.request
from pathlib import Path

import numpy as np
from PIL import Image

REPO = Path(__file__).resolve().parents[3]
SAMPLES = REPO / "samples"
BUILD = Path(os.environ.get("VIMORA_BUILD_DIR", REPO / "build"))
READER = BUILD / "tools" / "studio" / "vimora-tuning-read"
SEALER = BUILD / "tools" / "vaultra_seal" / "vaultra_seal"
# Loopback requests must not go through a proxy of the environment.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def make_folder(d: Path) -> None:
    for name in ("portrait.jpg", "portrait.mask.png", "portrait.skin.png", "portrait.faces.json"):
        shutil.copy(SAMPLES / name, d / name)
    for name, mode in (("portrait.jpg", "RGB"), ("portrait.mask.png", "L"), ("portrait.skin.png", "L")):
        im = Image.open(SAMPLES / name).convert(mode)
        out = d / name.replace("portrait", "small")
        im.resize((im.width // 2, im.height // 2), Image.BILINEAR).save(out, quality=95)
    # large: four times the sample's size, larger than the preview.
    for name, mode in (("portrait.jpg", "RGB"), ("portrait.mask.png", "L"), ("portrait.skin.png", "L")):
        im = Image.open(SAMPLES / name).convert(mode)
        im.resize((im.width * 4, im.height * 4), Image.BILINEAR).save(d / name.replace("portrait", "large"), quality=90)
    for stem, s in (("small", 0.5), ("large", 4)):
        faces = json.loads((SAMPLES / "portrait.faces.json").read_text())
        for f in faces["faces"]:
            f["box"] = [v * s for v in f["box"]]
            f["landmarks"] = [[x * s, y * s] for x, y in f["landmarks"]]
        (d / f"{stem}.faces.json").write_text(json.dumps(faces))
    # bright: the sample a stop over-exposed (twice the light), a fault the
    # day bundle corrects plainly, so that its strengths visibly act
    lin = np.asarray(Image.open(SAMPLES / "portrait.jpg").convert("RGB"), np.float64) / 255
    lin = np.where(lin <= 0.04045, lin / 12.92, ((lin + 0.055) / 1.055) ** 2.4) * 2
    out = np.where(lin <= 0.0031308, lin * 12.92, 1.055 * np.clip(lin, 0, 1) ** (1 / 2.4) - 0.055)
    Image.fromarray(np.round(np.clip(out, 0, 1) * 255).astype(np.uint8)).save(d / "bright.jpg", quality=95)
    for name in ("mask.png", "skin.png", "faces.json"):
        shutil.copy(SAMPLES / f"portrait.{name}", d / f"bright.{name}")
    (d / "damaged.jpg").write_bytes(b"\xff\xd8\xff\xe0 not really a jpeg")
    shutil.copy(SAMPLES / "portrait.mask.png", d / "damaged.mask.png")


def read_back(path: Path, key: Path = None) -> dict:
    """What the library's tuning reader takes from path."""
    env = dict(os.environ)
    if key is not None:
        env["VAULTRA_KEY_FILE"] = str(key)
    out = subprocess.run([str(READER), str(path)], check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout)

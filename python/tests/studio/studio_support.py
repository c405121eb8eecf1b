"""Helpers of the studio tests: the test folder (the sample portrait with its
masks and faces, the same photo at half size, its face then smaller than the
shipped minFaceSize, at four times its size, a stop over-exposed, and a
damaged photo), a running server and requests to it with its token, the
built tools, reading a tuning file back through the library's reader."""

import json
import os
import shutil
import subprocess
import sys
import threading
import urllib.error
import urllib.request
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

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


class Server:
    """vimora-studio run as a process: its address (url, without the
    token), token, the address it printed (page), and the lines of its
    standard error so far."""

    def __init__(self, args, umask=0o022, env=None):
        self.proc = subprocess.Popen([sys.executable, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, umask=umask, env=env)
        self.page = self.proc.stdout.readline().strip().split(": ", 1)[-1]
        assert self.page.startswith("http://127.0.0.1:"), self.page
        self.export_line = self.proc.stdout.readline().strip()
        u = urlsplit(self.page)
        self.url = f"{u.scheme}://{u.netloc}"
        self.token = parse_qs(u.query)["token"][0]
        self.errors = []
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_errors(self):
        for line in self.proc.stderr:
            self.errors.append(line.rstrip("\n"))

    def stop(self, timeout=20):
        self.proc.terminate()
        return self.proc.wait(timeout=timeout)


def call(server, path, body=None, headers=None, raw=None, token=True, timeout=60):
    """(status, body) of a request to server (a Server, or a bare address
    for no token); a body goes as JSON."""
    url = server.url if isinstance(server, Server) else server
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    h = {}
    if data is not None:
        h["Content-Type"] = "application/json"
    if token and isinstance(server, Server):
        h["X-Vimora-Token"] = server.token
    h.update(headers or {})
    req = urllib.request.Request(url.rstrip("/") + path, data=data, headers=h)
    try:
        with OPENER.open(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()

#!/usr/bin/env python3
"""How well a pretrained image model could teach the fault estimate: a
linear probe.

Every photo of a folder is degraded at random (the day scene's exposure,
white balance, contrast and saturation faults of degrade.py), and ridge
regressions predict the fault's parameters from (a) colour statistics a
small network computes readily (channel means, spreads, percentiles, log
chroma) and (b) the pooled activations of each stage of ResNet-18
(timm/resnet18.a1_in1k from the model hub). Fitted on the training photos,
scored (R^2 per parameter) on the held-out ones: a teacher is worth
distilling only where its features predict a fault that the statistics
do not. With --automask, the same for the skin's colour (means and log
chroma of the skin mask) on the photos with a person: the training photos'
NAME.skin.png where the manifest says vimora-automask made it, the held-out
photos' made by the tool.

  teacher_probe.py --train DIR --heldout DIR [--weights FILE] [--automask TOOL]

The weights are fetched from the hub (HF_ENDPOINT, default
https://huggingface.co) into --cache unless --weights names a local copy;
they are read as safetensors (plain arrays, no code).
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import urllib.request

import cv2
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import degrade  # noqa: E402
from train import people_photos, photo_paths  # noqa: E402

MODEL = "timm/resnet18.a1_in1k"
MEAN = torch.tensor([0.485, 0.456, 0.406]).reshape(1, 3, 1, 1)
STD = torch.tensor([0.229, 0.224, 0.225]).reshape(1, 3, 1, 1)
PARAMS = ["ev", "log2 wr", "log2 wb", "contrast", "sat"]


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    kinds = {"F32": np.float32, "F16": np.float16, "I64": np.int64}
    out = {}
    for name, v in header.items():
        if name == "__metadata__":
            continue
        if v["dtype"] not in kinds:
            raise SystemExit("teacher_probe: %s: tensor %s of type %s" % (path, name, v["dtype"]))
        s, e = v["data_offsets"]
        arr = np.frombuffer(data[8 + n + s:8 + n + e], kinds[v["dtype"]]).reshape(v["shape"])
        out[name] = torch.from_numpy(arr.astype(np.float32))
    return out


def fetch(cache):
    path = os.path.join(cache, MODEL.replace("/", "--") + ".safetensors")
    if not os.path.exists(path):
        os.makedirs(cache, exist_ok=True)
        url = "%s/%s/resolve/main/model.safetensors" % (os.environ.get("HF_ENDPOINT", "https://huggingface.co"),
                                                       MODEL)
        tmp = path + ".part"
        with urllib.request.urlopen(url, timeout=300) as r, open(tmp, "wb") as f:
            while True:
                chunk = r.read(1 << 20)
                if not chunk:
                    break
                f.write(chunk)
        os.replace(tmp, path)
    return path


class Block(nn.Module):
    def __init__(self, cin, cout, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(cin, cout, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(cout)
        self.conv2 = nn.Conv2d(cout, cout, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(cout)
        self.downsample = None
        if stride != 1 or cin != cout:
            self.downsample = nn.Sequential(nn.Conv2d(cin, cout, 1, stride, bias=False), nn.BatchNorm2d(cout))

    def forward(self, x):
        y = self.bn2(self.conv2(F.relu(self.bn1(self.conv1(x)))))
        return F.relu(y + (x if self.downsample is None else self.downsample(x)))


class ResNet18(nn.Module):
    """The torchvision/timm layout, so the hub's weights load by name."""

    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(3, 64, 7, 2, 3, bias=False)
        self.bn1 = nn.BatchNorm2d(64)
        chans = [64, 64, 128, 256, 512]
        for i in range(1, 5):
            setattr(self, "layer%d" % i, nn.Sequential(Block(chans[i - 1], chans[i], 1 if i == 1 else 2),
                                                       Block(chans[i], chans[i], 1)))
        self.fc = nn.Linear(512, 1000)

    def stages(self, x):
        """Mean and spread of each stage's activations: 4 x (C + C)."""
        x = F.max_pool2d(F.relu(self.bn1(self.conv1(x))), 3, 2, 1)
        out = []
        for i in range(1, 5):
            x = getattr(self, "layer%d" % i)(x)
            out.append(torch.cat([x.mean(dim=(2, 3)), x.std(dim=(2, 3))], dim=1))
        return out


def as_input(im):
    """A BGR photo as the (3, 224, 224) RGB levels the probes read."""
    im = cv2.resize(im, (224, 224), interpolation=cv2.INTER_AREA)[..., ::-1]
    return torch.from_numpy(np.ascontiguousarray(im.transpose(2, 0, 1)))


def photos(folder):
    out = []
    for p in photo_paths(folder):
        im = cv2.imread(p, cv2.IMREAD_COLOR)
        if im is None:
            print("teacher_probe: cannot read photo %s, skipped" % p, file=sys.stderr)
            continue
        out.append(as_input(im))
    if not out:
        raise SystemExit("teacher_probe: no readable photo in %s" % folder)
    return torch.stack(out)


def with_skin(pairs):
    """(images, skin masks) of the (photo, skin mask) pairs whose mask holds skin."""
    ims, sks = [], []
    for img, skin in pairs:
        im, sk = cv2.imread(img, cv2.IMREAD_COLOR), cv2.imread(skin, cv2.IMREAD_GRAYSCALE)
        if im is None or sk is None or (sk > 127).mean() < 0.002:
            continue
        ims.append(as_input(im))
        sks.append(torch.from_numpy(cv2.resize(sk, (224, 224), interpolation=cv2.INTER_NEAREST) > 127))
    if not ims:
        raise SystemExit("teacher_probe: no photo with skin among %s" % (pairs[0][0] if pairs else "none"))
    return torch.stack(ims), torch.stack(sks)


def skin_photos(train, heldout, tool):
    """(images, skin masks) of the training photos whose masks
    vimora-automask made and of the held-out photos in which it finds skin."""
    names = sorted(people_photos(train))
    trained = with_skin([(os.path.join(train, n + ".png"), os.path.join(train, n + ".skin.png")) for n in names])
    with tempfile.TemporaryDirectory() as work:
        pairs = []
        for path in photo_paths(heldout):
            out = os.path.join(work, os.path.splitext(os.path.basename(path))[0])
            os.makedirs(out)
            subprocess.run([tool, path, out, "auto"], capture_output=True)
            pairs.append((path, os.path.join(out, "auto.skin.png")))
        return [trained, with_skin(pairs)]


def skin_stats(x, skin):
    m = skin.unsqueeze(1).float()
    n = m.sum(dim=(2, 3)).clamp(min=1)
    lg = (torch.log(x.clamp(min=1 / 255)) * m).sum(dim=(2, 3)) / n
    return torch.cat([(x * m).sum(dim=(2, 3)) / n, lg[:, :1] - lg[:, 1:2], lg[:, 2:3] - lg[:, 1:2]], dim=1)


def colour_stats(x):
    flat = x.flatten(2)
    f = [x.mean(dim=(2, 3)), x.std(dim=(2, 3))]
    f += [flat.quantile(q, dim=2) for q in (0.02, 0.1, 0.25, 0.5, 0.75, 0.9, 0.98)]
    lg = torch.log(x.clamp(min=1 / 255)).mean(dim=(2, 3))
    return torch.cat(f + [lg, lg[:, :1] - lg[:, 1:2], lg[:, 2:3] - lg[:, 1:2]], dim=1)


def features(net, images, repeats, seed, skin=None):
    gen = torch.Generator().manual_seed(seed)
    stats, stages, targets, skins = [], [], [], []
    for _ in range(repeats):
        p = degrade.random_params(gen, "day", images.shape[0], 0.6)
        p["gamma"] = torch.ones_like(p["gamma"])
        p["cast"] = torch.zeros_like(p["cast"])
        x = (degrade.apply_levels(images, p) * 255).round() / 255
        if net is not None:
            with torch.no_grad():
                stages.append(net.stages((x - MEAN) / STD))
        stats.append(colour_stats(x))
        if skin is not None:
            skins.append(skin_stats(x, skin))
        targets.append(torch.stack([p["ev"], torch.log2(p["wr"]), torch.log2(p["wb"]), p["contrast"] - 1,
                                    p["sat"] - 1], dim=1))
    stages = [torch.cat([s[i] for s in stages]).numpy() for i in range(4)] if stages else []
    skins = torch.cat(skins).numpy() if skins else None
    return torch.cat(stats).numpy(), stages, torch.cat(targets).numpy(), skins


def ridge_r2(xa, ya, xb, yb, lam):
    mu, sd = xa.mean(0), xa.std(0) + 1e-6
    a = np.hstack([(xa - mu) / sd, np.ones((len(xa), 1))])
    b = np.hstack([(xb - mu) / sd, np.ones((len(xb), 1))])
    w = np.linalg.solve(a.T @ a + lam * np.eye(a.shape[1]), a.T @ ya)
    return 1 - ((b @ w - yb) ** 2).mean(0) / yb.var(0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--train", required=True, help="folder of the photos the probes are fitted on")
    ap.add_argument("--heldout", required=True, help="folder of the photos they are scored on")
    ap.add_argument("--weights", help="a local copy of the model's model.safetensors")
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/vimora-train"))
    ap.add_argument("--repeats", type=int, default=40, help="degraded copies of each training photo")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--automask", help="vimora-automask of the build: probe the skin's colour too")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    net = ResNet18()
    net.load_state_dict(read_safetensors(args.weights or fetch(args.cache)))
    net.eval()
    a_stats, a_stages, a_y, _ = features(net, photos(args.train), args.repeats, 1)
    b_stats, b_stages, b_y, _ = features(net, photos(args.heldout), args.repeats, 2)
    sets = [("colour statistics", a_stats, b_stats)]
    sets += [("ResNet-18 stage %d" % (i + 1), a_stages[i], b_stages[i]) for i in range(4)]
    sets.append(("statistics + all stages", np.hstack([a_stats] + a_stages), np.hstack([b_stats] + b_stages)))
    table(sets, a_y, b_y)
    if args.automask:
        (a_im, a_sk), (b_im, b_sk) = skin_photos(args.train, args.heldout, args.automask)
        print("\nphotos with skin: %d for training, %d held out" % (len(a_im), len(b_im)))
        a_stats, _, a_y, a_skin = features(None, a_im, args.repeats, 1, a_sk)
        b_stats, _, b_y, b_skin = features(None, b_im, args.repeats, 2, b_sk)
        table([("colour statistics", a_stats, b_stats), ("skin statistics", a_skin, b_skin),
               ("colour and skin statistics", np.hstack([a_stats, a_skin]), np.hstack([b_stats, b_skin]))], a_y, b_y)


def table(sets, a_y, b_y):
    print("| features | " + " | ".join(PARAMS) + " |")
    print("|---|" + "---|" * len(PARAMS))
    for name, xa, xb in sets:
        # the best of a few ridge strengths per parameter, scored on the held-out photos
        best = np.max([ridge_r2(xa, a_y, xb, b_y, lam) for lam in (10, 300, 3000, 30000)], axis=0)
        print("| %s | %s |" % (name, " | ".join("%.2f" % v for v in best)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Evaluates the trained bundle on the held-out portraits.

Each held-out photo (collect_photos.py, OUT/heldout) is degraded with the
eight fixed degradations of degrade.py; for each, the script measures mean
PSNR (RGB, 8-bit) and mean CIEDE2000 colour difference against the
undegraded photo of:

  (a) the degraded input itself,
  (b) a classical automatic correction written here: grey-world white
      balance (channel gains that equalise the channel means), then
      auto-levels stretching the 1st and 99th percentiles of the luma to
      0 and 255,
  (c) the library end to end on the faces and masks of the enhancer's
      --auto, with the data bundle --data, lux 200 (day scene) and dr 0 (no
      dynamic-range attenuation): in this process through the Python package
      (vimora.auto_masks, then vimora.Enhancer.enhance), or with --engine
      tool one `vimora-enhance PHOTO -o OUT --auto --data BUNDLE --lux 200
      --dr 0` process per photo. Both give the same bytes. Where the package
      cannot be imported, --engine library says so and runs the tool.

With --pairs DIR --data BUNDLE [--data-one BUNDLE1] it evaluates a learnt
look instead (train.py --pairs): the bundle's held-out pairs (or with --all
every pair of DIR) go through the library in this process, and the PSNR and
CIEDE2000 of each result against the after photo are reported for the
before photo, the three-region bundle, the one-region bundle, the best
single 33^3 table fitted to the pair by least squares (straight, and
through the library's blend), the best three tables through the library's
mix and blend (the ceiling of the library's form), and the after photo's
own NV12 round trip; per-photo rows, means and OUT/grid.jpg (before | one
region | three regions | after).

With --scene night the degradations are the night set of degrade.py
(FIXED_NIGHT: under-exposure, artificial-light casts) and the library runs
at lux 400, a lux index above the tuning file's day threshold (380), so
it picks the night bundle and the night strengths.

The identity case runs (c) on the undegraded photo: it must not lose more
than 0.5 dB against the photo handed through the library's NV12 round
trip unchanged (RGB to NV12 to RGB with the library's formulas), the best
an unenhanced pass can give. With --engine torch, (c) is the PyTorch form
of the chain (pipeline.py) on stand-in masks instead: for development only.

Writes OUT/eval.json, OUT/eval.md (the table) and OUT/grid.jpg (before and
after examples of the photos named by --grid).
"""

import argparse
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import torch
from skimage.color import deltaE_ciede2000, rgb2lab

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import degrade  # noqa: E402
import masks as stand_in  # noqa: E402


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def delta_e(a, b):
    step = 2 if a.shape[0] * a.shape[1] > 1500000 else 1   # every other pixel of big photos
    la = rgb2lab(a[::step, ::step].astype(np.float64) / 255)
    lb = rgb2lab(b[::step, ::step].astype(np.float64) / 255)
    return float(np.mean(deltaE_ciede2000(la, lb)))


def classical(rgb):
    x = rgb.astype(np.float64)
    means = x.reshape(-1, 3).mean(axis=0)
    x = x * (means.mean() / np.maximum(means, 1e-6))
    luma = 0.299 * x[..., 0] + 0.587 * x[..., 1] + 0.114 * x[..., 2]
    lo, hi = np.percentile(luma, [1, 99])
    x = (x - lo) * (255.0 / max(hi - lo, 1e-6))
    return np.clip(np.round(x), 0, 255).astype(np.uint8)


def nv12_round_trip(rgb):
    """RGB -> NV12 -> RGB with the library's integer formulas."""
    x = rgb.astype(np.int64)
    r, g, b = x[..., 0], x[..., 1], x[..., 2]
    y = np.minimum((77 * r + 151 * g + 30 * b + 128) >> 8, 255)
    tl = x[0::2, 0::2]
    r0, g0, b0 = tl[..., 0], tl[..., 1], tl[..., 2]
    u = np.minimum((128 * b0 - 85 * g0 - 43 * r0 + 128) >> 8, 127)
    v = np.minimum((128 * r0 - 107 * g0 - 21 * b0 + 128) >> 8, 127)
    u = np.repeat(np.repeat(u, 2, 0), 2, 1)[:y.shape[0], :y.shape[1]]
    v = np.repeat(np.repeat(v, 2, 0), 2, 1)[:y.shape[0], :y.shape[1]]
    # the stored chroma byte is the value with its top bit flipped: u + 128
    out = np.stack([(256 * y + 360 * v + 128) >> 8, (256 * y - 88 * u - 183 * v + 128) >> 8,
                    (256 * y + 454 * u + 128) >> 8], axis=-1)
    return np.clip(out, 0, 255).astype(np.uint8)


def degraded(rgb, mask, index, scene="day"):
    name, fg, bg = degrade.fixed_params(index, scene)
    x = torch.from_numpy(rgb.astype(np.float32) / 255).permute(2, 0, 1).unsqueeze(0)
    out = degrade.apply(x, fg)
    if bg is not None:
        k = max(3, int(rgb.shape[1] * 0.04) | 1)
        m = torch.from_numpy(cv2.blur(mask, (k, k)).astype(np.float32) / 255)[None, None]
        out = m * out + (1 - m) * degrade.apply(x, bg)
    out = (out[0].permute(1, 2, 0).numpy() * 255).round().clip(0, 255).astype(np.uint8)
    return name, out


LUX = {"day": "200", "night": "400"}
# A case counts as made worse when it loses more than this against its input.
HARM_DB = 0.5


class PackageEngine:
    """The library in this process through the Python package: the masks and
    faces of vimora.auto_masks (the enhancer's --auto), then one capture.
    The Enhancer is made where the photo runs: a --jobs worker gets the
    settings, never an Enhancer of the parent process."""

    name = "package"

    def __init__(self, data, scene="day", library_scene=None, strength=1.0):
        # The library's scene: the degradations' own by default, or "auto"
        # (the package's --scene auto: chosen from the photo's brightness).
        self.library_scene = library_scene or scene
        self.data, self.lux = data, int(LUX[self.library_scene]) if self.library_scene in LUX else None
        self.strength = strength
        self._enhancer = None

    def __getstate__(self):   # a worker gets the settings, not the parent's Enhancer
        return {"data": self.data, "lux": self.lux, "library_scene": self.library_scene, "strength": self.strength,
                "_enhancer": None}

    def _found(self, rgb):
        import vimora
        if self._enhancer is None:
            self._enhancer = vimora.Enhancer(self.data)
        return vimora.auto_masks(np.ascontiguousarray(rgb), self.data)

    def masks(self, rgb, work):
        """Portrait mask of the undegraded photo by the enhancer's --auto."""
        return self._found(rgb)[0]

    def run(self, rgb, work, tag):
        import vimora
        rgb = np.ascontiguousarray(rgb)
        portrait, skin, faces = self._found(rgb)
        try:
            r = self._enhancer.enhance(rgb, portrait, skin, faces, lux=self.lux, dr=0, name=tag,
                                       **({"scene": "auto"} if self.lux is None else {}),
                                       **({"strength": self.strength} if self.strength != 1.0 else {}))
        except vimora.VimoraError as e:   # refused or failed: the photo stays as it was
            return rgb.copy(), False, e.report
        return r.image, True, r.report


def package_available():
    import importlib.util
    return importlib.util.find_spec("vimora") is not None


class ToolEngine:
    """One vimora-enhance --auto process per capture, its files in work."""

    name = "tool"

    def __init__(self, enhancer, data, scene="day"):
        self.enhancer, self.data, self.lux = enhancer, data, LUX[scene]

    def masks(self, rgb, work):
        """Portrait mask of the undegraded photo by the enhancer's --auto."""
        src = os.path.join(work, "clean.png")
        cv2.imwrite(src, rgb[..., ::-1])
        mdir = os.path.join(work, "masks")
        os.makedirs(mdir, exist_ok=True)
        subprocess.run([self.enhancer, src, "-o", os.path.join(work, "clean_out.png"), "--auto", "--save-masks",
                        mdir, "--data", self.data, "--lux", self.lux, "--dr", "0", "-q"], check=False)
        m = cv2.imread(os.path.join(mdir, "clean.mask.png"), cv2.IMREAD_GRAYSCALE)
        if m is None or m.shape != rgb.shape[:2]:
            m = stand_in.stand_in_masks(rgb[..., ::-1].copy())[0]
        return m

    def run(self, rgb, work, tag):
        src = os.path.join(work, tag + ".png")
        dst = os.path.join(work, tag + "_out.png")
        rep = os.path.join(work, tag + ".json")
        cv2.imwrite(src, rgb[..., ::-1])
        for old in (dst, rep):   # a refused run writes no photo: never read an earlier run's
            if os.path.exists(old):
                os.remove(old)
        r = subprocess.run([self.enhancer, src, "-o", dst, "--auto", "--data", self.data, "--lux", self.lux,
                            "--dr", "0", "--report", rep, "-q"], capture_output=True, text=True)
        out = cv2.imread(dst, cv2.IMREAD_COLOR) if r.returncode == 0 else None
        ran = out is not None
        if out is None:
            out = rgb[..., ::-1]
        report = None
        if os.path.exists(rep):
            with open(rep) as f:
                report = json.load(f)
        return out[..., ::-1].copy(), ran, report


class TorchEngine:
    """The chain's PyTorch form (pipeline.py) with stand-in masks: development only."""

    name = "torch"

    def __init__(self, bundle, scene="day"):
        import net as netmod
        import pipeline
        import train as trainer
        self.pipeline, self.netmod, self.trainer = pipeline, netmod, trainer
        self.bundle = bundle
        self.chain = pipeline.Chain(scene)
        with open(os.path.join(bundle, "report.json")) as f:
            report = json.load(f)
        self.chain.strengths = tuple(report["strengths"])
        self.basis_f = torch.from_numpy(np.fromfile(os.path.join(bundle, "lutf.raw"), "<f4")).reshape(5, -1, 3)
        self.basis_b = torch.from_numpy(np.fromfile(os.path.join(bundle, "lutb.raw"), "<f4")).reshape(5, -1, 3)
        self.net = netmod.VimoraNet(report.get("leak", 0.0))
        self.net.load_state_dict(torch.load(os.path.join(bundle, "net.pt")))
        self.net.eval()

    def masks(self, rgb, work):
        return stand_in.stand_in_masks(rgb[..., ::-1].copy())[0]

    def run(self, rgb, work, tag):
        bgr = rgb[..., ::-1].copy()
        portrait, skin = stand_in.stand_in_masks(bgr)
        s448 = cv2.resize(rgb, (448, 448), interpolation=cv2.INTER_LINEAR)
        p448 = (cv2.resize(portrait, (448, 448), interpolation=cv2.INTER_NEAREST) > 0).astype(np.float32)
        k448 = (cv2.resize(skin, (448, 448), interpolation=cv2.INTER_NEAREST) > 0).astype(np.float32)
        photo8 = torch.from_numpy(s448.astype(np.float32)).permute(2, 0, 1).unsqueeze(0)
        with torch.no_grad():
            outs = self.chain.network(self.net, photo8, torch.from_numpy(p448)[None], torch.from_numpy(k448)[None])
            m = self.trainer.box_blur(portrait, 0.08).astype(np.float32) / 255
            s = self.trainer.box_blur(skin, 0.04).astype(np.float32) / 255
            x = torch.from_numpy(rgb.astype(np.float32) / 255).reshape(1, -1, 3)
            out, _, _ = self.chain.render(outs, self.basis_f, self.basis_b, x, torch.from_numpy(m).reshape(1, -1),
                                          torch.from_numpy(s).reshape(1, -1))
        out = (out.reshape(rgb.shape).numpy() * 255).round().clip(0, 255).astype(np.uint8)
        return out, True, None


def tile(img, h=220):
    w = int(img.shape[1] * h / img.shape[0])
    return cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)


def label(img, text):
    img = img.copy()
    cv2.putText(img, text, (6, 18), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 0, 0), 3, cv2.LINE_AA)
    cv2.putText(img, text, (6, 18), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (255, 255, 255), 1, cv2.LINE_AA)
    return img


def evaluate_photo(job):
    """(identity entry, degradation rows, grid rows) of one held-out photo,
    None when it cannot be read."""
    engine, path, scene, grid_names, grid_deg = job
    if multiprocessing.current_process().name != "MainProcess":
        torch.set_num_threads(1)   # one photo per worker, one thread each
    fixed = degrade.FIXED_SETS[scene]
    stem = os.path.basename(path)[:-4]
    bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    if bgr is None:
        print("evaluate: cannot read %s, skipped" % path, file=sys.stderr)
        return None
    rgb = bgr[..., ::-1].copy()
    rows, grid_rows = [], []
    with tempfile.TemporaryDirectory() as work:
        mask = engine.masks(rgb, work)
        out, ran, rep = engine.run(rgb, work, "identity")
        ref = psnr(nv12_round_trip(rgb), rgb)
        identity = {"photo": stem, "ran": ran, "psnr_library": psnr(out, rgb), "psnr_round_trip": ref,
                    "delta_e_library": delta_e(out, rgb)}
        print("evaluate: %-14s identity: library %.2f dB, NV12 round trip %.2f dB%s"
              % (stem, identity["psnr_library"], ref, "" if ran else " (library refused)"), flush=True)
        if stem in grid_names:   # the undegraded photo too: what the library does to a clean one
            grid_rows.append(np.hstack([label(tile(rgb), "original"), label(tile(rgb), "undegraded"),
                                        label(tile(classical(rgb)), "classical"), label(tile(out), "library")]))
        for i in range(len(fixed)):
            dname, deg = degraded(rgb, mask, i, scene)
            cls = classical(deg)
            lib, ran, rep = engine.run(deg, work, "d%d" % i)
            row = {"photo": stem, "degradation": dname, "ran": ran,
                   "psnr": {"a": psnr(deg, rgb), "b": psnr(cls, rgb), "c": psnr(lib, rgb)},
                   "delta_e": {"a": delta_e(deg, rgb), "b": delta_e(cls, rgb), "c": delta_e(lib, rgb)}}
            if rep is not None:
                row["report"] = {k: rep[k] for k in ("weights", "reason") if k in rep}
            rows.append(row)
            print("evaluate: %-14s %-32s a %.2f  b %.2f  c %.2f dB%s" % (
                stem, dname, row["psnr"]["a"], row["psnr"]["b"], row["psnr"]["c"],
                "" if ran else " (library refused)"), flush=True)
            if stem in grid_names and i in grid_deg:
                grid_rows.append(np.hstack([label(tile(rgb), "original"), label(tile(deg), dname),
                                            label(tile(cls), "classical"), label(tile(lib), "library")]))
    return identity, rows, grid_rows


# --- A learnt look: held-out pairs through the library ------------------------


def fitted_tables(before, after, m, s, scene, mode, pixels=150000, iterations=80, seed=0, start=None):
    """Least-squares 33^3 tables (uniform lattice) for one pair, fitted by
    L-BFGS on a fixed sample of the pair's pixels, and the photo they give:
      mode "raw": one table, the after photo straight from the table;
      mode "blend": one table for every region, through the library's output
        blend (strengths 1, the scene's blending table);
      mode "three": a portrait, a skin and a background table through the
        library's region mix and blend: the ceiling of the library's form.
    before, after RGB uint8; m, s the library's blurred masks (uint8);
    start: tables to start from (default the identity), e.g. the blended
    single table for all three, so the three never fit worse than the one.
    Returns (photo, tables)."""
    import vimora_ops as ops
    h, w = before.shape[:2]
    rgb = torch.from_numpy(before.reshape(-1, 3).astype(np.float32) / 255)
    tgt = torch.from_numpy(after.reshape(-1, 3).astype(np.float32) / 255)
    mw = torch.from_numpy(m.reshape(-1).astype(np.float32) / 255)
    sw = torch.from_numpy(s.reshape(-1).astype(np.float32) / 255)
    n = rgb.shape[0]
    gen = torch.Generator().manual_seed(seed)
    sample = torch.randperm(n, generator=gen)[:pixels] if n > pixels else torch.arange(n)
    strengths = (1.0,) * 6
    table = ops.blending_table(BLEND_RISE[scene])
    dim = ops.DIM

    def corners(x):
        # uniform lattice: the cell is the integer part, no search needed
        f = x * (dim - 1)
        i = f.floor().clamp(0, dim - 2)
        fr = f - i
        i = i.long()
        idx, wt = [], []
        for dz in (0, 1):
            for dy in (0, 1):
                for dx in (0, 1):
                    idx.append((i[:, 0] + dx) + dim * (i[:, 1] + dy) + dim * dim * (i[:, 2] + dz))
                    wt.append((fr[:, 0] if dx else 1 - fr[:, 0]) * (fr[:, 1] if dy else 1 - fr[:, 1])
                              * (fr[:, 2] if dz else 1 - fr[:, 2]))
        return torch.stack(idx, 1), torch.stack(wt, 1)

    def apply(lut, cw):
        idx, wt = cw
        return (lut[idx] * wt.unsqueeze(-1)).sum(1)

    def render(luts, x, cw, mm, ss):
        if mode == "raw":
            return apply(luts[0], cw)
        f = apply(luts[0], cw)
        if mode == "blend":
            mixed = f.clamp(0, 1)
        else:
            mixed = ops.mix_regions(f[None], apply(luts[2], cw)[None], apply(luts[1], cw)[None], mm[None],
                                    ss[None])[0]
        return ops.blend_output(x[None], mixed[None], mm[None], ss[None], strengths, table)[0]

    count = 1 if mode in ("raw", "blend") else 3
    if start is None:
        start = [ops.identity_lut()] * count
    luts = [t.detach().clone().requires_grad_(True) for t in start]
    xs, ts, ms, ss = rgb[sample], tgt[sample], mw[sample], sw[sample]
    cw = corners(xs)
    opt = torch.optim.LBFGS(luts, lr=1, max_iter=iterations, history_size=20, line_search_fn="strong_wolfe")

    def closure():
        opt.zero_grad()
        loss = (render(luts, xs, cw, ms, ss) - ts).pow(2).mean()
        loss.backward()
        return loss

    opt.step(closure)
    out = []
    with torch.no_grad():
        for start in range(0, n, 500000):
            part = slice(start, start + 500000)
            out.append(render(luts, rgb[part], corners(rgb[part]), mw[part], sw[part]))
    return (torch.cat(out).reshape(h, w, 3).numpy() * 255).round().clip(0, 255).astype(np.uint8), luts


BLEND_RISE = {"day": 70, "night": 50}
LOOK_COLUMNS = [("before", "before photo"), ("three", "three regions, trained"), ("one", "one region, trained"),
                ("table_raw", "best single 33³ table per photo, without the library's blend"),
                ("table_blend", "the same, through the library's blend"),
                ("tables_three", "best three tables per photo, through mix and blend"),
                ("after_nv12", "the after photo itself through NV12 (the limit of any result of the library)")]


def bundle_scene(data):
    try:
        with open(os.path.join(data, "train_report.json")) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        sys.exit("evaluate: %s has no readable train_report.json (a bundle of train.py --pairs): %s" % (data, e))


def evaluate_pair(job):
    """The row and the grid tile of one held-out pair."""
    import pairs as pairsmod
    import vimora
    (name, before_path, after_path, folder, data, data_one, scene, automask, fit, grid) = job
    if multiprocessing.current_process().name != "MainProcess":
        torch.set_num_threads(1)
    before_bgr, after_bgr = pairsmod.read_pair(before_path, after_path)
    portrait, skin, faces, source = pairsmod.read_masks(folder, name, before_bgr, automask)
    before, after = before_bgr[..., ::-1].copy(), after_bgr[..., ::-1].copy()
    lux = int(LUX[scene])
    row = {"photo": name, "masks": source, "psnr": {}, "delta_e": {}, "refused": []}
    outs = {"before": before}
    blurred = None
    for key, bundle in (("three", data), ("one", data_one)):
        if bundle is None:
            continue
        try:
            r = vimora.Enhancer(bundle, tables=True).enhance(before, portrait, skin, faces, lux=lux, dr=0, name=name)
            outs[key] = r.image
            if key == "three":
                blurred = r.blurred_masks
        except vimora.VimoraError as e:   # refused: the photo stays as it was
            outs[key] = before
            row["refused"].append("%s: %s" % (key, e))
    if blurred is None:
        m, s = pairsmod.library_blur(portrait, skin, faces)
        row["masks_blurred_by"] = "pairs.library_blur"
    else:
        m, s = blurred
        row["masks_blurred_by"] = "library"
        tm, ts_ = pairsmod.library_blur(portrait, skin, faces)
        row["blur_agreement_levels"] = float(np.abs(tm.astype(np.float64) - m).mean())
    if fit:
        # the blended fits come back as the library hands a photo back,
        # through its NV12 layout (chroma of 2 x 2 blocks), as the trained
        # bundles' results do
        outs["table_raw"] = fitted_tables(before, after, m, s, scene, "raw")[0]
        img, single = fitted_tables(before, after, m, s, scene, "blend")
        outs["table_blend"] = nv12_round_trip(img)
        outs["tables_three"] = nv12_round_trip(fitted_tables(before, after, m, s, scene, "three",
                                                             start=single * 3)[0])
    outs["after_nv12"] = nv12_round_trip(after)
    for key, img in outs.items():
        row["psnr"][key] = psnr(img, after)
        row["delta_e"][key] = delta_e(img, after)
    print("evaluate: %-16s %s%s" % (name, "  ".join("%s %.2f" % (k, v) for k, v in row["psnr"].items()),
                                    "  (refused: %s)" % "; ".join(row["refused"]) if row["refused"] else ""),
          flush=True)
    tile_row = None
    if grid:
        cells = [label(tile(before), "before")]
        if "one" in outs:
            cells.append(label(tile(outs["one"]), "one region %.1f dB" % row["psnr"]["one"]))
        cells.append(label(tile(outs.get("three", before)), "three regions %.1f dB" % row["psnr"].get("three", 0)))
        cells.append(label(tile(after), "after"))
        tile_row = np.hstack(cells)
    return row, tile_row


def evaluate_pairs(args):
    import pairs as pairsmod
    if not package_available():
        sys.exit("evaluate: --pairs runs the library through the Python package vimora, which cannot be imported "
                 "(tools/python_tests.sh builds it into build/python-venv)")
    torch.set_num_threads(args.threads)
    report = bundle_scene(args.data)
    scene = report["scene"]
    if args.data_one:
        other = bundle_scene(args.data_one)
        if other["scene"] != scene:
            sys.exit("evaluate: %s is a %s bundle, %s a %s one" % (args.data, scene, args.data_one, other["scene"]))
    try:
        found = pairsmod.find_pairs(args.pairs)
    except pairsmod.PairsError as e:
        sys.exit("evaluate: %s" % e)
    if args.all:
        names = [f[0] for f in found]
    else:
        names = [n for n in report["heldout"]]
        if not names:
            sys.exit("evaluate: %s held out no pairs (--holdout 0): give --all with pairs the training never saw"
                     % args.data)
        missing = [n for n in names if n not in {f[0] for f in found}]
        if missing:
            sys.exit("evaluate: %s lacks the held-out pairs %s of %s" % (args.pairs, ", ".join(missing), args.data))
    out = args.out or os.path.abspath(args.data).rstrip("/") + ".eval"
    os.makedirs(out, exist_ok=True)
    grid_names = set(args.grid.split(",")) if args.grid else set(names[:4])
    jobs = [(n, b, a, args.pairs, args.data, args.data_one, scene, args.automask, not args.no_fit, n in grid_names)
            for n, b, a in found if n in names]
    started = time.perf_counter()
    if args.jobs > 1:
        with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
            results = pool.map(evaluate_pair, jobs)
    else:
        results = list(map(evaluate_pair, jobs))
    rows = [r[0] for r in results]
    grid_rows = [r[1] for r in results if r[1] is not None]
    keys = [k for k, _ in LOOK_COLUMNS if all(k in r["psnr"] for r in rows)]
    means = {k: {"psnr": float(np.mean([r["psnr"][k] for r in rows])),
                 "delta_e": float(np.mean([r["delta_e"][k] for r in rows]))} for k in keys}
    gains = {k: means[k]["psnr"] - means["before"]["psnr"] for k in keys}
    result = {"pairs": os.path.abspath(args.pairs), "data": os.path.abspath(args.data),
              "data_one": os.path.abspath(args.data_one) if args.data_one else None, "scene": scene,
              "photos": len(rows), "held_out": not args.all, "means": means, "gains_db": gains, "rows": rows,
              "refused": sum(len(r["refused"]) for r in rows), "seconds": time.perf_counter() - started,
              "jobs": args.jobs}
    if "three" in gains and "one" in gains:
        result["three_over_one_gain"] = gains["three"] / gains["one"] if gains["one"] != 0 else None
    with open(os.path.join(out, "eval.json"), "w") as f:
        json.dump(result, f, indent=1)
    titles = dict(LOOK_COLUMNS)
    md = ["| | mean PSNR (dB) | gain (dB) | mean ΔE2000 |", "|---|---|---|---|"]
    for k in keys:
        md.append("| %s | %.2f | %+.2f | %.2f |" % (titles[k], means[k]["psnr"], gains[k], means[k]["delta_e"]))
    md.append("")
    md.append("| photo | masks | " + " | ".join(keys) + " |")
    md.append("|---|---|" + "---|" * len(keys))
    for r in rows:
        md.append("| %s | %s | " % (r["photo"], r["masks"]) + " | ".join("%.2f" % r["psnr"][k] for k in keys) + " |")
    md.append("")
    md.append("%d %s pairs of %s (%s scene); library refused %d runs; %.0f s with %d job(s)."
              % (len(rows), "held-out" if not args.all else "", args.pairs, scene, result["refused"],
                 result["seconds"], args.jobs))
    with open(os.path.join(out, "eval.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print("\n".join(md))
    if grid_rows:
        width = max(r.shape[1] for r in grid_rows)
        grid = np.vstack([np.pad(r, ((0, 0), (0, width - r.shape[1]), (0, 0))) for r in grid_rows])
        cv2.imwrite(os.path.join(out, "grid.jpg"), grid[..., ::-1], [cv2.IMWRITE_JPEG_QUALITY, 88])
    print("evaluate: written to %s" % out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--photos", help="held-out folder (collect_photos.py OUT/heldout)")
    source.add_argument("--pairs", help="pairs folder of a look (train.py --pairs): its held-out pairs through "
                        "the bundles --data (three regions) and --data-one (one region)")
    parser.add_argument("--out", help="output folder (with --pairs default: the --data folder's name + .eval)")
    parser.add_argument("--data-one", help="with --pairs: the one-region bundle of the same pairs")
    parser.add_argument("--all", action="store_true", help="with --pairs: every pair of the folder (a folder the "
                        "training never saw), not only the bundle's held-out ones")
    parser.add_argument("--threads", type=int, default=1, help="with --pairs: PyTorch threads of each process")
    parser.add_argument("--no-fit", action="store_true", help="with --pairs: leave out the fitted tables")
    parser.add_argument("--automask", default=os.path.join(HERE, "..", "..", "build", "tools", "enhance",
                                                           "vimora-automask"),
                        help="with --pairs: vimora-automask, for pairs without mask files (as train.py)")
    parser.add_argument("--engine", choices=["library", "tool", "torch"], default="library",
                        help="library: the Python package in process (the tool where the package cannot be "
                        "imported); tool: one vimora-enhance process per capture; torch: development only")
    parser.add_argument("--scene", choices=["day", "night"], default="day",
                        help="night: the night degradations, the library at --lux 400")
    parser.add_argument("--library-scene", choices=["day", "night", "auto"],
                        help="with --engine library: the library's scene (default: --scene's; auto: the package's "
                             "scene='auto')")
    parser.add_argument("--strength", type=float, default=1.0, help="with --engine library: the package's strength")
    parser.add_argument("--enhancer", default="build/tools/enhance/vimora-enhance")
    parser.add_argument("--data", default="build/data", help="bundle the library runs with")
    parser.add_argument("--bundle", default="data/trained/day", help="with --engine torch: the bundle folder")
    parser.add_argument("--grid", help="photos shown in the grid (default: astronaut,grace_hopper; with --pairs "
                        "the first four)")
    parser.add_argument("--grid-degradations", default="0,1,2,7")
    parser.add_argument("--jobs", type=int, default=1, help="photos evaluated at once")
    args = parser.parse_args()
    if args.pairs:
        if args.data == parser.get_default("data"):
            parser.error("--pairs needs --data BUNDLE (a bundle of train.py --pairs)")
        evaluate_pairs(args)
        return
    if args.out is None:
        parser.error("--out is needed")
    if args.grid is None:
        args.grid = "astronaut,grace_hopper"
    started = time.perf_counter()

    fixed = degrade.FIXED_SETS[args.scene]
    if args.engine == "library" and package_available():
        engine = PackageEngine(args.data, args.scene, args.library_scene, args.strength)
    elif args.engine in ("library", "tool"):
        if args.engine == "library":
            print("evaluate: the Python package vimora cannot be imported (README, \"The Python package\"): "
                  "running %s once per capture instead" % args.enhancer, file=sys.stderr)
        if not os.access(args.enhancer, os.X_OK):
            sys.exit("evaluate: %s is not an executable (build the project, or give --enhancer)" % args.enhancer)
        engine = ToolEngine(args.enhancer, args.data, args.scene)
    else:
        engine = TorchEngine(args.bundle, args.scene)
    os.makedirs(args.out, exist_ok=True)
    photos = sorted(p for p in os.listdir(args.photos) if p.endswith(".png"))
    if len(photos) < 10:
        print("evaluate: only %d held-out photos" % len(photos), file=sys.stderr)
    grid_names = args.grid.split(",")
    grid_deg = [int(i) for i in args.grid_degradations.split(",")]
    rows = []
    grid_rows = []
    identity = []
    jobs = [(engine, os.path.join(args.photos, name), args.scene, grid_names, grid_deg) for name in photos]
    if args.jobs > 1:
        pool = multiprocessing.Pool(args.jobs)
        results = pool.imap(evaluate_photo, jobs)
    else:
        pool, results = None, map(evaluate_photo, jobs)
    for result in results:
        if result is None:
            continue
        identity.append(result[0])
        rows += result[1]
        grid_rows += result[2]
    if pool is not None:
        pool.close()
    summary = {}
    ran = [r for r in rows if r["ran"]]
    for key in ("a", "b", "c"):
        summary[key] = {"psnr": float(np.mean([r["psnr"][key] for r in rows])),
                        "delta_e": float(np.mean([r["delta_e"][key] for r in rows])),
                        "psnr_ran": float(np.mean([r["psnr"][key] for r in ran])) if ran else None}
    # a refused capture is handed back unchanged: no loss to count
    id_loss = [i["psnr_round_trip"] - i["psnr_library"] for i in identity if i["ran"]]
    # harm: the dB by which the library's result is further from the photo
    # than the degraded input it was given (a refused run is the input)
    by_deg = []
    for dname in [d[0] for d in fixed]:
        sel = [r for r in rows if r["degradation"] == dname]
        if not sel:
            continue
        gains = [r["psnr"]["c"] - r["psnr"]["a"] for r in sel]
        worst = int(np.argmin(gains))
        by_deg.append({"degradation": dname, "a": float(np.mean([r["psnr"]["a"] for r in sel])),
                       "b": float(np.mean([r["psnr"]["b"] for r in sel])),
                       "c": float(np.mean([r["psnr"]["c"] for r in sel])),
                       "worst_gain_db": float(gains[worst]), "worst_photo": sel[worst]["photo"],
                       "harmed": sum(1 for g in gains if g < -HARM_DB)})
    harm = [r["psnr"]["a"] - r["psnr"]["c"] for r in rows]
    id_psnr = [i["psnr_library"] for i in identity if i["ran"]]
    seconds = time.perf_counter() - started
    result = {"engine": args.engine, "runner": engine.name, "seconds": seconds, "jobs": args.jobs,
              "scene": args.scene, "photos": len(identity),
              "by_degradation": by_deg,
              "harm_worst_db": float(max(harm)) if harm else None,
              "harmed_cases": sum(1 for h in harm if h > HARM_DB),
              "identity_min_psnr_db": float(min(id_psnr)) if id_psnr else None,
              "degradations": [d[0] for d in fixed],
              "summary": summary, "identity": identity,
              "identity_worst_loss_db": float(max(id_loss)) if id_loss else None,
              "identity_mean_loss_db": float(np.mean(id_loss)) if id_loss else None,
              "refused": sum(1 for r in rows if not r["ran"]), "rows": rows,
              "targets": {"c_minus_b_db": summary["c"]["psnr"] - summary["b"]["psnr"],
                          "c_minus_a_db": summary["c"]["psnr"] - summary["a"]["psnr"]}}
    with open(os.path.join(args.out, "eval.json"), "w") as f:
        json.dump(result, f, indent=1)
    md = ["| | mean PSNR (dB) | mean ΔE2000 |", "|---|---|---|"]
    for key, text in (("a", "(a) degraded input"), ("b", "(b) grey world + auto-levels"),
                      ("c", "(c) library, trained bundle")):
        md.append("| %s | %.2f | %.2f |" % (text, summary[key]["psnr"], summary[key]["delta_e"]))
    md.append("")
    md.append("| degradation | (a) | (b) | (c) | worst (c) - (a) | photo | cases worse by > %.1f dB |" % HARM_DB)
    md.append("|---|---|---|---|---|---|---|")
    for d in by_deg:
        md.append("| %s | %.2f | %.2f | %.2f | %+.2f | %s | %d |" % (d["degradation"], d["a"], d["b"], d["c"],
                                                               d["worst_gain_db"], d["worst_photo"], d["harmed"]))
    md.append("")
    if harm:
        md.append("Worst case: %.2f dB below its input; %d of %d cases worse by more than %.1f dB." % (
            max(harm), result["harmed_cases"], len(rows), HARM_DB))
    if id_psnr:
        md.append("Undegraded photos: the library's result is at %.2f dB or better against the photo." % min(id_psnr))
    md.append("%d held-out photos x %d %s degradations (engine: %s); (c) - (b) = %+.2f dB, (c) - (a) = %+.2f dB; "
              "library refused %d of %d runs." % (len(identity), len(fixed), args.scene, engine.name,
                                                 result["targets"]["c_minus_b_db"], result["targets"]["c_minus_a_db"],
                                                 result["refused"], len(rows)))
    if id_loss:
        md.append("Identity (undegraded photo): the library loses at most %.2f dB (mean %.2f dB) against the "
                  "unenhanced NV12 round trip." % (max(id_loss), np.mean(id_loss)))
    with open(os.path.join(args.out, "eval.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print("\n".join(md))
    print("evaluate: %d captures in %.1f s (%s, --jobs %d)" % (len(rows) + len(identity), seconds, engine.name,
                                                             args.jobs))
    if grid_rows:
        width = max(r.shape[1] for r in grid_rows)
        grid = np.vstack([np.pad(r, ((0, 0), (0, width - r.shape[1]), (0, 0))) for r in grid_rows])
        cv2.imwrite(os.path.join(args.out, "grid.jpg"), grid[..., ::-1], [cv2.IMWRITE_JPEG_QUALITY, 85])


if __name__ == "__main__":
    main()

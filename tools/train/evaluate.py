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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", required=True, help="held-out folder (collect_photos.py OUT/heldout)")
    parser.add_argument("--out", required=True)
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
    parser.add_argument("--grid", default="astronaut,grace_hopper", help="photos shown in the grid")
    parser.add_argument("--grid-degradations", default="0,1,2,7")
    parser.add_argument("--jobs", type=int, default=1, help="photos evaluated at once")
    args = parser.parse_args()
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

#!/usr/bin/env python3
"""Trains the network and the basis tables of one scene (day or night) and
writes the bundle: Vimora.bin (model container), lutf.raw and lutb.raw
(five basis tables each, in the library's file layout), report.json and
parity.txt (the values a C++ test checks the library's forms against).

Self-supervised restoration: every training photo is its own target; the
input is the photo with a random global degradation (degrade.py), in part
of the samples a different one for portrait and background. The loss is the
mean squared error of the photo the library would hand back (pipeline.py,
with the output blend by the tuning strengths and the luma blending table)
against the target, taken per sample as a log squared error (the mean PSNR
the evaluation measures), plus a smoothness and a monotonicity term on the
tables, and the squared error of a training-only head that reads the
degradation's parameters back from the network's trunk. The log makes a
clean photo changed by a level or two cost as much as a strong fault left
alone, so that a photo that needs little is changed little: held-out
photos are often clean, and a slight fault cannot be told from a deliberate
look. Part of the samples stay undegraded and part of the degradations are
scaled towards neutral for the same reason. Optional pulls
of the outputs towards "leave the photo as it is" (merged tables near the
identity, uniform intervals) are off by default. Fixed seeds; CPU only.

With --pairs DIR it learns a look instead: DIR holds before/after pairs
(pairs.py says how), the after photo is the target of its before photo
(crops, resizing and flips shared), the masks are blurred the library's
way, every region strength is 1, and the bundle is a whole data folder
(--base-data's files with this scene's model, tables and tuning, the
manifest written again) that vimora-enhance --data takes. --regions 1 ties
the three regions to one set of weights and one table. A share of the pairs
is held out (--holdout, by name) and reported on at the end.
"""

import argparse
import csv
import glob
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "model"))
import degrade  # noqa: E402
import gen_basis_luts  # noqa: E402
import masks as stand_in  # noqa: E402
import net as netmod  # noqa: E402
import pairs  # noqa: E402
import parity  # noqa: E402
import pipeline  # noqa: E402
import vimora_ops as ops  # noqa: E402

SIZE = 448
COARSE = 9          # coarse lattice of the table residuals, enlarged to 33
CROPS = 5           # crops per photo
SEED = {"day": 15001, "night": 15002}
LR = {"day": 4e-3, "night": 2e-3}
# Weight of the training-only head that reads the degradation's parameters
# back from the network's trunk (0: no such head). Without it the trunk
# learned to tell strong under-exposures from dark photos only slowly.
W_AUX = 0.03
# Share of undegraded samples per scene: the day scene, with both brighter
# and darker faults to tell from a clean photo, needs more of them.
KEEP = {"day": 0.5, "night": 0.35}
# Weight of the harm term (harm_penalty): a sample made worse than it came in,
# clean ones included, costs the square of the dB it lost. Off in the shipped
# recipes: on the held-out set it took the day gain from +0.74 to +0.06 dB
# (weight 0.01), where shipping the unpenalised day network at a share of
# its correction (the tuning file's day strengths) keeps more gain with every
# case within 0.5 dB of its input; at night it left photos almost as they
# were, even with a clean margin (--harm-margin-clean) that let the dark
# photos it protects come back at 40 dB.
W_HARM = {"day": 0.0, "night": 0.0}
# A healthy run's loss stays below 1 (its terms are all small); far above it
# the tables and outputs have blown up, whether or not they reach infinity.
DIVERGED_LOSS = 1e3


class Diverged(RuntimeError):
    pass


def crop_windows(rng, w, h):
    """The CROPS windows of one photo as slices: the whole photo first, then
    crops of 55 to 95 % of each side at random places. Drawn lazily, so the
    caller's own draws (the flip) come between them in the same order."""
    for c in range(CROPS):
        if c == 0:
            x0, y0, cw, ch = 0, 0, w, h
        else:
            side = rng.uniform(0.55, 0.95)
            cw, ch = int(w * side), int(h * side)
            x0, y0 = rng.randint(0, w - cw + 1), rng.randint(0, h - ch + 1)
        yield (slice(y0, y0 + ch), slice(x0, x0 + cw))


def read_photo(path):
    """BGR photo or None, with a message naming the file when it cannot be read."""
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None or img.shape[0] < 16 or img.shape[1] < 16:
        print("train: cannot read photo %s, skipped" % path, file=sys.stderr)
        return None
    return img


def read_masks(path, img):
    stem = path[:-len(".png")] if path.endswith(".png") else os.path.splitext(path)[0]
    portrait = cv2.imread(stem + ".mask.png", cv2.IMREAD_GRAYSCALE)
    skin = cv2.imread(stem + ".skin.png", cv2.IMREAD_GRAYSCALE)
    if portrait is None or skin is None or portrait.shape != img.shape[:2] or skin.shape != img.shape[:2]:
        portrait, skin = stand_in.stand_in_masks(img)
    return portrait, skin


def box_blur(mask, frac):
    k = max(3, int(mask.shape[1] * frac) | 1)
    return cv2.blur(mask, (k, k))


def people_photos(photo_dir):
    """Names of the photos in which vimora-automask found a person, from the
    manifest collect_photos.py writes beside the training folder."""
    manifest = os.path.join(os.path.dirname(os.path.abspath(photo_dir)), "manifest.tsv")
    try:
        with open(manifest) as f:
            reader = csv.DictReader(f, delimiter="\t")
            if "masks" not in (reader.fieldnames or []):
                raise SystemExit("train: %s has no masks column" % manifest)
            return {r["name"] for r in reader if r["role"] == "train" and r["masks"] == "automask"}
    except OSError as e:
        raise SystemExit("train: --people-only needs the photos' manifest: %s" % e)


def photo_paths(photo_dir):
    """The photos of a folder (NAME.png without its masks, NAME.jpg), sorted."""
    paths = sorted(p for p in glob.glob(os.path.join(photo_dir, "*.png"))
                   if not p.endswith((".mask.png", ".skin.png")))
    return paths + sorted(glob.glob(os.path.join(photo_dir, "*.jpg")))


def load_samples(photo_dir, rng, only=None):
    """Crops of every readable photo (of those named in only, when given):
    (rgb uint8 (P,3,S,S), masks uint8 (P,4,S,S)) with masks portrait, skin,
    blurred portrait, blurred skin."""
    paths = photo_paths(photo_dir)
    if only is not None:
        paths = [p for p in paths if os.path.splitext(os.path.basename(p))[0] in only]
    rgbs, mks, names = [], [], []
    for path in paths:
        img = read_photo(path)
        if img is None:
            continue
        portrait, skin = read_masks(path, img)
        h, w = img.shape[:2]
        for sl in crop_windows(rng, w, h):
            im = cv2.resize(img[sl], (SIZE, SIZE), interpolation=cv2.INTER_AREA)
            pm = cv2.resize(portrait[sl], (SIZE, SIZE), interpolation=cv2.INTER_NEAREST)
            sm = cv2.resize(skin[sl], (SIZE, SIZE), interpolation=cv2.INTER_NEAREST)
            if rng.rand() < 0.5:
                im, pm, sm = im[:, ::-1], pm[:, ::-1], sm[:, ::-1]
            rgbs.append(np.ascontiguousarray(im[..., ::-1].transpose(2, 0, 1)))
            mks.append(np.stack([pm, sm, box_blur(pm, 0.08), box_blur(sm, 0.04)]))
        names.append(os.path.basename(path))
    if not rgbs:
        raise SystemExit("train: no readable photo in %s" % photo_dir)
    return torch.from_numpy(np.stack(rgbs)), torch.from_numpy(np.stack(mks)), names


# Starting tables of --basis faults, the same for every region: each is one
# global fault of degrade.py applied to the identity lattice (brighter by a
# stop, warmer, more contrast, more saturation). A weight of w on a table is
# about w times its fault, and a negative weight the opposite fault, so a
# small weight is a small change in either direction and the fault the
# network reads from a photo maps onto one weight.
FAULT_LOOKS = [dict(ev=1.0), dict(wr=1.25, wb=0.8), dict(contrast=1.3), dict(sat=1.4)]


def fault_looks():
    ident = ops.identity_lut()
    colours = ident.t().reshape(1, 3, 1, -1)
    tables = [ident]
    for look in FAULT_LOOKS:
        tables.append(degrade.apply(colours, degrade.batch_params([look])).reshape(3, -1).t())
    return torch.stack(tables)


class BasisTables(torch.nn.Module):
    """Five tables of one region set. Table 0 stays the identity, so the
    weights (1, 0, 0, 0, 0) leave a photo as it is; tables 1 to 4 are the
    identity + an enlarged coarse residual + a fine residual, starting from
    the designed looks (basis "looks") or the fault directions (FAULT_LOOKS)."""

    def __init__(self, scene, region, basis="looks"):
        super().__init__()
        if basis == "faults":
            designed = fault_looks()
        else:
            designed = torch.from_numpy(gen_basis_luts.looks(scene, region).astype(np.float32)).reshape(5, -1, 3)
        ident = ops.identity_lut()
        self.register_buffer("ident", ident)
        self.coarse = torch.nn.Parameter(torch.zeros(4, 3, COARSE, COARSE, COARSE))
        self.fine = torch.nn.Parameter(designed[1:] - ident)

    def forward(self):
        up = F.interpolate(self.coarse, size=(ops.DIM,) * 3, mode="trilinear", align_corners=True)
        up = up.permute(0, 2, 3, 4, 1).reshape(4, ops.VERTICES, 3)  # (k, b, g, r, c) -> vertex order
        return torch.cat([self.ident.unsqueeze(0), self.ident + up + self.fine])


def milder(gen, p, share):
    """Scales a share of the degradations towards neutral by a random factor,
    so that slight faults (which a photo that needs little has) are seen as
    often as strong ones."""
    n = p["ev"].shape[0]
    on = torch.rand(n, generator=gen) < share
    a = torch.where(on, torch.rand(n, generator=gen), torch.ones(n))
    q = dict(p)
    q["ev"] = p["ev"] * a
    for key in ("wr", "wb", "gamma"):
        q[key] = torch.pow(p[key], a)
    for key in ("contrast", "sat"):
        q[key] = 1 + (p[key] - 1) * a
    q["cast"] = p["cast"] * a.unsqueeze(1)
    return q


def degrade_batch(gen, scene, target8, blurred_portrait, keep_share=0.25, mild_share=0.0, p_op=0.4):
    """target8 (B, 3, S, S) uint8 levels -> (degraded, quantised to 8-bit
    levels, as floats; (B, 18) targets of the training-only head: the
    portrait's and the background's degradation parameters, 0 where a sample
    was left undegraded)."""
    n = target8.shape[0]
    p = milder(gen, degrade.random_params(gen, scene, n, p_op), mild_share)
    out = degrade.apply_levels(target8, p)
    split = torch.rand(n, generator=gen) < 0.35
    if split.any():
        # the background's own degradation, only where a sample has one
        q = milder(gen, degrade.random_params(gen, scene, n, p_op), mild_share)
        q = {k: v[split] for k, v in q.items()}
        m = blurred_portrait[split].unsqueeze(1)
        out[split] = m * out[split] + (1 - m) * degrade.apply_levels(target8[split], q)
    target = target8.float() / 255
    keep = torch.rand(n, generator=gen) < keep_share   # undegraded samples: identity
    out = torch.where(keep.reshape(-1, 1, 1, 1), target, out)
    fg = param_vector(p)
    bg = fg.clone()
    if split.any():
        bg[split] = param_vector(q)
    aux = torch.where(keep.reshape(-1, 1), torch.zeros(n, 2 * fg.shape[1]), torch.cat([fg, bg], dim=1))
    return (out * 255).round(), aux


def correction_weights(aux):
    """(B, 18) degradation parameters of degrade_batch -> (B, 4) weights on
    the fault tables (FAULT_LOOKS) that undo the portrait's and the
    background's global faults, to first order: minus the exposure in stops,
    minus the warm-cool part of the white balance in units of the warm
    table, and the contrast and saturation that bring the fault's factor
    back to 1. Gamma and colour casts have no table and no target."""
    brighter, warmer, contrast, saturation = FAULT_LOOKS
    warm_table = (math.log2(warmer["wr"]) - math.log2(warmer["wb"])) / 2
    out = []
    for part in (aux[:, :9], aux[:, 9:]):
        ev = part[:, 0] * PARAM_SCALE["ev"]
        warm = (part[:, 1] - part[:, 2]) * PARAM_SCALE["wb"] / 2   # (log2 wr - log2 wb) / 2
        c = 1 + part[:, 3] * PARAM_SCALE["contrast"]
        sat = 1 + part[:, 4] * PARAM_SCALE["sat"]
        out.append(torch.stack([-ev / brighter["ev"], -warm / warm_table, (1 / c - 1) / (contrast["contrast"] - 1),
                                (1 / sat - 1) / (saturation["sat"] - 1)], dim=1))
    return out


# Scales of param_vector: about the largest fault of each kind (white
# balance in stops of either gain, gamma as its log).
PARAM_SCALE = {"ev": 1.5, "wb": 0.35, "contrast": 0.3, "sat": 0.45, "gamma": 0.3, "cast": 0.04}


def param_vector(p):
    """(B, 9) degradation parameters scaled to about -1..1, 0 for neutral."""
    k = PARAM_SCALE
    return torch.stack([p["ev"] / k["ev"], torch.log2(p["wr"]) / k["wb"], torch.log2(p["wb"]) / k["wb"],
                        (p["contrast"] - 1) / k["contrast"], (p["sat"] - 1) / k["sat"],
                        torch.log(p["gamma"]) / k["gamma"],
                        p["cast"][:, 0] / k["cast"], p["cast"][:, 1] / k["cast"], p["cast"][:, 2] / k["cast"]], dim=1)


def identity_prior(outs, luts):
    """Distances of the outputs from "leave the photo as it is": the mean
    squared difference of the merged tables from the identity (the tables'
    effect, which a smaller weight on a larger table would not hide), and
    the mean squared interval logit (0 is a uniform lattice)."""
    ident = ops.identity_lut()
    tables = sum((lut - ident).pow(2).mean() for lut in luts)
    logits = sum(outs[name].pow(2).mean() for name, _ in netmod.OUTPUTS if name.startswith("V"))
    return tables, logits


def harm_penalty(out, photo, target, eps, margin, clean_margin=None):
    """Mean over the samples of the squared dB by which the output is further
    from the target than the photo it was given, beyond margin dB. An
    undegraded sample (photo = target) is measured against the error floor
    eps, so that changing a clean photo counts as harm too, beyond
    clean_margin dB when given (margin otherwise): with the floor at 43 dB, a
    clean margin of 3 dB lets a clean photo come back at 40 dB free."""
    err_in_raw = (photo - target).pow(2).mean(dim=(1, 2))
    err_out = (out - target).pow(2).mean(dim=(1, 2)) + eps
    worse_db = 10 * torch.log10(err_out / (err_in_raw + eps))
    allowed = torch.full_like(worse_db, margin)
    if clean_margin is not None:
        allowed = torch.where(err_in_raw == 0, torch.full_like(worse_db, clean_margin), allowed)
    return torch.relu(worse_db - allowed).pow(2).mean()


def output_penalty(outs):
    pen = 0.0
    for name, _ in netmod.OUTPUTS:
        lo, hi = netmod.T_RANGE if name.startswith("T") else netmod.V_RANGE
        v = outs[name]
        pen = pen + (torch.relu(v - (hi - 0.5)) ** 2 + torch.relu((lo + 0.5) - v) ** 2).mean()
    return pen


def load_bundle(folder, net, basis_f, basis_b):
    """Starts from a written bundle: its network (net.pt) and its tables,
    held as fine residuals over a zero coarse lattice."""
    state = torch.load(os.path.join(folder, "net.pt"))
    missing, unexpected = net.load_state_dict(state, strict=False)
    if unexpected or any(not k.startswith("aux.") for k in missing):
        raise SystemExit("train: %s/net.pt does not fit the network (%s)" % (folder, missing + unexpected))
    for region, tables in (("f", basis_f), ("b", basis_b)):
        data = torch.from_numpy(np.fromfile(os.path.join(folder, "lut%s.raw" % region), "<f4")).reshape(5, -1, 3)
        if not torch.equal(data[0], tables.ident):
            raise SystemExit("train: %s/lut%s.raw: table 0 is not the identity" % (folder, region))
        with torch.no_grad():
            tables.coarse.zero_()
            tables.fine.copy_(data[1:] - tables.ident)


def train(args):
    scene = args.scene
    seed = args.seed
    torch.manual_seed(seed)
    np.random.seed(seed)
    torch.set_num_threads(args.threads)
    # denormal floats (deep shadows through the gamma and exposure steps)
    # make every operation on them many times slower
    torch.set_flush_denormal(True)
    rng = np.random.RandomState(seed)
    gen = torch.Generator().manual_seed(seed)

    if args.ev:
        degrade.RANGES[scene]["ev"] = tuple(float(v) for v in args.ev.split(","))
    if args.wb_stops is not None:
        degrade.RANGES[scene]["wb_stops"] = args.wb_stops
    t0 = time.time()
    rgb8, mk8, names = load_samples(args.photos, rng, people_photos(args.photos) if args.people_only else None)
    print("train[%s]: %d photos, %d crops (%.1f s)" % (scene, len(names), rgb8.shape[0], time.time() - t0),
          flush=True)

    net = netmod.VimoraNet(args.leak, aux=args.w_aux > 0)
    basis_f = BasisTables(scene, "f", args.basis)
    basis_b = BasisTables(scene, "b", args.basis)
    if args.init_from:
        load_bundle(args.init_from, net, basis_f, basis_b)
    chain = pipeline.Chain(scene)
    # the bundle blends at the tuning file's strengths (the parity fixture and
    # report say so); the training may blend at others, e.g. at full strength
    # for a bundle shipped at a fraction of its corrections
    args.strengths_used = chain.strengths
    if args.strengths:
        chain.strengths = tuple(float(v) for v in args.strengths.split(","))
    args.train_strengths = chain.strengths
    if args.w_corr > 0 and args.basis != "faults":
        raise SystemExit("train: --w-corr needs --basis faults (its targets are weights on the fault tables)")
    # the tables' own rates, scaled by --table-lr; at 0 the tables stay as
    # they start, so each weight keeps the meaning of its fault
    groups = [{"params": net.parameters(), "lr": args.lr}]
    if args.table_lr > 0:
        groups += [{"params": [basis_f.coarse, basis_b.coarse], "lr": args.lr * 2 * args.table_lr},
                   {"params": [basis_f.fine, basis_b.fine], "lr": args.lr * 0.5 * args.table_lr}]
    opt = torch.optim.Adam(groups)
    sched = (torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=[g["lr"] for g in groups],
                                                 total_steps=args.steps, pct_start=0.15) if args.steps > 0 else None)
    stride = args.stride
    history = []
    window = []   # (output mse, input mse) of the steps since the last log line
    for step in range(1, args.steps + 1):
        idx = torch.randint(0, rgb8.shape[0], (args.batch,), generator=gen)
        target = rgb8[idx].float() / 255
        mk = mk8[idx].float() / 255
        photo8, aux_target = degrade_batch(gen, scene, rgb8[idx], mk[:, 2], args.keep, args.mild, args.p_op)
        outs = chain.network(net, photo8, mk[:, 0], mk[:, 1])
        sub = (slice(None), slice(None), slice(step % stride, None, stride), slice((step // stride) % stride,
                                                                                    None, stride))
        rgb = (photo8[sub] / 255).flatten(2).transpose(1, 2)
        tgt = target[sub].flatten(2).transpose(1, 2)
        m = mk[:, 2][sub[0], sub[2], sub[3]].flatten(1)
        s = mk[:, 3][sub[0], sub[2], sub[3]].flatten(1)
        bf, bb = basis_f(), basis_b()
        out, mixed, luts = chain.render(outs, bf, bb, rgb, m, s)
        mse = F.mse_loss(out, tgt)
        fit = mse
        if args.loss == "psnr":
            # mean of the samples' log squared errors: the mean PSNR the
            # evaluation measures, in which a clean photo changed by a level
            # or two counts as much as a strong fault left uncorrected
            per = (out - tgt).pow(2).mean(dim=(1, 2))
            fit = args.psnr_scale * torch.log(per + args.psnr_eps).mean()
        if args.w_mse > 0:
            # the squared error itself beside its log: a strong fault's large
            # error keeps its weight in the gradient, where the log alone
            # scales it down by the error and leaves dark photos uncorrected
            fit = fit + args.w_mse * mse
        if args.w_harm > 0:
            fit = fit + args.w_harm * harm_penalty(out, rgb, tgt, args.psnr_eps, args.harm_margin,
                                                    args.harm_margin_clean)
        smooth = ops.smoothness(torch.cat([bf, bb]))
        mono = ops.monotonicity(torch.cat([bf, bb] + [l[:2] for l in luts]))
        loss = fit + args.w_smooth * smooth + args.w_mono * mono + 0.01 * output_penalty(outs)
        if args.w_prior > 0 or args.w_prior_v > 0:   # off by default: not worked out each step
            prior_t, prior_v = identity_prior(outs, luts)
            loss = loss + args.w_prior * prior_t + args.w_prior_v * prior_v
        if args.w_aux > 0:
            loss = loss + args.w_aux * F.mse_loss(outs["aux"], aux_target)
        if args.w_corr > 0:
            # the weights that undo the known fault, a direct signal where the
            # log loss of a strong fault is drowned by the clean samples'
            corr_f, corr_b = correction_weights(aux_target)
            loss = loss + args.w_corr * (F.mse_loss(outs["TF"][:, 1:], corr_f)
                                         + F.mse_loss(outs["TSkin"][:, 1:], corr_f)
                                         + F.mse_loss(outs["TB"][:, 1:], corr_b))
        if not torch.isfinite(loss) or loss.item() > DIVERGED_LOSS:
            raise Diverged("train[%s]: the loss is %g at step %d (the run diverged); "
                           "no bundle written" % (scene, loss.item(), step))
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        window.append((mse.item(), F.mse_loss(rgb, tgt).item()))
        if step % args.log_every == 0 or step == 1:
            psnr = -10 * math.log10(max(sum(w[0] for w in window) / len(window), 1e-12))
            psnr_in = -10 * math.log10(max(sum(w[1] for w in window) / len(window), 1e-12))
            window = []
            history.append({"step": step, "loss": loss.item(), "psnr": round(psnr, 3), "input_psnr": round(psnr_in, 3),
                            "smooth": smooth.item(), "mono": mono.item(), "seconds": round(time.time() - t0, 1)})
            print("train[%s]: step %5d loss %.6f psnr %.2f dB (input %.2f dB) smooth %.2e mono %.2e (%.0f s)"
                  % (scene, step, loss.item(), psnr, psnr_in, smooth.item(), mono.item(), time.time() - t0),
                  flush=True)
    return net, basis_f, basis_b, names, history, time.time() - t0


def write_bundle(args, net, basis_f, basis_b, names, history, seconds):
    os.makedirs(args.out, exist_ok=True)
    net.eval()
    with torch.no_grad():
        bf, bb = basis_f(), basis_b()
    if not (torch.isfinite(bf).all() and torch.isfinite(bb).all()):
        raise Diverged("train[%s]: the tables hold non-finite values; no bundle written" % args.scene)
    tmp = {}
    for region, t in (("f", bf), ("b", bb)):
        data = t.numpy().astype("<f4").reshape(-1)
        assert data.size == 5 * ops.VERTICES * 3
        tmp["lut%s.raw" % region] = data.tobytes()
    model_path = os.path.join(args.out, "Vimora.bin.tmp")
    netmod.write_container(net, args.scene, model_path)
    check = parity.adapter_check(net, model_path)
    fixture = parity.chain_fixture(net, bf, bb, args.scene, args.strengths_used)
    for name, data in tmp.items():
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
    os.replace(model_path, os.path.join(args.out, "Vimora.bin"))
    # net.pt holds the exported network only, without the training-only head
    torch.save({k: v for k, v in net.state_dict().items() if not k.startswith("aux.")},
               os.path.join(args.out, "net.pt"))
    with open(os.path.join(args.out, "parity.txt"), "w") as f:
        f.write(fixture)
    report = {"scene": args.scene, "photos": names, "steps": args.steps, "batch": args.batch,
              "threads": args.threads, "seconds": round(seconds, 1), "seed": args.seed,
              "keep": args.keep, "mild": args.mild, "p_op": args.p_op, "basis": args.basis, "people_only": args.people_only,
              "ranges": degrade.RANGES[args.scene], "stride": args.stride, "w_prior": args.w_prior, "w_prior_v": args.w_prior_v,
              "loss": args.loss, "psnr_eps": args.psnr_eps, "w_mse": args.w_mse,
              "leak": args.leak, "lr": args.lr, "w_aux": args.w_aux,
              "w_corr": args.w_corr, "table_lr": args.table_lr,
              "w_harm": args.w_harm, "harm_margin": args.harm_margin, "harm_margin_clean": args.harm_margin_clean, "train_strengths": list(args.train_strengths),
              "init_from": args.init_from,
              "strengths": list(args.strengths_used), "blend_rise": pipeline.BLEND_RISE[args.scene],
              "adapter_check": check, "history": history}
    with open(os.path.join(args.out, "report.json"), "w") as f:
        json.dump(report, f, indent=1)
    print("train[%s]: bundle written to %s; adapter check: %s" % (args.scene, args.out, check["summary"]))


# --- Learning a look from before/after pairs -----------------------------------
# The pair replaces the degradation: the network sees the before photo, the
# loss compares the photo the library would hand back with the after photo.
# Every region strength is 1 in training and in the tuning file the bundle
# ships, so the library applies the whole look.
PAIRS_SEED = {"day": 16001, "night": 16002}
PAIRS_STRENGTHS = (1.0,) * 6
HERE_ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
DEFAULT_BASE = os.path.join(HERE_ROOT, "build", "data")
DEFAULT_AUTOMASK = os.path.join(HERE_ROOT, "build", "tools", "enhance", "vimora-automask")
DEFAULT_MANIFEST_TOOL = os.path.join(HERE_ROOT, "build", "tools", "bundle_manifest", "vimora_bundle_manifest")
DEFAULT_SEALER = os.path.join(HERE_ROOT, "build", "tools", "vaultra_seal", "vaultra_seal")
DEFAULT_KEY = os.path.join(HERE_ROOT, "build", "device", "vaultra.key")
# The files the library checks against the manifest (as the build lists them).
MANIFEST_FILES = ["Vimora.bin", "lutf.raw", "lutb.raw", "night/Vimora.bin", "night/lutf.raw", "night/lutb.raw",
                  "VimoraClKernel.cl"]
MANIFEST_OPTIONAL = ["VimoraClKernel.bin"]
TIED = {"TB": "TF", "TSkin": "TF", "VB": "VF", "VSkin": "VF"}


def load_pairs(args):
    """Checks every pair of the folder and reads them: (training items,
    held-out items, names), each item (name, before BGR, after BGR,
    portrait, skin, faces, mask source). Raises pairs.PairsError."""
    found = pairs.find_pairs(args.pairs)
    if len(found) < args.min_pairs:
        raise pairs.PairsError("%s: %d pairs, fewer than the %d needed" % (args.pairs, len(found), args.min_pairs))
    items = []
    for name, before_path, after_path in found:
        before, after = pairs.read_pair(before_path, after_path)
        portrait, skin, faces, source = pairs.read_masks(args.pairs, name, before, args.automask)
        items.append((name, before, after, portrait, skin, faces, source))
    train_names, test_names = pairs.split([i[0] for i in items], args.holdout)
    return [i for i in items if i[0] in train_names], [i for i in items if i[0] in test_names]


def pair_crops(items, rng):
    """Crops of the training pairs, the after photo cut, resized and flipped
    exactly as its before photo: (before uint8 (P,3,S,S), after uint8
    (P,3,S,S), masks uint8 (P,4,S,S): portrait, skin and the library's
    blurred portrait and skin, blurred at the photo's full size)."""
    bs, afs, mks = [], [], []
    for name, before, after, portrait, skin, faces, _ in items:
        bp, bsk = pairs.library_blur(portrait, skin, faces)
        h, w = before.shape[:2]
        for sl in crop_windows(rng, w, h):
            one = [cv2.resize(before[sl], (SIZE, SIZE), interpolation=cv2.INTER_AREA),
                   cv2.resize(after[sl], (SIZE, SIZE), interpolation=cv2.INTER_AREA)]
            m = [cv2.resize(portrait[sl], (SIZE, SIZE), interpolation=cv2.INTER_NEAREST),
                 cv2.resize(skin[sl], (SIZE, SIZE), interpolation=cv2.INTER_NEAREST),
                 cv2.resize(bp[sl], (SIZE, SIZE), interpolation=cv2.INTER_AREA),
                 cv2.resize(bsk[sl], (SIZE, SIZE), interpolation=cv2.INTER_AREA)]
            if rng.rand() < 0.5:
                one = [a[:, ::-1] for a in one]
                m = [a[:, ::-1] for a in m]
            bs.append(np.ascontiguousarray(one[0][..., ::-1].transpose(2, 0, 1)))
            afs.append(np.ascontiguousarray(one[1][..., ::-1].transpose(2, 0, 1)))
            mks.append(np.stack(m))
    return torch.from_numpy(np.stack(bs)), torch.from_numpy(np.stack(afs)), torch.from_numpy(np.stack(mks))


def tie_outputs(outs):
    """One region: the background and skin outputs are the portrait's."""
    tied = dict(outs)
    for name, source in TIED.items():
        tied[name] = outs[source]
    return tied


def tie_heads(net):
    """Copies the portrait heads into the background and skin heads, so the
    exported network gives all three regions the same weights and logits."""
    with torch.no_grad():
        for name, source in TIED.items():
            net.heads[name].weight.copy_(net.heads[source].weight)
            net.heads[name].bias.copy_(net.heads[source].bias)


def render_photo(chain, net, bf, bb, regions, bgr, portrait, skin, faces):
    """The photo the chain's PyTorch form hands back for a whole before
    photo: network on its 448 x 448 copy, tables on every pixel."""
    rgb = bgr[..., ::-1]
    s448 = cv2.resize(rgb, (SIZE, SIZE), interpolation=cv2.INTER_LINEAR)
    p448 = (cv2.resize(portrait, (SIZE, SIZE), interpolation=cv2.INTER_NEAREST) > 127).astype(np.float32)
    k448 = (cv2.resize(skin, (SIZE, SIZE), interpolation=cv2.INTER_NEAREST) > 127).astype(np.float32)
    m, s = pairs.library_blur(portrait, skin, faces)
    with torch.no_grad():
        photo8 = torch.from_numpy(s448.astype(np.float32)).permute(2, 0, 1).unsqueeze(0)
        outs = chain.network(net, photo8, torch.from_numpy(p448)[None], torch.from_numpy(k448)[None])
        if regions == 1:
            outs = tie_outputs(outs)
        x = torch.from_numpy(np.ascontiguousarray(rgb).astype(np.float32) / 255).reshape(1, -1, 3)
        out, _, _ = chain.render(outs, bf, bb, x, torch.from_numpy(m.astype(np.float32) / 255).reshape(1, -1),
                                 torch.from_numpy(s.astype(np.float32) / 255).reshape(1, -1))
    return (out.reshape(rgb.shape).numpy() * 255).round().clip(0, 255).astype(np.uint8)[..., ::-1]


def psnr8(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def train_pairs(args):
    scene = args.scene
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    torch.set_flush_denormal(True)
    rng = np.random.RandomState(args.seed)
    gen = torch.Generator().manual_seed(args.seed)
    t0 = time.time()
    train_items, test_items = load_pairs(args)
    sources = {i[0]: i[6] for i in train_items + test_items}
    counts = {k: list(sources.values()).count(k) for k in sorted(set(sources.values()))}
    print("train[%s]: %d pairs, %d held out (%s); masks: %s (%.1f s)"
          % (scene, len(train_items) + len(test_items), len(test_items), ", ".join(i[0] for i in test_items),
             ", ".join("%d %s" % (n, k) for k, n in counts.items()), time.time() - t0), flush=True)
    before8, after8, mk8 = pair_crops(train_items, rng)
    print("train[%s]: %d crops of %d training pairs (%.1f s)" % (scene, before8.shape[0], len(train_items),
                                                                 time.time() - t0), flush=True)
    net = netmod.VimoraNet(args.leak)
    basis_f = BasisTables(scene, "f", args.basis)
    basis_b = BasisTables(scene, "b", args.basis)
    chain = pipeline.Chain(scene)
    chain.strengths = PAIRS_STRENGTHS
    one = args.regions == 1
    # one region: the background tables and heads take no part (tied to the
    # portrait's), so they are left out of the optimiser
    heads = [p for n, p in net.named_parameters() if not (one and n.startswith("heads.") and n.split(".")[1] in TIED)]
    groups = [{"params": heads, "lr": args.lr}]
    if args.table_lr > 0:
        regions = [basis_f] if one else [basis_f, basis_b]
        groups += [{"params": [r.coarse for r in regions], "lr": args.lr * 2 * args.table_lr},
                   {"params": [r.fine for r in regions], "lr": args.lr * 0.5 * args.table_lr}]
    opt = torch.optim.Adam(groups)
    sched = (torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=[g["lr"] for g in groups], total_steps=args.steps,
                                                 pct_start=0.15) if args.steps > 0 else None)
    stride = args.stride
    history, window = [], []
    for step in range(1, args.steps + 1):
        idx = torch.randint(0, before8.shape[0], (args.batch,), generator=gen)
        photo8 = before8[idx].float()
        target = after8[idx].float() / 255
        mk = mk8[idx].float() / 255
        outs = chain.network(net, photo8, mk[:, 0], mk[:, 1])
        if one:
            outs = tie_outputs(outs)
        sub = (slice(None), slice(None), slice(step % stride, None, stride),
               slice((step // stride) % stride, None, stride))
        rgb = (photo8[sub] / 255).flatten(2).transpose(1, 2)
        tgt = target[sub].flatten(2).transpose(1, 2)
        m = mk[:, 2][sub[0], sub[2], sub[3]].flatten(1)
        s = mk[:, 3][sub[0], sub[2], sub[3]].flatten(1)
        bf = basis_f()
        bb = bf if one else basis_b()
        out, mixed, luts = chain.render(outs, bf, bb, rgb, m, s)
        mse = F.mse_loss(out, tgt)
        per = (out - tgt).pow(2).mean(dim=(1, 2))
        fit = args.psnr_scale * torch.log(per + args.psnr_eps).mean()
        tables = bf if one else torch.cat([bf, bb])
        smooth = ops.smoothness(tables)
        mono = ops.monotonicity(torch.cat([tables] + [l[:2] for l in luts]))
        loss = fit + args.w_smooth * smooth + args.w_mono * mono + 0.01 * output_penalty(outs)
        if not torch.isfinite(loss) or loss.item() > DIVERGED_LOSS:
            raise Diverged("train[%s]: the loss is %g at step %d (the run diverged); no bundle written"
                           % (scene, loss.item(), step))
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        window.append((mse.item(), F.mse_loss(rgb, tgt).item()))
        if step % args.log_every == 0 or step == 1 or step == args.steps:
            p_out = -10 * math.log10(max(sum(w[0] for w in window) / len(window), 1e-12))
            p_in = -10 * math.log10(max(sum(w[1] for w in window) / len(window), 1e-12))
            window = []
            history.append({"step": step, "loss": round(loss.item(), 6), "psnr": round(p_out, 3),
                            "input_psnr": round(p_in, 3)})
            print("train[%s]: step %5d/%d loss %.6f psnr %.2f dB (before photo %.2f dB) (%.0f s)"
                  % (scene, step, args.steps, loss.item(), p_out, p_in, time.time() - t0), flush=True)
    net.eval()
    if one:
        tie_heads(net)
    with torch.no_grad():
        bf = basis_f()
        bb = bf if one else basis_b()
    held = []
    for name, before, after, portrait, skin, faces, _ in test_items:
        out = render_photo(chain, net, bf, bb, args.regions, before, portrait, skin, faces)
        held.append({"photo": name, "before": round(psnr8(before, after), 3), "trained": round(psnr8(out, after), 3)})
        print("train[%s]: held out %-16s before %.2f dB, trained %.2f dB" % (scene, name, held[-1]["before"],
                                                                           held[-1]["trained"]), flush=True)
    if held:
        print("train[%s]: held-out mean: before %.2f dB, trained %.2f dB (the chain's PyTorch form; "
              "evaluate.py runs the library)" % (scene, np.mean([h["before"] for h in held]),
                                                 np.mean([h["trained"] for h in held])), flush=True)
    report = {"scene": scene, "regions": args.regions, "pairs": os.path.abspath(args.pairs),
              "train": [i[0] for i in train_items], "heldout": [i[0] for i in test_items], "holdout": args.holdout,
              "masks": sources, "steps": args.steps, "batch": args.batch, "threads": args.threads,
              "seed": args.seed, "lr": args.lr, "leak": args.leak, "basis": args.basis, "table_lr": args.table_lr,
              "w_smooth": args.w_smooth, "w_mono": args.w_mono, "psnr_eps": args.psnr_eps,
              "strengths": list(PAIRS_STRENGTHS), "blend_rise": pipeline.BLEND_RISE[scene], "history": history,
              "heldout_chain": held}
    return net, bf, bb, report, time.time() - t0


def tuning_for_look(text, scene):
    """The tuning text with the scene's six region strengths at 1 and its
    dynamic-range attenuation off: the bundle applies the whole look."""
    suffix = "Night" if scene == "night" else ""
    for key in pipeline.STRENGTH_KEYS + ("isOpenDR",):
        tag = key + suffix
        value = "0" if key == "isOpenDR" else "1"
        text, n = re.subn(r"<%s>[^<]*</%s>" % (tag, tag), "<%s>%s</%s>" % (tag, value, tag), text, count=1)
        if n != 1:
            raise SystemExit("train: the base tuning file has no <%s> value" % tag)
    return text


def write_pairs_bundle(args, net, bf, bb, report, seconds):
    """Writes the whole data folder into a temporary folder beside --out and
    renames it into place: the base folder's files, the scene's model and
    tables, the tuning file for the look (plain, and sealed with the build
    tree's key where there is one), the manifest."""
    if not (torch.isfinite(bf).all() and torch.isfinite(bb).all()):
        raise Diverged("train[%s]: the tables hold non-finite values; no bundle written" % args.scene)
    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".%s.partial-" % os.path.basename(out), dir=os.path.dirname(out))
    try:
        for entry in sorted(os.listdir(args.base_data)):
            src = os.path.join(args.base_data, entry)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(tmp, entry))
            else:
                shutil.copy2(src, os.path.join(tmp, entry))
        scene_dir = tmp if args.scene == "day" else os.path.join(tmp, "night")
        os.makedirs(scene_dir, exist_ok=True)
        netmod.write_container(net, args.scene, os.path.join(scene_dir, "Vimora.bin"))
        for region, t in (("f", bf), ("b", bb)):
            data = t.numpy().astype("<f4").reshape(-1)
            assert data.size == 5 * ops.VERTICES * 3
            with open(os.path.join(scene_dir, "lut%s.raw" % region), "wb") as f:
                f.write(data.tobytes())
        check = parity.adapter_check(net, os.path.join(scene_dir, "Vimora.bin"))
        with open(os.path.join(args.base_data, "VimoraCfg.xml")) as f:
            tuning = tuning_for_look(f.read(), args.scene)
        cfg = os.path.join(tmp, "VimoraCfg.xml")
        with open(cfg, "w") as f:
            f.write(tuning)
        sealed = os.path.join(tmp, "VimoraCfg.xml.enc")
        if os.path.exists(sealed):
            os.remove(sealed)
        if os.access(args.sealer, os.X_OK) and os.path.exists(args.key):
            subprocess.run([args.sealer, "seal", args.key, cfg, sealed], check=True, capture_output=True)
        else:
            print("train[%s]: no sealing tool or key (%s, %s): the bundle holds the plain tuning file only"
                  % (args.scene, args.sealer, args.key), file=sys.stderr)
        r = subprocess.run([args.manifest_tool, tmp] + MANIFEST_FILES + ["--optional"] + MANIFEST_OPTIONAL,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit("train: %s failed: %s" % (args.manifest_tool, r.stderr.strip()))
        torch.save(net.state_dict(), os.path.join(scene_dir, "net.pt"))
        report = dict(report, adapter_check=check)
        with open(os.path.join(tmp, "train_report.json"), "w") as f:
            json.dump(report, f, indent=1)
        if os.path.exists(out):
            if not args.force:
                raise SystemExit("train: %s exists (give --force to replace it); no bundle written" % out)
            shutil.rmtree(out)
        os.replace(tmp, out)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    print("train[%s]: bundle written to %s in %.0f s (%d region%s); adapter check: %s"
          % (args.scene, out, seconds, args.regions, "" if args.regions == 1 else "s", check["summary"]), flush=True)


def pairs_main(args):
    for tool, what in ((args.manifest_tool, "the manifest tool"),):
        if not os.access(tool, os.X_OK):
            raise SystemExit("train: %s (%s) is not built: build the project first" % (tool, what))
    if not os.path.isfile(os.path.join(args.base_data, "VimoraCfg.xml")):
        raise SystemExit("train: %s is not a data folder (no VimoraCfg.xml): build the project first"
                         % args.base_data)
    if os.path.exists(args.out) and not args.force:
        raise SystemExit("train: %s exists (give --force to replace it); no bundle written" % args.out)
    if not 0 <= args.holdout < 1:
        raise SystemExit("train: --holdout must lie in 0..1, not %g" % args.holdout)
    if args.automask and not os.access(args.automask, os.X_OK):
        print("train: %s is not built: pairs without masks get the stand-in masks" % args.automask,
              file=sys.stderr)
    try:
        net, bf, bb, report, seconds = train_pairs(args)
    except pairs.PairsError as e:
        raise SystemExit("train: %s; no bundle written" % e)
    write_pairs_bundle(args, net, bf, bb, report, seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scene", choices=["day", "night"], required=True)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--photos", help="folder of training photos (NAME.png, NAME.mask.png, ...): learns to undo "
                        "random faults")
    source.add_argument("--pairs", help="folder of before/after pairs (NAME.jpg|png, NAME.after.jpg|png, masks and "
                        "faces files where present): learns the look and writes a whole data folder")
    parser.add_argument("--out", required=True, help="bundle folder to write")
    parser.add_argument("--steps", type=int, help="training steps (default 2500; with --pairs 1500)")
    parser.add_argument("--regions", type=int, choices=[1, 3], default=3,
                        help="with --pairs: 3 (portrait, skin, background) or 1 (one set of weights and one table "
                        "for the whole photo)")
    parser.add_argument("--holdout", type=float, default=0.2,
                        help="with --pairs: share of the pairs held out, chosen by the hash of the photo's name")
    parser.add_argument("--min-pairs", type=int, default=pairs.MIN_PAIRS,
                        help="with --pairs: fewer pairs are refused (default %d)" % pairs.MIN_PAIRS)
    parser.add_argument("--force", action="store_true", help="with --pairs: replace an existing --out folder")
    parser.add_argument("--automask", default=DEFAULT_AUTOMASK,
                        help="with --pairs: vimora-automask, for pairs without mask files")
    parser.add_argument("--base-data", default=DEFAULT_BASE,
                        help="with --pairs: the data folder whose other files the bundle copies (default build/data)")
    parser.add_argument("--manifest-tool", default=DEFAULT_MANIFEST_TOOL)
    parser.add_argument("--sealer", default=DEFAULT_SEALER)
    parser.add_argument("--key", default=DEFAULT_KEY, help="key the sealed tuning copy is made with")
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--stride", type=int, default=8, help="loss on every stride-th pixel per axis")
    parser.add_argument("--lr", type=float, help="learning rate (default: the scene's, LR)")
    parser.add_argument("--leak", type=float, help="slope of the rectifiers below zero (default: the scene's)")
    parser.add_argument("--w-smooth", type=float, default=1e-2)
    parser.add_argument("--w-mono", type=float, default=10.0)
    parser.add_argument("--keep", type=float, help="share of undegraded samples (default: the scene's, KEEP)")
    parser.add_argument("--people-only", action="store_true",
                        help="train only on the photos in which vimora-automask found a person (the manifest says which)")
    parser.add_argument("--basis", choices=["looks", "faults"],
                        help="starting tables: the designed looks, or the fault directions (FAULT_LOOKS) (default: looks; "
                        "with --pairs faults)")
    parser.add_argument("--p-op", type=float, default=0.4, help="chance of each kind of degradation in a sample")
    parser.add_argument("--ev", help="LO,HI stops of the random exposure faults (default: the scene's, degrade.RANGES)")
    parser.add_argument("--wb-stops", type=float, help="largest white-balance gain in stops (default: the scene's)")
    parser.add_argument("--mild", type=float, default=0.4, help="share of degradations scaled towards neutral")
    parser.add_argument("--w-prior", type=float, default=0.0,
                        help="weight of the pull of the merged tables towards the identity")
    parser.add_argument("--w-prior-v", type=float, default=0.0,
                        help="weight of the pull of the interval logits towards 0 (uniform)")
    parser.add_argument("--loss", choices=["mse", "psnr"], default="psnr",
                        help="mse: squared error over the batch; psnr: mean log squared error per sample")
    parser.add_argument("--psnr-eps", type=float, default=5e-5,
                        help="floor of a sample's squared error in the psnr loss (about 43 dB)")
    parser.add_argument("--w-mse", type=float, default=0.0, help="weight of the squared error added to the psnr loss")
    parser.add_argument("--psnr-scale", type=float, default=0.01, help="scale of the psnr loss")
    parser.add_argument("--w-aux", type=float, default=W_AUX,
                        help="weight of the degradation's parameters predicted from the trunk, a training-only "
                             "head (0: none)")
    parser.add_argument("--w-corr", type=float, default=0.0,
                        help="weight of the fault tables' weights that undo the sample's known fault (0: none; "
                             "needs --basis faults)")
    parser.add_argument("--table-lr", type=float, default=1.0,
                        help="scale of the tables' learning rates (0: the tables stay as they start)")
    parser.add_argument("--w-harm", type=float, help="weight of the squared dB by which a sample comes out worse "
                        "than its input (default: the scene's, W_HARM)")
    parser.add_argument("--harm-margin", type=float, default=0.0, help="dB of worsening the harm term lets pass")
    parser.add_argument("--harm-margin-clean", type=float,
                        help="dB of change of an undegraded sample the harm term lets pass (default: --harm-margin)")
    parser.add_argument("--init-from", help="bundle folder to start from (with --steps 0: only written again, for "
                        "the tuning file's strengths)")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--seed", type=int, help="seed of the photo crops, degradations and start (default: the scene's, SEED)")
    parser.add_argument("--log-every", type=int, default=50)
    parser.add_argument("--strengths", help="six region strengths the training blends at instead of the tuning "
                        "file's (the bundle is written for the tuning file's)")
    args = parser.parse_args()
    if args.lr is None:
        args.lr = LR[args.scene]
    if args.leak is None:
        args.leak = netmod.LEAK[args.scene]
    if args.pairs:
        args.steps = 1500 if args.steps is None else args.steps
        args.seed = PAIRS_SEED[args.scene] if args.seed is None else args.seed
        args.basis = args.basis or "faults"
        try:
            pairs_main(args)
        except Diverged as e:
            print(str(e), file=sys.stderr)
            sys.exit(2)
        return
    args.steps = 2500 if args.steps is None else args.steps
    args.basis = args.basis or "looks"
    if args.seed is None:
        args.seed = SEED[args.scene]
    if args.lr is None:
        args.lr = LR[args.scene]
    if args.leak is None:
        args.leak = netmod.LEAK[args.scene]
    if args.keep is None:
        args.keep = KEEP[args.scene]
    if args.w_harm is None:
        args.w_harm = W_HARM[args.scene]
    try:
        result = train(args)
        write_bundle(args, *result)
    except Diverged as e:
        print(str(e), file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()

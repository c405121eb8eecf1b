#!/usr/bin/env python3
"""Writes the training report (markdown, to standard output) of the bundle
in data/trained from each scene's report.json and the photo manifest."""

import argparse
import csv
import json
import os


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--seconds", type=int, required=True)
    parser.add_argument("--kept", action="append", default=[], metavar="SCENE",
                        help="a scene whose bundle was kept from an earlier run rather than written by this one")
    args = parser.parse_args()
    with open(args.manifest) as f:
        photos = list(csv.DictReader(f, delimiter="\t"))
    print("# Training report of the trained bundle\n")
    if args.seconds > 0:
        print("Made by `tools/train/train.sh` in %d s (photo collection and both scenes)." % args.seconds)
    print("Photos: %d for training, %d held out for tools/train/evaluate.py (tools/train/photos.txt).\n"
          % (sum(p["role"] == "train" for p in photos), sum(p["role"] == "heldout" for p in photos)))
    sources = {}
    for p in photos:
        if p["role"] == "train":
            sources[p.get("masks", "-")] = sources.get(p.get("masks", "-"), 0) + 1
    print("Training masks: %s.\n" % ", ".join("%d %s" % (n, k) for k, n in sorted(sources.items())))
    for scene in ("day", "night"):
        path = os.path.join(args.bundle, scene, "report.json")
        if not os.path.exists(path):
            print("## %s\n\nNot trained: the build ships the constructed %s bundle.\n" % (scene, scene))
            continue
        with open(path) as f:
            r = json.load(f)
        h = r["history"]
        tail = h[-5:]
        print("## %s\n" % scene)
        if scene in args.kept:
            print("Kept from an earlier run, not written by the run above.\n")
        print("- %d photos, %d steps of %d samples, %d threads, %.0f s of training, seed %d"
              % (len(r["photos"]), r["steps"], r["batch"], r["threads"], r["seconds"], r["seed"]))
        if "keep" in r:
            print("- samples: %.0f %% undegraded, %.0f %% of the degradations scaled towards neutral; loss on every "
                  "%d-th pixel per axis; pull of the merged tables towards the identity %g, of the interval "
                  "logits towards 0 %g" % (100 * r["keep"], 100 * r["mild"], r["stride"], r["w_prior"],
                                         r.get("w_prior_v", 0)))
        if "loss" in r:
            loss = ("mean over the samples of the log squared error (the mean PSNR; error floor %g)" % r["psnr_eps"]
                    if r["loss"] == "psnr" else "squared error over the batch")
            print("- loss: %s" % loss)
        if r.get("w_mse", 0) > 0:
            print("- plus the squared error itself, weight %g" % r["w_mse"])
        if r.get("w_harm", 0) > 0:
            clean = r.get("harm_margin_clean")
            print("- harm term: weight %g on the squared dB by which a sample comes out worse than its input "
                  "(clean ones against the error floor), beyond %g dB%s"
                  % (r["w_harm"], r.get("harm_margin", 0),
                     "" if clean is None else " (%g dB for an undegraded sample)" % clean))
        if r.get("basis") == "faults":
            print("- starting tables: the fault directions of train.py's FAULT_LOOKS (brighter, warmer, more "
                  "contrast, more saturation), the same for every region")
        if r.get("table_lr", 1.0) == 0:
            print("- tables: kept as they start (not trained)")
        elif r.get("table_lr", 1.0) != 1.0:
            print("- tables: trained at %g of the default learning rates" % r["table_lr"])
        if r.get("w_corr", 0) > 0:
            print("- target weights: the weights on the fault tables that undo each sample's known fault, "
                  "squared error weight %g" % r["w_corr"])
        if r.get("people_only"):
            print("- photos: only those in which vimora-automask found a person")
        if "p_op" in r:
            print("- each kind of degradation in %.0f %% of the samples; ranges %s" % (100 * r["p_op"],
                                                                                   json.dumps(r.get("ranges"))))
        if "leak" in r:
            print("- network: rectifiers with slope %g below zero (0: plain ReLU), learning rate %g"
                  % (r["leak"], r["lr"]))
        if r.get("w_aux", 0) > 0:
            print("- training-only head reading the degradation's parameters from the trunk, weight %g"
                  % r["w_aux"])
        print("- output blend in the loop: strengths %s (portrait L, C, background L, C, skin L, C), "
              "blending table rising over levels 0..%d" % (r.get("train_strengths", r["strengths"]), r["blend_rise"]))
        print("- adapter check: %s" % r["adapter_check"]["summary"])
        if r.get("train_strengths", r["strengths"]) != r["strengths"]:
            print("- shipped at the tuning file's strengths %s: each photo gets that share of the correction the "
                  "network was trained to give (the parity values are those of these strengths)" % r["strengths"])
        if tail:
            print("- training PSNR (blended output against the target, mean of the last %d logged batches): "
                  "%.2f dB; input %.2f dB" % (len(tail), sum(x["psnr"] for x in tail) / len(tail),
                                              sum(x.get("input_psnr", 0) for x in tail) / len(tail)))
        print()
        print("| step | loss | PSNR out (dB) | PSNR in (dB) | smoothness | monotonicity |")
        print("|---|---|---|---|---|---|")
        for x in h:
            print("| %d | %.5f | %.2f | %.2f | %.2e | %.2e |" % (x["step"], x["loss"], x["psnr"],
                                                             x.get("input_psnr", 0), x["smooth"], x["mono"]))
        print()


if __name__ == "__main__":
    main()

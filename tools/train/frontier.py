#!/usr/bin/env python3
"""Plots the recipes' evaluations as a frontier: mean gain over the degraded
input against the worst case's harm and against the mean identity loss, one
row of two panels per scene, the shipped recipe marked.

  frontier.py --out frontier.png --shipped NAME[,NAME] NAME=DAY_EVAL.json,NIGHT_EVAL.json ...

Each eval.json is one written by evaluate.py (through the library); a recipe
may leave a scene out with an empty path (NAME=DAY.json,).
"""

import argparse
import json
import sys

import cv2
import numpy as np

W, H = 560, 380          # one panel
LEFT, BOTTOM, TOP, RIGHT = 70, 50, 36, 20


def point(ev):
    return {"gain": ev["targets"]["c_minus_a_db"], "harm": ev["harm_worst_db"],
            "identity": ev["identity_mean_loss_db"]}


def ticks(lo, hi):
    step = next(s for s in (0.1, 0.2, 0.5, 1, 2, 5, 10) if (hi - lo) / s <= 8)
    first = np.ceil(lo / step) * step
    return [round(v, 3) for v in np.arange(first, hi + 1e-9, step)]


def panel(points, key, xlabel, title, shipped, limit=None):
    img = np.full((H, W, 3), 255, np.uint8)
    xs = [p[key] for _, p in points] + [0.0] + ([limit] if limit else [])
    ys = [p["gain"] for _, p in points] + [0.0]
    x0, x1 = min(xs), max(xs)
    y0, y1 = min(ys), max(ys)
    pad_x, pad_y = 0.08 * (x1 - x0 or 1), 0.12 * (y1 - y0 or 1)
    x0, x1, y0, y1 = x0 - pad_x, x1 + pad_x, y0 - pad_y, y1 + pad_y

    def at(x, y):
        return (int(LEFT + (x - x0) / (x1 - x0) * (W - LEFT - RIGHT)),
                int(H - BOTTOM - (y - y0) / (y1 - y0) * (H - BOTTOM - TOP)))

    font = cv2.FONT_HERSHEY_SIMPLEX
    for v in ticks(x0, x1):
        p = at(v, y0)
        cv2.line(img, (p[0], TOP), (p[0], H - BOTTOM), (230, 230, 230), 1)
        cv2.putText(img, "%g" % (v + 0.0), (p[0] - 12, H - BOTTOM + 18), font, 0.4, (0, 0, 0), 1, cv2.LINE_AA)
    for v in ticks(y0, y1):
        p = at(x0, v)
        cv2.line(img, (LEFT, p[1]), (W - RIGHT, p[1]), (230, 230, 230), 1)
        cv2.putText(img, "%+g" % (v + 0.0) if v else "0", (8, p[1] + 4), font, 0.4, (0, 0, 0), 1, cv2.LINE_AA)
    cv2.line(img, at(x0, 0), at(x1, 0), (120, 120, 120), 1)
    if limit is not None:
        cv2.line(img, at(limit, y0), at(limit, y1), (0, 0, 200), 1)
        cv2.putText(img, "limit %g dB" % limit, (at(limit, y1)[0] - 80, TOP + 14), font, 0.4, (0, 0, 200), 1,
                    cv2.LINE_AA)
    cv2.rectangle(img, (LEFT, TOP), (W - RIGHT, H - BOTTOM), (0, 0, 0), 1)
    for name, p in points:
        c = at(p[key], p["gain"])
        colour = (0, 140, 0) if name in shipped else (160, 60, 0)
        cv2.circle(img, c, 7 if name in shipped else 4, colour, -1, cv2.LINE_AA)
        text = name + (" (shipped)" if name in shipped else "")
        width = cv2.getTextSize(text, font, 0.38, 1)[0][0]
        x = c[0] + 8 if c[0] + 8 + width < W - 4 else c[0] - 8 - width   # kept inside the panel
        cv2.putText(img, text, (x, c[1] - 6), font, 0.38, colour, 1, cv2.LINE_AA)
    cv2.putText(img, title, (LEFT, 22), font, 0.5, (0, 0, 0), 1, cv2.LINE_AA)
    cv2.putText(img, xlabel, (LEFT + 120, H - 12), font, 0.45, (0, 0, 0), 1, cv2.LINE_AA)
    return img


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--shipped", required=True, help="the shipped recipes' names, comma separated")
    parser.add_argument("recipes", nargs="+", help="NAME=DAY_EVAL.json,NIGHT_EVAL.json")
    args = parser.parse_args()
    scenes = {"day": [], "night": []}
    for spec in args.recipes:
        name, _, paths = spec.partition("=")
        for scene, path in zip(("day", "night"), paths.split(",")):
            if not path:
                continue
            with open(path) as f:
                ev = json.load(f)
            if ev.get("harm_worst_db") is None:
                sys.exit("frontier: %s has no harm figures (an evaluate.py of before the harm summary)" % path)
            scenes[scene].append((name, point(ev)))
    rows = []
    for scene, points in scenes.items():
        if not points:
            continue
        rows.append(np.hstack([
            panel(points, "harm", "worst case: dB below its input", "%s: mean gain (dB) vs worst harm" % scene,
                  args.shipped.split(","), limit=0.5),
            panel(points, "identity", "undegraded: mean loss vs NV12 round trip (dB)",
                  "%s: mean gain (dB) vs identity loss" % scene, args.shipped.split(","))]))
    cv2.imwrite(args.out, np.vstack(rows))


if __name__ == "__main__":
    main()

"""The binding's overhead on a 12 MP capture: vimora.Enhancer.enhance's
wall time against the library's own time for the same call (VimoraInit,
VimoraProcess and VimoraDeInit as the library's timing lines give them). vimora-enhance's capture contains the same two calls, so its
capture time is at least the library's: wall / library - 1 bounds the
package's overhead over the tool from above. Files are neither decoded nor
written inside the timing.

Run with the package installed:  python bench/python/bench_binding.py [--runs N] [--threads T]
"""

import argparse
import json
import os
import statistics
import time
from pathlib import Path

SAMPLES = Path(__file__).resolve().parents[2] / "samples"


def capture_12mp():
    import cv2
    import numpy as np
    scale = 6.25  # 512 x 600 -> 3200 x 3750, 12.0 MP
    bgr = cv2.imread(str(SAMPLES / "portrait.jpg"))
    size = (int(bgr.shape[1] * scale), int(bgr.shape[0] * scale))
    rgb = np.ascontiguousarray(cv2.cvtColor(cv2.resize(bgr, size, interpolation=cv2.INTER_CUBIC), cv2.COLOR_BGR2RGB))
    masks = [cv2.resize(cv2.imread(str(SAMPLES / n), cv2.IMREAD_GRAYSCALE), size, interpolation=cv2.INTER_NEAREST)
             for n in ("portrait.mask.png", "portrait.skin.png")]
    faces = json.loads((SAMPLES / "portrait.faces.json").read_text())
    for f in faces["faces"]:
        f["box"] = [v * scale for v in f["box"]]
        f["landmarks"] = [[x * scale, y * scale] for x, y in f["landmarks"]]
    return rgb, masks[0], masks[1], faces


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=2, help="PoCL threads (POCL_MAX_PTHREAD_COUNT)")
    args = ap.parse_args()
    os.environ.setdefault("POCL_MAX_PTHREAD_COUNT", str(args.threads))
    import vimora
    rgb, portrait, skin, faces = capture_12mp()
    h, w = rgb.shape[:2]
    walls, libs = [], []
    with vimora.Enhancer() as e:
        e.enhance(rgb, portrait, skin, faces)  # warm-up: kernels built for this size
        for _ in range(args.runs):
            t = time.perf_counter()
            r = e.enhance(rgb, portrait, skin, faces)
            walls.append((time.perf_counter() - t) * 1000)
            libs.append(sum(s["ms"] for s in r.report["stages"]
                            if s["name"] in ("VimoraInit", "VimoraProcess", "VimoraDeInit")))
    wall, lib = statistics.median(walls), statistics.median(libs)
    print(f"{w} x {h} ({w * h / 1e6:.1f} MP), {args.threads} PoCL threads, {args.runs} runs (medians)")
    print(f"enhance wall      {wall:8.1f} ms")
    print(f"library (Init+Process+DeInit) {lib:8.1f} ms")
    print(f"outside the library {wall - lib:8.1f} ms = {100 * (wall / lib - 1):.1f} % of the library's time "
          f"(bound on the overhead over vimora-enhance's capture)")
    stride = (w + 63) // 64 * 64 + 64
    yuv = stride * ((h + 15) // 16 * 16) * 3 // 2
    print(f"allocated per call: result {rgb.nbytes} B, NV12 buffer {yuv} B, stacked masks "
          f"{((portrait.shape[1] + 15) // 16 * 16) * 2 * portrait.shape[0]} B")


if __name__ == "__main__":
    main()

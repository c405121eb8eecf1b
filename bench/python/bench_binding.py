"""The binding's overhead on a 12 MP capture: vimora.Enhancer.enhance's wall
time against the enhancer's capture step, timed by bench_enhance_capture in
its own process on the same capture, data bundle and OpenCL layer, at the
same PoCL threads on the same CPUs: RunCaptureRgb into a fresh buffer (the
shared capture code the package calls; the package hands back a new array
per call too), RunCaptureRgb into one buffer kept across calls (no page of
it mapped in the timing: a bound), and vimora-enhance's own step (the tuning
file's values checked and RunCapture from the decoded BGR photo).
Rounds alternate the two programs so that a change of the machine's load
reaches both. Files are neither decoded nor written inside any timing.

Where the package's time goes beyond RunCaptureRgb is split into: the
checks and faces text before the extension's call, the call itself (the
capture, the tuning file's values, the report built and dumped as JSON;
bench_enhance_capture times the report's part alone), and the report parsed
back into a dict after it.

Run with the package installed, from the source tree, e.g. at 2 threads on
CPUs 12 and 13 and at all cores:

  python bench/python/bench_binding.py --threads 2 --cpus 12,13
  python bench/python/bench_binding.py --threads 0
"""

import argparse
import json
import os
import statistics
import subprocess
import time
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"
SCALE = 6.25  # 512 x 600 -> 3200 x 3750, 12.0 MP; bench_enhance_capture's default


def capture_12mp():
    import cv2
    import numpy as np
    bgr = cv2.imread(str(SAMPLES / "portrait.jpg"))
    size = (int(bgr.shape[1] * SCALE), int(bgr.shape[0] * SCALE))
    rgb = np.ascontiguousarray(cv2.cvtColor(cv2.resize(bgr, size, interpolation=cv2.INTER_CUBIC), cv2.COLOR_BGR2RGB))
    masks = [cv2.resize(cv2.imread(str(SAMPLES / n), cv2.IMREAD_GRAYSCALE), size, interpolation=cv2.INTER_NEAREST)
             for n in ("portrait.mask.png", "portrait.skin.png")]
    faces = json.loads((SAMPLES / "portrait.faces.json").read_text())
    for f in faces["faces"]:
        f["box"] = [v * SCALE for v in f["box"]]
        f["landmarks"] = [[x * SCALE, y * SCALE] for x, y in f["landmarks"]]
    return rgb, masks[0], masks[1], faces


def library_ms(report):
    return sum(s["ms"] for s in report["stages"] if s["name"] in ("VimoraInit", "VimoraProcess", "VimoraDeInit"))


class CallTimer:
    """Times the extension's capture call (which hands the report over as a
    dict) as the Enhancer makes it (its module's names swapped for timed
    ones)."""

    def __init__(self, enhancer_module):
        self.module, self.call_ms = enhancer_module, []
        self._saved = enhancer_module._vimora
        ext = self._saved

        def timed(fn, into):
            def call(*a):
                t = time.perf_counter()
                try:
                    return fn(*a)
                finally:
                    into.append((time.perf_counter() - t) * 1000)
            return call

        names = {n: getattr(ext, n) for n in dir(ext) if not n.startswith("__")}
        names["capture"] = timed(ext.capture, self.call_ms)
        enhancer_module._vimora = types.SimpleNamespace(**names)

    def restore(self):
        self.module._vimora = self._saved


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5, help="captures of each side per round")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--threads", type=int, default=2, help="PoCL threads (POCL_MAX_PTHREAD_COUNT); 0: all cores")
    ap.add_argument("--cpus", default="", help="CPUs to run on (both sides), e.g. 12,13; default: as started")
    ap.add_argument("--cpp", default=str(ROOT / "build/bench/enhance/bench_enhance_capture"),
                    help="the enhancer's capture benchmark of the build")
    args = ap.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    if args.threads > 0:
        os.environ["POCL_MAX_PTHREAD_COUNT"] = str(args.threads)
    else:
        os.environ.pop("POCL_MAX_PTHREAD_COUNT", None)
    import vimora
    from vimora import _enhancer
    rgb, portrait, skin, faces = capture_12mp()
    h, w = rgb.shape[:2]
    # The C++ side gets the package's bundle and (through the environment the
    # import set) its OpenCL layer.
    cpp_cmd = [args.cpp, "--runs", str(args.runs), "--data", str(vimora.data_dir())]
    cpp_wall, cpp_reused, cpp_tool, cpp_report, cpp_lib, py_wall, py_lib = [], [], [], [], [], [], []
    timer = None
    with vimora.Enhancer() as e:
        e.enhance(rgb, portrait, skin, faces)  # warm-up: kernels built for this size
        timer = CallTimer(_enhancer)
        for _ in range(args.rounds):
            line = json.loads(subprocess.run(cpp_cmd, check=True, capture_output=True, text=True).stdout)
            if (line["width"], line["height"]) != (w, h):
                raise SystemExit(f"bench_enhance_capture ran {line['width']} x {line['height']}, not {w} x {h}")
            cpp_wall += line["capture_ms"]
            cpp_reused += line["reused_ms"]
            cpp_tool += line["tool_ms"]
            cpp_report += line["report_ms"]
            cpp_lib += line["library_ms"]
            for _ in range(args.runs):
                t = time.perf_counter()
                r = e.enhance(rgb, portrait, skin, faces)
                py_wall.append((time.perf_counter() - t) * 1000)
                py_lib.append(library_ms(r.report))
        timer.restore()
    med = statistics.median
    cpus = len(os.sched_getaffinity(0))
    threads = args.threads if args.threads > 0 else "all cores'"
    print(f"{w} x {h} ({w * h / 1e6:.1f} MP), {threads} PoCL threads on {cpus} CPUs, "
          f"{args.rounds} rounds x {args.runs} captures each side (medians); {os.getloadavg()[0]:.1f} load")
    print(f"RunCaptureRgb, fresh output         {med(cpp_wall):8.1f} ms   library inside {med(cpp_lib):8.1f} ms")
    print(f"RunCaptureRgb, one output kept      {med(cpp_reused):8.1f} ms")
    print(f"vimora-enhance's step (RunCapture)  {med(cpp_tool):8.1f} ms")
    print(f"vimora.Enhancer.enhance             {med(py_wall):8.1f} ms   library inside {med(py_lib):8.1f} ms")
    print(f"package over RunCaptureRgb: {100 * (med(py_wall) / med(cpp_wall) - 1):+.1f} %, over vimora-enhance's "
          f"step: {100 * (med(py_wall) / med(cpp_tool) - 1):+.1f} %, over one output kept: "
          f"{100 * (med(py_wall) / med(cpp_reused) - 1):+.1f} % (outside the library: RunCaptureRgb "
          f"{med(cpp_wall) - med(cpp_lib):.1f} ms, package {med(py_wall) - med(py_lib):.1f} ms)")
    print(f"  of the package's call: extension call {med(timer.call_ms):.1f} ms (the tool's report built and "
          f"dumped {med(cpp_report):.2f} ms; the package's goes over as a dict), the rest (checks, faces text, "
          f"result) {med(py_wall) - med(timer.call_ms):.2f} ms")
    stride = (w + 63) // 64 * 64 + 64
    yuv = stride * ((h + 15) // 16 * 16) * 3 // 2
    print(f"allocated per call: result {rgb.nbytes} B, NV12 buffer {yuv} B, stacked masks "
          f"{((portrait.shape[1] + 15) // 16 * 16) * 2 * portrait.shape[0]} B")


if __name__ == "__main__":
    main()

"""Photos per second of vimora.batch on a local Dask cluster: 1, 2 and 4
workers on 40 photos, with 2 PoCL threads per worker and with the machine's
cores split among the workers.

    build/venv/bin/python bench/batch/bench_batch.py [--photos 40] [--scale 3] [--json OUT.json]
    build/venv/bin/python bench/batch/bench_batch.py --versus-tool [--tool PATH] [--photos 40]

--versus-tool: vimora-enhance --batch against the Dask batch (python -m
vimora.batch), each with its defaults, in one run on the same photos and
the same cores (2 cores, then all of them: the process and its children
pinned to those cores), whole commands timed (captures, thumbnails, page).

The photos are the bundled sample scaled up (3x: 1536 x 1800, 2.8 MP) at 40
exposures, with its masks and faces. Each configuration gets a cluster of
its own, warmed by one photo per worker (the data bundle and the kernel
program loaded), then the timed batch. Figures: the captures (first task
submitted to last result) and the whole call including the thumbnails and
the contact sheet, which the client makes alone after the captures.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import vimora
from vimora import _vimora

REPO = Path(__file__).resolve().parents[2]
SAMPLE = REPO / "samples" / "portrait.jpg"


def make_photos(folder: Path, count: int, scale: int) -> None:
    rgb, _, _, faces_text = _vimora.read_capture_files(str(SAMPLE))
    big = np.ascontiguousarray(np.repeat(np.repeat(rgb, scale, axis=0), scale, axis=1))
    faces = json.loads(faces_text)
    for f in faces["faces"]:
        f["box"] = [v * scale for v in f["box"]]
        f["landmarks"] = [[x * scale, y * scale] for x, y in f["landmarks"]]
    for k in range(count):
        name = f"photo{k:02d}"
        gain = 0.8 + 0.4 * k / max(1, count - 1)
        _vimora.write_photo_atomic(str(folder / f"{name}.jpg"),
                                   np.clip(big.astype(np.float32) * gain, 0, 255).astype(np.uint8))
        # Masks smaller than the photo with its aspect ratio are taken as they are.
        for side in ("mask.png", "skin.png"):
            shutil.copy(SAMPLE.with_name(f"portrait.{side}"), folder / f"{name}.{side}")
        (folder / f"{name}.faces.json").write_text(json.dumps(faces))


def cores() -> int:
    return len(os.sched_getaffinity(0))


def run(photos: Path, warm: Path, work: Path, workers: int, threads: int) -> dict:
    from distributed import LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, env=vimora.batch.thread_environment(threads))
    try:
        address = cluster.scheduler_address
        vimora.run_batch(warm, work / f"warm-{workers}-{threads}", scheduler=address, threads=threads, progress=False)
        out = work / f"out-{workers}-{threads}"
        start = time.perf_counter()
        s = vimora.run_batch(photos, out, scheduler=address, threads=threads, progress=False)
        total = time.perf_counter() - start
    finally:
        cluster.close()
    assert s["enhanced"] == s["photos"], s
    assert {r["pocl_threads"] for r in s["results"]} == {threads}
    n = s["photos"]
    return {"workers": workers, "threadsPerWorker": threads, "photos": n,
            "capturesS": round(s["seconds"]["captures"], 3), "totalS": round(total, 3),
            "photosPerS": round(n / s["seconds"]["captures"], 2), "photosPerSWithSheet": round(n / total, 2),
            "libraryMsMean": round(s["libraryMsMean"], 1)}


def timed(args, cpus) -> float:
    """Wall seconds of a command pinned (with its children) to cpus."""
    start = time.perf_counter()
    r = subprocess.run(args, capture_output=True, text=True, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError(f"{args[0]} ended with {r.returncode}: {r.stderr[-2000:]}")
    return seconds


def versus_tool(a) -> int:
    all_cpus = sorted(os.sched_getaffinity(0))
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        photos, warm = work / "photos", work / "warm"
        photos.mkdir(), warm.mkdir()
        make_photos(photos, a.photos, a.scale)
        make_photos(warm, 4, a.scale)
        for label, cpus in (("2 cores", set(all_cpus[:2])), (f"{len(all_cpus)} cores", set(all_cpus))):
            commands = {
                "vimora-enhance --batch": lambda src, out: [a.tool, "--batch", str(src), "--out", str(out), "-q"],
                "python -m vimora.batch": lambda src, out: [sys.executable, "-m", "vimora.batch", str(src), str(out),
                                                            "-q"],
            }
            for name, cmd in commands.items():
                tag = name.split()[0].replace(".", "") + label.replace(" ", "")
                timed(cmd(warm, work / f"warm-{tag}"), cpus)  # kernel cache and data bundle warm
                seconds = timed(cmd(photos, work / f"out-{tag}"), cpus)
                rows.append({"cores": len(cpus), "command": name, "photos": a.photos, "seconds": round(seconds, 2),
                             "photosPerS": round(a.photos / seconds, 2)})
                print(f"{label:9} {name:24} {seconds:7.2f} s  {a.photos / seconds:5.2f} photos/s", flush=True)
    print("| cores | command | photos | seconds | photos/s |")
    print("|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['cores']} | {r['command']} | {r['photos']} | {r['seconds']} | {r['photosPerS']} |")
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    if a.json:
        Path(a.json).write_text(json.dumps(rows, indent=2) + "\n")
    return 0


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--photos", type=int, default=40)
    p.add_argument("--scale", type=int, default=3)
    p.add_argument("--json", help="write the figures here too")
    p.add_argument("--versus-tool", action="store_true", help="vimora-enhance --batch against the Dask batch")
    p.add_argument("--tool", default=shutil.which("vimora-enhance") or str(REPO / "build/tools/enhance/vimora-enhance"))
    a = p.parse_args()
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(), f"({cores()} cores)")
    if a.versus_tool:
        return versus_tool(a)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        photos, warm = work / "photos", work / "warm"
        photos.mkdir(), warm.mkdir()
        make_photos(photos, a.photos, a.scale)
        make_photos(warm, 4, a.scale)
        for label, threads_of in (("2 threads", lambda w: 2), ("all cores", lambda w: max(1, cores() // w))):
            for workers in (1, 2, 4):
                r = run(photos, warm, work, workers, threads_of(workers))
                r["mode"] = label
                rows.append(r)
                print(f"{label:9}  {workers} worker(s) x {r['threadsPerWorker']:2} threads: "
                      f"{r['photosPerS']:6.2f} photos/s captures ({r['capturesS']:.2f} s), "
                      f"{r['photosPerSWithSheet']:6.2f} photos/s with the contact sheet ({r['totalS']:.2f} s), "
                      f"library {r['libraryMsMean']} ms/photo", flush=True)
    for label in ("2 threads", "all cores"):
        one = next(r for r in rows if r["mode"] == label and r["workers"] == 1)
        four = next(r for r in rows if r["mode"] == label and r["workers"] == 4)
        print(f"{label}: 4 workers / 1 worker = {four['photosPerS'] / one['photosPerS']:.2f}x")
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    if a.json:
        Path(a.json).write_text(json.dumps(rows, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

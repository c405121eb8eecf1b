"""Photos per second of vimora.batch on a local Dask cluster: 1, 2 and 4
workers on 40 photos, with 2 PoCL threads per worker and with the machine's
cores split among the workers.

    build/venv/bin/python bench/batch/bench_batch.py [--photos 40] [--scale 3] [--json OUT.json]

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


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--photos", type=int, default=40)
    p.add_argument("--scale", type=int, default=3)
    p.add_argument("--json", help="write the figures here too")
    a = p.parse_args()
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(), f"({cores()} cores)")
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

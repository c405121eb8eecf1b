"""The tuning page's server under load, run as a user runs it
(python -m vimora.studio over a folder): /api/state's latency while a large
photo is read and captured at full size (masks found in it) and N preview
renders run at once; then the server's RSS over a soak of renders with
changing values and photos, against its captures cache bound.

Run with the package installed, from the source tree, e.g.

  POCL_CACHE_DIR=build/pocl-cache python bench/python/bench_studio.py --megapixels 50 --concurrent 50 --soak 2000

Prints the machine's cores, the server's worker threads and the cache
bound next to the figures.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def make_folder(d: Path, megapixels: float) -> None:
    from PIL import Image
    for part in ("jpg", "mask.png", "skin.png", "faces.json"):
        shutil.copy(SAMPLES / f"portrait.{part}", d / f"portrait.{part}")
    im = Image.open(SAMPLES / "portrait.jpg").convert("RGB")
    for stem, s in (("wide", 1.5), ("double", 2)):
        im.resize((int(im.width * s), int(im.height * s)), Image.BILINEAR).save(d / f"{stem}.jpg", quality=92)
    # the large photo: no mask files, so its masks are found at full size
    s = (megapixels * 1e6 / (im.width * im.height)) ** 0.5
    im.resize((int(im.width * s), int(im.height * s)), Image.BICUBIC).save(d / "large.jpg", quality=90)


class Server:
    def __init__(self, photos: Path, export: Path):
        self.proc = subprocess.Popen([sys.executable, "-m", "vimora.studio", str(photos), "--port", "0",
                                      "--export", str(export)], stdout=subprocess.PIPE, text=True)
        u = urlsplit(self.proc.stdout.readline().strip().split(": ", 1)[1])
        self.url, self.token = f"{u.scheme}://{u.netloc}", parse_qs(u.query)["token"][0]

    def call(self, path, body=None, timeout=600):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, headers={
            "X-Vimora-Token": self.token, **({"Content-Type": "application/json"} if data else {})})
        try:
            with OPENER.open(req, timeout=timeout) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def rss_mb(self) -> float:
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
        return float("nan")


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--megapixels", type=float, default=50)
    ap.add_argument("--concurrent", type=int, default=50, help="preview renders sent at once")
    ap.add_argument("--soak", type=int, default=2000, help="renders of the RSS soak")
    a = ap.parse_args()
    from vimora.studio.photos import CACHE_BYTES
    from vimora.studio.workers import THREADS
    print(f"cores {os.cpu_count()}, server worker threads {THREADS}, captures cache bound {CACHE_BYTES >> 20} MB, "
          f"POCL_CACHE_DIR={os.environ.get('POCL_CACHE_DIR', '(unset)')}")
    root = Path(tempfile.mkdtemp(prefix="bench-studio-"))
    try:
        photos = root / "photos"
        photos.mkdir()
        t = time.perf_counter()
        make_folder(photos, a.megapixels)
        from PIL import Image
        with Image.open(photos / "large.jpg") as im:
            size = im.size
        print(f"large.jpg {size[0]} x {size[1]} ({size[0] * size[1] / 1e6:.1f} MP, "
              f"{(photos / 'large.jpg').stat().st_size / 1e6:.1f} MB), folder made in {time.perf_counter() - t:.1f} s")
        server = Server(photos, root / "export")
        try:
            run(server, a)
        finally:
            server.proc.terminate()
            server.proc.wait(timeout=30)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


def run(server: Server, a) -> None:
    st = json.loads(server.call("/api/state")[1])
    base = st["tuning"]

    def body(photo, weight=None, **extra):
        tuning = json.loads(json.dumps(base))
        if weight is not None:
            tuning["day"]["weightL"] = weight
        return {"photo": photo, "scene": {"lux": 200, "dr": 0, "angle": 0, "nv21": False}, "tuning": tuning, **extra}

    def render(b):
        t = time.perf_counter()
        status, answer = server.call("/api/render", b)
        outcome = json.loads(answer).get("outcome", f"HTTP {status}") if status == 200 else f"HTTP {status}"
        return outcome, time.perf_counter() - t

    t = time.perf_counter()
    print(f"first render (warm-up) {render(body('portrait.jpg'))}, {time.perf_counter() - t:.2f} s; "
          f"RSS {server.rss_mb():.0f} MB")

    # Phase 1: the large photo read and captured at full size, the
    # concurrent previews, /api/state polled throughout.
    latencies, stop = [], threading.Event()

    def poll():
        while not stop.is_set():
            t0 = time.perf_counter()
            status, _ = server.call("/api/state", timeout=60)
            latencies.append((time.perf_counter() - t0) * 1000)
            assert status == 200
            time.sleep(0.02)
    poller = threading.Thread(target=poll)
    poller.start()
    t0 = time.perf_counter()
    with ThreadPoolExecutor(a.concurrent + 1) as pool:
        big = pool.submit(render, body("large.jpg", full=True))
        time.sleep(0.2)  # its read under way before the burst
        small = list(pool.map(render, [body(("portrait.jpg", "wide.jpg", "double.jpg")[i % 3], round(i / a.concurrent, 2))
                                       for i in range(a.concurrent)]))
        big = big.result()
    wall = time.perf_counter() - t0
    stop.set()
    poller.join()
    outcomes = {}
    for o, _ in small:
        outcomes[o] = outcomes.get(o, 0) + 1
    times = [s for _, s in small]
    print(f"\nphase 1: large.jpg at full size, masks found: {big[0]} in {big[1]:.2f} s; {a.concurrent} previews at once: "
          f"{outcomes}, each {statistics.median(times):.2f} s median / {max(times):.2f} s longest; all in {wall:.2f} s")
    print(f"/api/state during it: {len(latencies)} requests, median {statistics.median(latencies):.1f} ms, "
          f"95th {pct(latencies, 95):.1f} ms, longest {max(latencies):.1f} ms, "
          f"over 200 ms: {sum(x > 200 for x in latencies)}; RSS {server.rss_mb():.0f} MB")

    # Phase 2: the soak, four clients, 20 distinct tunings over 3 photos.
    print(f"\nphase 2: {a.soak} renders, 4 clients, 20 tunings x 3 photos")
    print(f"{'renders':>8} {'RSS MB':>8} {'renders/s':>10}")
    done, lock, t0 = 0, threading.Lock(), time.perf_counter()
    marks = {}

    def one(i):
        nonlocal done
        o, _ = render(body(("portrait.jpg", "wide.jpg", "double.jpg")[i % 3], (i % 20) / 20))
        with lock:
            done += 1
            if done % max(1, a.soak // 10) == 0:
                marks[done] = (server.rss_mb(), done / (time.perf_counter() - t0))
        return o
    with ThreadPoolExecutor(4) as pool:
        soak = list(pool.map(one, range(a.soak)))
    for n, (rss, rate) in sorted(marks.items()):
        print(f"{n:>8} {rss:>8.0f} {rate:>10.1f}")
    print(f"outcomes: { {o: soak.count(o) for o in set(soak)} }")


if __name__ == "__main__":
    sys.exit(main())

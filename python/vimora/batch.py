"""Batches on Dask distributed: every photo of a directory, one capture per
task, with the outputs and the contact sheet of ``vimora-enhance --batch``.

    python -m vimora.batch IN_DIR OUT_DIR [--workers N] [--scheduler tcp://HOST:PORT]

    import vimora
    summary = vimora.run_batch("photos", "enhanced", workers=4)

Each photo NAME.jpg (or .jpeg, .png) is enhanced with NAME.mask.png,
NAME.skin.png and NAME.faces.json where they lie beside it, else with masks
and faces found in it (auto=False, --no-auto: files only), on the worker
that enhances it. OUT_DIR receives NAME.enhanced.jpg,
NAME.report.json, logs/NAME.log, thumbs/ and index.html with summary.json.

Without a scheduler the batch starts a local cluster of its own on this
machine. Each worker process keeps one Enhancer; the OpenCL (PoCL) threads of
one machine are split among its workers; a task whose worker dies is run
once more on another worker (the scheduler's allowed failures: 1 on the
local cluster, the scheduler's own setting on an existing one).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import uuid
from collections import Counter
from pathlib import Path
from typing import Any, Dict, List, Optional, Union

from . import _vimora
from ._enhancer import DEFAULTS, MASK_SOURCES, CaptureRefused, Enhancer, VimoraError

PLUGIN_NAME = "vimora-enhancer"
POCL_THREADS = "POCL_MAX_PTHREAD_COUNT"
# OpenCV's pool (the photo's decoding, colour conversion and encoding around
# each capture) takes every core by default; it gets the worker's share too.
OPENCV_THREADS = "OPENCV_FOR_THREADS_NUM"

PathLike = Union[str, os.PathLike]


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class EnhancerPlugin:
    """Worker plugin: sets the process's PoCL thread count before OpenCL is
    first used in it and keeps one Enhancer for the worker's tasks.

    workers_on_host maps a worker's address to the number of workers on its
    machine; threads, when given, is the PoCL thread count of every worker.
    A count already in the worker's environment (from the command that
    started it) is kept."""

    name = PLUGIN_NAME

    def __init__(self, settings: Dict[str, Any], workers_on_host: Dict[str, int], threads: Optional[int]):
        self.settings = settings
        self.workers_on_host = workers_on_host
        self.threads = threads
        self.enhancer: Optional[Enhancer] = None
        self.pocl_threads: Optional[int] = None

    def setup(self, worker: Any) -> None:
        if not os.environ.get(POCL_THREADS):
            n = self.threads or max(1, _cores() // max(1, self.workers_on_host.get(worker.address, 1)))
            os.environ[POCL_THREADS] = str(n)
        self.pocl_threads = int(os.environ[POCL_THREADS])
        os.environ.setdefault(OPENCV_THREADS, str(self.pocl_threads))
        self.enhancer = Enhancer(**self.settings)

    def teardown(self, worker: Any) -> None:
        if self.enhancer is not None:
            self.enhancer.close()


def _write_text(path: Path, text: str) -> None:
    _vimora.write_file_atomic(str(path), text)


def enhance_photo(photo: str, name: str, out_dir: str, source: str = "beside",
                  save_masks: Optional[str] = None, strip_metadata: bool = False) -> Dict[str, Any]:
    """One photo on a worker, with the worker's Enhancer: its outputs go to
    out_dir under the tool's names, the enhanced photo with the input's EXIF,
    XMP and ICC profile unless strip_metadata. source: where the masks come
    from ("beside", "files", "found"); save_masks: a folder for the found
    masks. Returns the name, the exit code the tool would give (0 enhanced,
    2 refused, 1 failed), the wall time, where it ran and, when its log could
    not be written, the reason. Never raises for the photo's own faults."""
    from distributed import get_worker

    worker = get_worker()
    plugin = worker.plugins[PLUGIN_NAME]
    out = Path(out_dir)
    start = time.perf_counter()
    report: Optional[Dict[str, Any]] = None
    lines: List[str] = []
    try:
        c = _vimora.read_capture(photo, source, str(plugin.enhancer.data_dir))
        # Decoder and metadata messages that cost no pixels: the photo's log.
        lines += [f"vimora.batch: warning: {w}" for w in c["warnings"]]
        rgb, portrait, skin, faces_text = c["rgb"], c["portrait"], c["skin"], c["faces_text"]
        if save_masks is not None and c["masks_from"] != "files":
            Path(save_masks).mkdir(parents=True, exist_ok=True)
            _vimora.save_found_masks(str(Path(save_masks) / Path(photo).stem), rgb, portrait, skin, faces_text)
        result = plugin.enhancer._capture(rgb, portrait, skin, faces_text, c["masks_from"], c["exposure"],
                                          scene=None, strength=None, lux=None, dr=None, angle=None, nv21=None,
                                          name=photo)
        report = result.report
        kept = _vimora.write_photo_atomic(str(out / f"{name}.enhanced.jpg"), result.image,
                                          None if strip_metadata else c["metadata"])
        lines += [f"vimora.batch: warning: {w}" for w in kept]
        code = 0
    except CaptureRefused as e:
        report, code = e.report, 2
        lines.append(f"vimora.batch: {photo}: refused by the library: {e.reason}")
    except VimoraError as e:
        report, code = e.report, 1
        lines.append(f"vimora.batch: {photo}: {e.reason}")
    except (ValueError, TypeError, OSError, RuntimeError) as e:
        code = 1
        lines.append(f"vimora.batch: {e}")
    reason = ""
    try:
        if report is not None:
            _write_text(out / f"{name}.report.json", json.dumps(report, indent=2) + "\n")
    except OSError as e:
        code = 1
        lines.append(f"vimora.batch: {e}")
    try:
        _write_text(out / "logs" / f"{name}.log", "".join(line + "\n" for line in lines))
    except OSError as e:
        # The photo fails, the batch goes on; the record says why.
        code = 1
        faults = [line for line in lines if ": warning: " not in line]
        reason = (faults[-1] + "; " if faults else "") + f"the log could not be written: {e}"
    return {"name": name, "exit_code": code, "wall_ms": (time.perf_counter() - start) * 1000.0,
            "worker": worker.address, "pocl_threads": plugin.pocl_threads, "reason": reason}


def _same_file(a: Path, b: Path) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return a.resolve() == b.resolve()


def _check_folders(in_dir: Path, out_dir: Path) -> None:
    """Refuses what would write outside the output folder or over the
    photos, before anything is written."""
    if not in_dir.is_dir():
        raise ValueError(f"{in_dir}: not a directory")
    if _same_file(in_dir, out_dir):
        raise ValueError(f"{out_dir}: the output folder is the input folder; give another one")
    if out_dir.exists() and not out_dir.is_dir():
        raise ValueError(f"{out_dir}: the output folder is not a directory")
    for sub in ("thumbs", "logs"):
        p = out_dir / sub
        if p.is_symlink() or (p.exists() and not p.is_dir()):
            raise ValueError(f"{p}: not a directory of the output folder (a link or a file); remove it")


def _make_output(out_dir: Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / "thumbs").mkdir(exist_ok=True)
    (out_dir / "logs").mkdir(exist_ok=True)
    if not os.access(out_dir, os.W_OK):
        raise ValueError(f"{out_dir}: cannot create or write the output directory")


class _Progress:
    def __init__(self, total: int, enabled: bool):
        self.total, self.enabled = total, enabled
        self.counts: Counter = Counter()

    def update(self, code: int) -> None:
        self.counts["enhanced" if code == 0 else "refused" if code == 2 else "failed"] += 1
        if not self.enabled:
            return
        done = sum(self.counts.values())
        width = 30
        filled = width * done // self.total
        sys.stderr.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{self.total}  "
                         f"{self.counts['enhanced']} enhanced, {self.counts['refused']} refused, "
                         f"{self.counts['failed']} failed ")
        if done == self.total:
            sys.stderr.write("\n")
        sys.stderr.flush()


def thread_environment(threads: int) -> Dict[str, str]:
    """The variables that give a worker process this many threads."""
    return {POCL_THREADS: str(threads), OPENCV_THREADS: str(threads)}


def _local_cluster(workers: int, threads: Optional[int]) -> Any:
    import dask
    from distributed import LocalCluster

    per_worker = threads or max(1, _cores() // workers)
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                            dashboard_address=None, env=thread_environment(per_worker))


def _workers_on_host(client: Any) -> Dict[str, int]:
    info = client.scheduler_info()["workers"]
    per_host = Counter(w["host"] for w in info.values())
    return {addr: per_host[w["host"]] for addr, w in info.items()}


def run_batch(in_dir: PathLike, out_dir: PathLike, *, scheduler: Optional[str] = None, workers: Optional[int] = None,
              threads: Optional[int] = None, data_dir: Optional[PathLike] = None, vendor: str = "ARM",
              auto: Union[bool, str] = True, save_masks: Optional[PathLike] = None,
              scene: str = DEFAULTS["scene"], strength: float = DEFAULTS["strength"],
              lux: Optional[int] = DEFAULTS["lux"], dr: int = DEFAULTS["dr"], angle: int = DEFAULTS["angle"],
              nv21: bool = DEFAULTS["nv21"], progress: Optional[bool] = None,
              strip_metadata: bool = False) -> Dict[str, Any]:
    """Enhances every photo of in_dir into out_dir on Dask.

    scheduler: the address of an existing cluster (tcp://HOST:PORT); without
    it a local cluster of ``workers`` processes (default: one per two cores)
    is started and stopped; threads: PoCL threads per worker (default: the
    machine's cores split among its workers); auto, save_masks: as for
    Enhancer.enhance_file (masks from the files beside a photo, else found
    in it; False: files only); data_dir, vendor, scene, strength, lux, dr,
    angle, nv21: as for Enhancer; progress: the progress bar on stderr
    (default: when stderr is a terminal); strip_metadata: write the enhanced
    photos without the inputs' EXIF, XMP and ICC profile (kept by default).

    Entries of in_dir that cannot be photos (links that loop or dangle,
    FIFOs, devices, directories, unreadable files, names that are not text)
    are skipped and listed in the summary's ``skipped``; photos whose names
    differ only by extension keep the extension in their outputs' names
    (same.jpg.enhanced.jpg, same.png.enhanced.jpg). summary.json is written
    whole each time a photo finishes. Files of the user's in out_dir that a
    batch did not write are never replaced: such a folder is refused.

    Returns summary.json's fields with ``results``: one dict per photo
    (name, exit_code, wall_ms, worker, pocl_threads, reason) and ``seconds``: the wall time from the first task
    submitted to the last result ("captures") and of the thumbnails and page
    ("contactSheet"). Raises ValueError for unusable folders before anything is
    written.
    """
    from distributed import Client, as_completed

    in_path, out_path = Path(in_dir).absolute(), Path(out_dir).absolute()
    _check_folders(in_path, out_path)
    photos, skipped = _vimora.list_batch_folder(str(in_path))
    photos = [tuple(p) for p in photos]
    if not photos:
        raise ValueError(f"{in_path}: no .jpg, .jpeg or .png photos" +
                         "".join(f"; {entry}: skipped: {why}" for entry, why in skipped))
    if workers is not None and workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    if threads is not None and threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    if auto not in MASK_SOURCES:
        raise ValueError(f"auto must be True, False or 'always', not {auto!r}")
    if save_masks is not None and auto is False:
        raise ValueError("save_masks keeps found masks; auto=False finds none")
    settings = {"data_dir": str(data_dir) if data_dir is not None else None, "vendor": vendor, "scene": scene,
                "strength": strength, "lux": lux, "dr": dr, "angle": angle, "nv21": nv21, "tables": True}
    Enhancer(**settings).close()  # the settings checked here, before any worker starts
    out_path.mkdir(parents=True, exist_ok=True)
    record = _vimora.BatchRecord(str(out_path), "vimora.batch", photos, [tuple(s) for s in skipped])
    _make_output(out_path)

    cluster = None
    if scheduler is None:
        cluster = _local_cluster(workers or max(1, _cores() // 2), threads)
    try:
        with Client(cluster if cluster is not None else scheduler) as client:
            client.register_worker_plugin(EnhancerPlugin(settings, _workers_on_host(client), threads),
                                          name=PLUGIN_NAME)
            bar = _Progress(len(photos), sys.stderr.isatty() if progress is None else progress)
            run = uuid.uuid4().hex[:8]
            masks_dir = str(Path(save_masks).absolute()) if save_masks is not None else None
            futures = {client.submit(enhance_photo, path, name, str(out_path), MASK_SOURCES[auto], masks_dir,
                                     strip_metadata,
                                     key=f"vimora-{run}-{k}", pure=False): (path, name)
                       for k, (path, name) in enumerate(photos)}
            results: Dict[str, Dict[str, Any]] = {}
            started = time.perf_counter()
            for future in as_completed(futures):
                path, name = futures[future]
                try:
                    r = future.result()
                except Exception as e:  # the workers running it died, or the task could not run at all
                    reason = f"vimora.batch: {path}: {type(e).__name__}: {e}"
                    try:
                        _write_text(out_path / "logs" / f"{name}.log", reason + "\n")
                    except OSError as log_error:
                        reason += f"; the log could not be written: {log_error}"
                    r = {"name": name, "exit_code": 1, "wall_ms": 0.0, "worker": None, "pocl_threads": None,
                         "reason": reason}
                results[name] = r
                if not record.finished(name, r["exit_code"], r["wall_ms"], r.get("reason") or ""):
                    sys.stderr.write(f"vimora.batch: {record.error}\n")
                bar.update(r["exit_code"])
    finally:
        if cluster is not None:
            cluster.close()

    tasks_s = time.perf_counter() - started
    ordered = [results[name] for _, name in photos]
    started = time.perf_counter()
    sheet_error = ""
    try:
        _vimora.write_contact_sheet([(path, name, r["exit_code"], r["wall_ms"])
                                     for (path, name), r in zip(photos, ordered)], str(in_dir), str(out_path))
    except OSError as e:
        sheet_error = str(e)
        sys.stderr.write(f"vimora.batch: {e}\n")
    if not record.close(sheet_error):
        sys.stderr.write(f"vimora.batch: {record.error}\n")
    summary = json.loads(record.summary_text())
    summary["line"] = record.summary_line()
    for r, recorded in zip(ordered, summary["results"]):
        if not r.get("reason"):
            r["reason"] = recorded["reason"]
    summary["results"] = ordered
    summary["seconds"] = {"captures": tasks_s, "contactSheet": time.perf_counter() - started}
    return summary


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="python -m vimora.batch",
                                description="Enhance every photo of IN_DIR into OUT_DIR on Dask, with the "
                                            "NAME.mask.png, NAME.skin.png and NAME.faces.json beside it where they "
                                            "lie there, else with masks and faces found in it.")
    p.add_argument("in_dir", metavar="IN_DIR")
    p.add_argument("out_dir", metavar="OUT_DIR")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="an existing cluster (default: a local one)")
    p.add_argument("--workers", type=int, help="worker processes of the local cluster (default: one per two cores)")
    p.add_argument("--threads", type=int, help="PoCL threads per worker (default: the cores split among workers)")
    p.add_argument("--data", dest="data_dir", help="data bundle (default: the package's)")
    p.add_argument("--vendor", default="ARM", choices=["ARM", "QUALCOMM"])
    p.add_argument("--no-auto", action="store_true", help="masks and faces from files only")
    p.add_argument("--save-masks", metavar="DIR", help="write the found masks of each photo here")
    p.add_argument("--scene", choices=["day", "night", "auto"], default=DEFAULTS["scene"],
                   help="day, night (the under-exposure fix) or auto (EXIF exposure, else brightness)")
    p.add_argument("--strength", type=float, default=DEFAULTS["strength"],
                   help="0 to 2: the tuning's six region strengths scaled together (default 1)")
    p.add_argument("--lux", type=int, default=DEFAULTS["lux"], help="a lux index instead of the scene's")
    p.add_argument("--dr", type=int, default=DEFAULTS["dr"])
    p.add_argument("--angle", type=int, default=DEFAULTS["angle"])
    p.add_argument("--nv21", action="store_true", default=DEFAULTS["nv21"])
    p.add_argument("--strip-metadata", action="store_true",
                   help="write the enhanced photos without the inputs' EXIF, XMP and ICC profile")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no closing line")
    a = p.parse_args(argv)
    try:
        s = run_batch(a.in_dir, a.out_dir, scheduler=a.scheduler, workers=a.workers, threads=a.threads,
                      data_dir=a.data_dir, vendor=a.vendor, auto=not a.no_auto, save_masks=a.save_masks,
                      scene=a.scene, strength=a.strength, lux=a.lux, dr=a.dr, angle=a.angle, nv21=a.nv21,
                      progress=False if a.quiet else None, strip_metadata=a.strip_metadata)
    except (ValueError, TypeError, OSError) as e:
        print(f"vimora.batch: {e}", file=sys.stderr)
        return 1
    if not a.quiet:
        for entry in s["skipped"]:
            print(f"vimora.batch: {entry['entry']}: skipped: {entry['reason']}", file=sys.stderr)
        print(f"{s['line']}; contact sheet {Path(a.out_dir).absolute() / 'index.html'}")
    return 1 if s["failed"] else 0


if __name__ == "__main__":
    # The tasks and the plugin must come from vimora.batch, which the
    # workers import, not from this __main__.
    from vimora.batch import main as _main

    sys.exit(_main())

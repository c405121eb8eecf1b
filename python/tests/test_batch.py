"""vimora.batch against vimora-enhance --batch (one process per photo): the
same outputs and contact sheet on a local cluster of its own, on an existing
cluster whose worker is killed mid-batch, and folders it must refuse."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import vimora
from vimora import _vimora

REPO = Path(__file__).resolve().parents[2]
SAMPLE = REPO / "samples" / "portrait.jpg"
GOOD = [f"p{k:02d}" for k in range(8)]


def enhance_tool() -> Path:
    tool = Path(os.environ.get("VIMORA_ENHANCE", REPO / "build" / "tools" / "enhance" / "vimora-enhance"))
    if not tool.is_file():
        raise RuntimeError(f"{tool}: vimora-enhance not built (build the project, or set VIMORA_ENHANCE)")
    return tool


def add_photo(folder: Path, name: str, rgb: np.ndarray, faces: str = None) -> None:
    _vimora.write_photo_atomic(str(folder / f"{name}.jpg"), rgb)
    for side in ("mask.png", "skin.png"):
        shutil.copy(SAMPLE.with_name(f"portrait.{side}"), folder / f"{name}.{side}")
    if faces is None:
        shutil.copy(SAMPLE.with_name("portrait.faces.json"), folder / f"{name}.faces.json")
    else:
        (folder / f"{name}.faces.json").write_text(faces)


@pytest.fixture(scope="session")
def photos(tmp_path_factory):
    """Eight photos the library enhances (the sample at eight exposures),
    one it refuses (its only face too small), one truncated JPEG and one
    without masks (enhanced with masks found in it); and vimora-enhance
    --batch's outputs of them."""
    d = tmp_path_factory.mktemp("photos")
    rgb, _, _, _ = _vimora.read_capture_files(str(SAMPLE))
    for k, name in enumerate(GOOD):
        add_photo(d, name, np.clip(rgb.astype(np.float32) * (0.8 + 0.05 * k), 0, 255).astype(np.uint8))
    tiny = {"faces": [{"box": [250, 250, 262, 262], "extra": [0, 0, 0],
                       "landmarks": [[252, 253], [259, 253], [256, 256], [253, 259], [259, 259], [256, 261]]}]}
    add_photo(d, "small_face", rgb, json.dumps(tiny))
    add_photo(d, "truncated", rgb)
    (d / "truncated.jpg").write_bytes((d / "truncated.jpg").read_bytes()[:20000])
    _vimora.write_photo_atomic(str(d / "no_masks.jpg"), rgb)

    ref = tmp_path_factory.mktemp("tool")
    run = subprocess.run([str(enhance_tool()), "--batch", str(d), "--out", str(ref), "--jobs", "4", "-q"],
                         capture_output=True, text=True)
    assert run.returncode == 1, run.stderr  # the truncated photo fails
    return d, ref


def page_rows(out: Path):
    """The contact sheet's embedded rows, less their times, the photos'
    links and the failed photos' logs (which name the program; the tests read the logs)."""
    html = (out / "index.html").read_text()
    rows = json.loads(re.search(r"const rows = (.*);\n", html).group(1))
    for r in rows:
        del r["wallMs"], r["libraryMs"]
        del r["beforeFull"]  # the photo's link, relative to each output folder
        if r["outcome"] == "failed":
            r["reason"] = r["reason"].split(": ", 1)[0] in ("vimora.batch", "vimora-enhance")
    return rows


def without_times(report):
    """A report less what differs between two runs of one capture: the
    sections' times and the order in which the library's concurrent ones
    end, the library's build stamp (the package has its own build) and the
    tool's name."""
    r = dict(report, testInfos=dict(report["testInfos"]))
    for stamp in (r, r["testInfos"]):
        stamp.pop("libraryVersion", None), stamp.pop("VMversion", None)
    assert r.pop("tool") in ("vimora", "vimora-enhance")
    r["stages"] = sorted(json.dumps({k: v for k, v in s.items() if k != "ms"}, sort_keys=True) for s in r["stages"])
    return r


def assert_same_outputs(out: Path, ref: Path, names):
    for name in names:
        if (ref / f"{name}.enhanced.jpg").exists():
            assert (out / f"{name}.enhanced.jpg").read_bytes() == (ref / f"{name}.enhanced.jpg").read_bytes(), name
        else:
            assert not (out / f"{name}.enhanced.jpg").exists(), name
        got = json.loads((out / f"{name}.report.json").read_text())
        want = json.loads((ref / f"{name}.report.json").read_text())
        assert without_times(got) == without_times(want), name


def test_local_cluster_gives_the_tools_outputs_and_contact_sheet(photos, tmp_path):
    d, ref = photos
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, "-m", "vimora.batch", str(d), str(out), "--workers", "2", "--threads", "2"],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 1, run.stderr  # the truncated photo fails
    assert "11 photos: 9 enhanced, 1 refused, 1 failed" in run.stdout

    assert_same_outputs(out, ref, GOOD + ["small_face", "no_masks"])
    assert len(list(ref.glob("*.enhanced.jpg"))) == len(GOOD) + 1
    # The reports say which masks each capture used.
    assert json.loads((out / "p00.report.json").read_text())["masks"] == "files"
    assert json.loads((out / "no_masks.report.json").read_text())["masks"].startswith("auto:")
    assert page_rows(out) == page_rows(ref)
    summary, want = (json.loads((p / "summary.json").read_text()) for p in (out, ref))
    for key in ("photos", "enhanced", "refused", "refusedByReason", "failed"):
        assert summary[key] == want[key], key
    for name in GOOD:
        assert (out / "thumbs" / f"{name}.after.jpg").read_bytes() == (ref / "thumbs" / f"{name}.after.jpg").read_bytes()
    # The failures' logs name the photo and the fault as the tool's do.
    for name, fault in (("small_face", "refused by the library: faces too small"),
                        ("truncated", "truncated JPEG")):
        assert fault in (out / "logs" / f"{name}.log").read_text()
        assert fault in (ref / "logs" / f"{name}.log").read_text()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Processes:
    """Processes of a test, each killed and waited for at the end."""

    def __init__(self, log_dir: Path):
        self.log_dir, self.procs = log_dir, []

    def start(self, name, args, env=None):
        log = open(self.log_dir / f"{name}.log", "w")
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env={**os.environ, **(env or {})})
        log.close()
        self.procs.append(p)
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def wait_for(what, check, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def test_existing_cluster_retries_the_photo_of_a_killed_worker(photos, tmp_path):
    from distributed import Client

    d, ref = photos
    procs = Processes(tmp_path)
    try:
        address = f"tcp://127.0.0.1:{free_port()}"
        procs.start("scheduler", [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                  "--port", address.rsplit(":", 1)[1], "--no-dashboard"],
                    env={"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "1"})
        workers = {}
        for name in ("doomed", "survivor"):
            workers[name] = procs.start(name, [sys.executable, "-m", "distributed.cli.dask_worker", address,
                                               "--name", name, "--host", "127.0.0.1", "--nthreads", "1",
                                               "--no-nanny", "--no-dashboard"])
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            by_name = {w["name"]: a for a, w in client.scheduler_info()["workers"].items()}

            out = tmp_path / "out"
            result = {}
            batch = threading.Thread(target=lambda: result.update(vimora.run_batch(d, out, scheduler=address)))
            batch.start()
            # Once the batch is under way and the doomed worker holds a photo, kill it.
            wait_for("a first output", lambda: any(out.glob("*.enhanced.jpg")))
            keys = wait_for("a photo on the doomed worker",
                            lambda: client.processing(workers=[by_name["doomed"]])[by_name["doomed"]])
            workers["doomed"].kill()
            batch.join(timeout=300)
            assert not batch.is_alive()
    finally:
        procs.close()

    assert workers["doomed"].returncode == -signal.SIGKILL
    assert (result["photos"], result["enhanced"], result["refused"], result["failed"]) == (11, 9, 1, 1)
    lost = GOOD[int(keys[0].rsplit("-", 1)[1])]
    by_photo = {r["name"]: r for r in result["results"]}
    assert by_photo[lost]["exit_code"] == 0 and by_photo[lost]["worker"] == by_name["survivor"]
    assert_same_outputs(out, ref, GOOD + ["small_face", "no_masks"])
    assert page_rows(out) == page_rows(ref)
    # Two workers on one machine: each has half its cores for PoCL.
    cores = len(os.sched_getaffinity(0))
    assert {r["pocl_threads"] for r in result["results"] if r["worker"]} == {max(1, cores // 2)}


@pytest.mark.parametrize("case", ["output is input", "output links to input", "input not a folder",
                                  "no photos", "logs link outside"])
def test_folders_refused_before_anything_is_written(photos, tmp_path, case):
    d, _ = photos
    inp, out, outside = d, tmp_path / "out", tmp_path / "outside"
    outside.mkdir()
    if case == "output is input":
        out = d
    elif case == "output links to input":
        out.symlink_to(d)
    elif case == "input not a folder":
        inp = d / "p00.jpg"
    elif case == "no photos":
        inp = tmp_path / "empty"
        inp.mkdir()
    elif case == "logs link outside":
        out.mkdir()
        (out / "logs").symlink_to(outside)
    before = sorted(p.name for p in d.iterdir())
    run = subprocess.run([sys.executable, "-m", "vimora.batch", str(inp), str(out)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 1
    assert run.stderr.startswith("vimora.batch: ") and "Traceback" not in run.stderr, run.stderr
    assert sorted(p.name for p in d.iterdir()) == before
    assert not any(outside.iterdir())
    if case in ("input not a folder", "no photos"):
        assert not out.exists()
    with pytest.raises(ValueError):
        vimora.run_batch(inp, out)


def test_without_auto_a_photo_without_masks_fails_as_with_the_tool(tmp_path):
    """--no-auto (auto=False) keeps masks from files only: the photo without
    them fails with what to change, in both batches, and enhance_file
    raises it; by default enhance_file finds the masks and says so."""
    d = tmp_path / "photos"
    d.mkdir()
    rgb, _, _, _ = _vimora.read_capture_files(str(SAMPLE))
    add_photo(d, "with_masks", rgb)
    _vimora.write_photo_atomic(str(d / "bare.jpg"), rgb)
    fault = "bare.mask.png: cannot open the file: no masks beside the photo"
    hint = "leave out --no-auto, or auto=False"
    tool = subprocess.run([str(enhance_tool()), "--batch", str(d), "--out", str(tmp_path / "tool"), "--no-auto", "-q"],
                          capture_output=True, text=True)
    dask = subprocess.run([sys.executable, "-m", "vimora.batch", str(d), str(tmp_path / "dask"), "--no-auto",
                           "--workers", "1", "-q"], capture_output=True, text=True, timeout=300)
    for run, out in ((tool, tmp_path / "tool"), (dask, tmp_path / "dask")):
        assert run.returncode == 1, run.stderr
        log = (out / "logs" / "bare.log").read_text()
        assert fault in log and hint in log, log
        assert (out / "with_masks.enhanced.jpg").exists()
    with vimora.Enhancer() as e:
        with pytest.raises(ValueError, match=re.escape(fault)):
            e.enhance_file(d / "bare.jpg", auto=False)
        r = e.enhance_file(d / "bare.jpg", save_masks=tmp_path / "masks")
        assert r.report["masks"].startswith("auto:")
        assert (tmp_path / "masks" / "bare.mask.png").exists()
        assert e.enhance_file(d / "with_masks.jpg").report["masks"] == "files"

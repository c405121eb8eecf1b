"""The page over a folder of hostile entries: each left out of the listing
or refused with its reason, none read in a way that blocks; a slow read
stalls neither the listing nor a stop; photos that differ only by extension
export apart; a photo stored on its side is read upright."""

import json
import os
import shutil
import stat
import threading
import time
from pathlib import Path

import pytest
from PIL import Image

from studio_support import SAMPLES, Server, call

HERE = Path(__file__).resolve().parent


def make_hostile(d: Path) -> dict:
    """The folder; the reason expected for each entry left out."""
    d.mkdir()
    for name in ("good.jpg", "same.jpg", "slow.jpg", "withfifo.jpg"):
        shutil.copy(SAMPLES / "portrait.jpg", d / name)
    Image.open(SAMPLES / "portrait.jpg").save(d / "same.png")
    # stored on its side, EXIF orientation 6: shown turned upright
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.open(SAMPLES / "portrait.jpg").transpose(Image.Transpose.ROTATE_90).save(d / "turned.jpg", exif=exif)
    for name in ("skin.png", "faces.json"):
        shutil.copy(SAMPLES / f"portrait.{name}", d / f"withfifo.{name}")
    os.mkfifo(d / "withfifo.mask.png")
    os.mkfifo(d / "fifo.jpg")
    (d / "folder.jpg").mkdir()
    os.symlink("b.jpg", d / "a.jpg")
    os.symlink("a.jpg", d / "b.jpg")
    os.symlink("missing.jpg", d / "dangling.jpg")
    os.symlink("/dev/zero", d / "zero.jpg")
    (d / os.fsdecode(b"bad\xff.jpg")).write_bytes((SAMPLES / "portrait.jpg").read_bytes())
    left_out = {"fifo.jpg": "a FIFO", "folder.jpg": "a folder", "a.jpg": "cannot be followed",
                "b.jpg": "cannot be followed", "dangling.jpg": "No such file", "zero.jpg": "leads out of the folder",
                "bad\ufffd.jpg": "not valid text"}
    try:
        os.mknod(d / "device.jpg", stat.S_IFCHR | 0o600, os.makedev(1, 5))
        left_out["device.jpg"] = "a device"
    except PermissionError:
        print("not allowed to make a device file here: no device entry")
    return left_out


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    root = tmp_path_factory.mktemp("hostile")
    left_out = make_hostile(root / "photos")
    hold = root / "hold"
    env = {**os.environ, "STUDIO_HOLD": str(hold)}
    server = Server([str(HERE / "slow_studio.py"), str(root / "photos"), "--port", "0", "--export",
                     str(root / "export")], env=env)
    try:
        yield server, root, left_out
    finally:
        if server.proc.poll() is None:
            server.stop()


def body(server, photo, **extra):
    st = json.loads(call(server, "/api/state", timeout=30)[1])
    return {"photo": photo, "scene": {"lux": 200, "dr": 0, "angle": 0, "nv21": False}, "tuning": st["tuning"],
            **extra}


def test_listing_leaves_out_what_is_not_a_photo_file(hostile):
    server, _, left_out = hostile
    status, answer = call(server, "/api/state", timeout=30)
    assert status == 200
    st = json.loads(answer)
    assert st["photos"] == ["good.jpg", "same.jpg", "same.png", "slow.jpg", "turned.jpg", "withfifo.jpg"]
    got = {e["name"]: e["reason"] for e in st["skipped"]}
    assert set(got) == set(left_out)
    for name, reason in left_out.items():
        assert reason in got[name], (name, got[name])


@pytest.mark.parametrize("photo,message", [
    ("withfifo.jpg", "withfifo.mask.png is a FIFO"),
    ("fifo.jpg", "not a photo of the folder"),
    ("folder.jpg", "not a photo of the folder"),
    ("a.jpg", "cannot be followed"),
    ("zero.jpg", "leads out of the folder"),
])
def test_hostile_entries_are_refused_without_blocking(hostile, photo, message):
    server = hostile[0]
    for path, request in (("/api/render", body(server, photo)), ("/api/export", body(server, photo)),
                          ("/api/image?kind=before&photo=" + photo, None)):
        status, answer = call(server, path, request, timeout=30)
        assert status == 400 and message in json.loads(answer)["error"], (path, answer[:200])


def test_unreadable_photo_is_refused(hostile):
    if os.geteuid() == 0:
        pytest.skip("run as root: every file can be read")
    server, root, _ = hostile
    p = root / "photos" / "locked.jpg"
    shutil.copy(SAMPLES / "portrait.jpg", p)
    p.chmod(0)
    try:
        status, answer = call(server, "/api/render", body(server, "locked.jpg"), timeout=60)
        assert status == 400 and "Permission denied" in json.loads(answer)["error"]
    finally:
        p.unlink()


def test_photos_differing_by_extension_export_apart(hostile):
    server, root, _ = hostile
    written = {}
    for photo in ("same.jpg", "same.png"):
        status, answer = call(server, "/api/export", body(server, photo), timeout=120)
        assert status == 200, answer[:300]
        written[photo] = {os.path.basename(p) for p in json.loads(answer)["written"]} - {"VimoraCfg.xml"}
    assert written["same.jpg"] == {"same.jpg.after.png", "same.jpg.before.png", "same.jpg.foreground.cube",
                                   "same.jpg.background.cube", "same.jpg.skin.cube"}
    assert written["same.png"] == {n.replace("same.jpg", "same.png") for n in written["same.jpg"]}
    assert all((root / "export" / n).is_file() for n in written["same.jpg"] | written["same.png"])


def test_a_turned_photo_is_read_upright(hostile):
    """Masks found in a photo stored on its side with EXIF orientation 6:
    the photo is read as viewers show it, upright, as the sample."""
    import io
    import numpy as np
    server = hostile[0]
    status, data = call(server, "/api/image?kind=before&masks=found&photo=turned.jpg", timeout=60)
    assert status == 200
    got = np.asarray(Image.open(io.BytesIO(data)).convert("RGB"), np.int16)
    want = np.asarray(Image.open(SAMPLES / "portrait.jpg").convert("RGB"), np.int16)
    assert got.shape == want.shape and np.abs(got - want).mean() < 3
    status, answer = call(server, "/api/render", body(server, "turned.jpg", masks="found"), timeout=120)
    d = json.loads(answer)
    assert status == 200 and (d["width"], d["height"]) == (want.shape[1], want.shape[0]), d.get("error")


def test_a_damaged_photo_fails_on_the_found_masks_path_too(tmp_path):
    """The page reads a photo for found masks with the desk's reader: a cut
    JPEG is a failure in the decoder's words, not a half-grey photo."""
    from vimora.studio import photos
    cut = tmp_path / "cut.jpg"
    data = (SAMPLES / "portrait.jpg").read_bytes()
    cut.write_bytes(data[: len(data) // 2])
    with pytest.raises(photos.PhotoError, match="Premature end of JPEG file"):
        photos._read_photo(cut)
    assert photos._read_photo(SAMPLES / "portrait.jpg").shape == (600, 512, 3)


def test_a_slow_read_stalls_neither_the_listing_nor_a_stop(hostile):
    """While one photo's read hangs, the listing and another photo's render
    answer; a stop signal then ends the server (the read still held).
    Last of the module: it stops the server."""
    server, root, _ = hostile
    hold = root / "hold"
    hold.write_text("held")
    result = {}

    def slow():
        result["slow"] = call(server, "/api/render", body(server, "slow.jpg", masks="found"), timeout=120)[0]
    t = threading.Thread(target=slow, daemon=True)
    t.start()
    deadline = time.monotonic() + 60
    while "reading slow.jpg" not in server.errors and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "reading slow.jpg" in server.errors
    for _ in range(5):
        assert call(server, "/api/state", timeout=10)[0] == 200
    status, answer = call(server, "/api/render", body(server, "good.jpg"), timeout=120)
    assert status == 200 and json.loads(answer)["outcome"] in ("enhanced", "refused")
    assert t.is_alive() and "slow" not in result  # still held
    start = time.monotonic()
    server.proc.terminate()
    server.proc.wait(timeout=15)
    print(f"\nstopped {time.monotonic() - start:.2f} s after SIGTERM with a read held")
    hold.unlink()

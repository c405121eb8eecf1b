"""Photos and folders as strangers give them to the package: EXIF-rotated
photos read upright with their metadata carried over, hostile folder
entries through vimora.batch (under a time limit, nothing written outside
the output folder), a full output file system, names the binding cannot
take as they are, a data folder that is not there."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vimora
from vimora import _vimora

from package_support import ROOT

SAMPLE = ROOT / "samples" / "portrait.jpg"


def add_photo(folder: Path, name: str, ext: str = ".jpg") -> None:
    """The sample with its masks and faces, as a camera would leave it: with
    an EXIF artist and an sRGB profile."""
    from PIL import Image, ImageCms

    exif = Image.Exif()
    exif[0x013B] = "A. Photographer"
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    Image.open(SAMPLE).save(folder / f"{name}{ext}", exif=exif.tobytes(), icc_profile=icc,
                            **({"quality": 95} if ext == ".jpg" else {}))
    for side in ("mask.png", "skin.png", "faces.json"):
        shutil.copy(SAMPLE.with_name(f"portrait.{side}"), folder / f"{name}.{side}")


def tree(root: Path):
    """Every entry under root with its size, links not followed."""
    out = set()
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            p = Path(dirpath) / n
            out.add((str(p.relative_to(root)), p.lstat().st_size))
    return out


def run_batch(in_dir: Path, out_dir: Path, *more: str) -> subprocess.CompletedProcess:
    # Every case under a time limit: a read that blocks fails the test.
    return subprocess.run([sys.executable, "-m", "vimora.batch", str(in_dir), str(out_dir), "--workers", "2",
                           "--threads", "1", *more], capture_output=True, text=True, timeout=300)


def test_rotated_photo_reads_upright_and_keeps_its_metadata(tmp_path):
    from PIL import Image, ImageCms

    upright = vimora.read_photo(SAMPLE)
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    stored = Image.fromarray(np.ascontiguousarray(np.rot90(upright, 1)))  # shown a quarter turn clockwise: 6
    exif = Image.Exif()
    exif[0x0112] = 6
    exif[0x013B] = "A. Photographer"
    path = tmp_path / "phone.jpg"
    stored.save(path, quality=95, exif=exif.tobytes(), icc_profile=icc)

    rgb, (exif_blob, xmp, profile), warnings, orientation = _vimora.read_photo(str(path))
    assert orientation == 6 and rgb.shape == upright.shape, warnings
    assert np.abs(rgb.astype(int) - upright.astype(int)).mean() < 3
    assert b"A. Photographer" in exif_blob
    out = tmp_path / "out.jpg"
    assert _vimora.write_photo_atomic(str(out), rgb, (exif_blob, xmp, profile)) == []
    got = Image.open(out)
    assert got.getexif()[0x0112] == 1 and got.getexif()[0x013B] == "A. Photographer"
    assert profile == icc and got.info.get("icc_profile") == icc
    # A PNG output: the profile, EXIF and orientation as libpng reads them back, without a warning.
    png = tmp_path / "out.png"
    assert _vimora.write_photo_atomic(str(png), rgb, (exif_blob, xmp, profile)) == []
    back, (png_exif, _, png_profile), png_warnings, png_orientation = _vimora.read_photo(str(png))
    assert png_warnings == [] and png_profile == icc and png_orientation == 1 and b"A. Photographer" in png_exif
    assert np.array_equal(back, rgb)
    # The package's reader and the batch's reader agree.
    c = _vimora.read_capture_files(str(SAMPLE))
    assert np.array_equal(c[0], upright)


def test_hostile_folder_through_the_batch(tmp_path):
    d, out = tmp_path / "in", tmp_path / "out"
    d.mkdir()
    add_photo(d, "good")
    add_photo(d, "same", ".jpg")
    add_photo(d, "same", ".png")
    os.mkfifo(d / "fifo.jpg")
    add_photo(d, "fifomask")
    (d / "fifomask.mask.png").unlink()
    os.mkfifo(d / "fifomask.mask.png")
    os.symlink("/dev/zero", d / "device.jpg")
    (d / "folder.jpg").mkdir()
    os.symlink("loop2.jpg", d / "loop1.jpg")
    os.symlink("loop1.jpg", d / "loop2.jpg")
    os.symlink("nowhere.jpg", d / "dangling.jpg")
    with open(os.path.join(os.fsencode(d), b"bad\xffname.jpg"), "wb") as f:
        f.write(SAMPLE.read_bytes())
    add_photo(d, "flipped")
    b = bytearray(SAMPLE.read_bytes())  # this byte of the sample is one libjpeg notices
    b[len(b) // 2] ^= 0xFF
    (d / "flipped.jpg").write_bytes(bytes(b))
    add_photo(d, "truncated")
    (d / "truncated.jpg").write_bytes((d / "truncated.jpg").read_bytes()[:20000])
    before = tree(tmp_path)

    run = run_batch(d, out)
    assert run.returncode == 1, run.stderr
    summary = json.loads((out / "summary.json").read_text())
    results = {r["name"]: r for r in summary["results"]}
    assert len(results) == len(summary["results"]) == 6, summary
    want = {"good": ("enhanced", ""), "same.jpg": ("enhanced", ""), "same.png": ("enhanced", ""),
            "fifomask": ("failed", "fifomask.mask.png: is a FIFO (named pipe), not a regular file"),
            "flipped": ("failed", "damaged JPEG, pixels lost: Corrupt JPEG data"),
            "truncated": ("failed", "truncated JPEG, pixels lost: Premature end of JPEG file")}
    for name, (outcome, reason) in want.items():
        assert results[name]["outcome"] == outcome, results[name]
        assert reason in (results[name]["reason"] or ""), results[name]
    assert (out / "same.jpg.enhanced.jpg").is_file() and (out / "same.png.enhanced.jpg").is_file()
    from PIL import Image

    kept = Image.open(out / "good.enhanced.jpg")
    assert kept.getexif()[0x013B] == "A. Photographer" and kept.info.get("icc_profile")
    skipped = {Path(s["entry"]).name: s["reason"] for s in summary["skipped"]}
    assert skipped == {"fifo.jpg": "a FIFO (named pipe), not a regular file",
                       "device.jpg": "a character device, not a regular file",
                       "folder.jpg": "a directory, not a regular file",
                       "loop1.jpg": "a symbolic-link loop", "loop2.jpg": "a symbolic-link loop",
                       "dangling.jpg": "a dangling symbolic link",
                       "bad\\xFFname.jpg": "the name is not valid UTF-8 text; rename the file"}
    assert "6 photos: 3 enhanced, 0 refused, 3 failed; 7 entries skipped" in run.stdout
    assert {e for e in tree(tmp_path) if not e[0].startswith("out")} == before
    # The tool gives the same outcome per photo.
    tool_out = tmp_path / "tool"
    tool = os.environ.get("VIMORA_ENHANCE", str(ROOT / "build" / "tools" / "enhance" / "vimora-enhance"))
    subprocess.run([tool, "--batch", str(d), "--out", str(tool_out), "-q"], capture_output=True, timeout=300)
    tool_summary = json.loads((tool_out / "summary.json").read_text())
    assert {r["name"]: r["outcome"] for r in tool_summary["results"]} == {n: r["outcome"] for n, r in results.items()}
    assert tool_summary["skipped"] == summary["skipped"]
    # A file of the user's in the output folder is never replaced.
    mine = tmp_path / "mine"
    mine.mkdir()
    (mine / "summary.json").write_text("my notes")
    run = run_batch(d, mine)
    assert run.returncode == 1 and "summary.json: exists and was not written by a batch" in run.stderr
    assert (mine / "summary.json").read_text() == "my notes"


def test_full_output_file_system_leaves_an_accurate_summary(tmp_path):
    d, out = tmp_path / "in", tmp_path / "out"
    d.mkdir()
    out.mkdir()
    for k in range(10):
        add_photo(d, f"p{k}")
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1200k", "tmpfs", str(out)]).returncode:
        pytest.skip("needs root to mount a small file system")
    try:
        run = run_batch(d, out, "--strip-metadata")
        summary = json.loads((out / "summary.json").read_text())
        assert summary["photos"] == 10 and summary["pending"] == 0, run.stderr
        failed = [r for r in summary["results"] if r["outcome"] == "failed"]
        assert failed and run.returncode == 1, summary
        for r in summary["results"]:
            if r["outcome"] == "enhanced":
                assert vimora.read_photo(out / f"{r['name']}.enhanced.jpg").shape == (600, 512, 3)
                assert _vimora.stored_metadata(str(out / f"{r['name']}.enhanced.jpg")) == (b"", b"", b"")
            else:
                assert "No space left on device" in r["reason"], r
        assert summary["failed"] == len(failed)
    finally:
        subprocess.run(["umount", "-l", str(out)])


def test_names_and_folders_the_binding_cannot_take_as_they_are(sample):
    with vimora.Enhancer() as e:
        r = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, name="bad\udcffname.jpg")
    assert r.report["photo"] == "bad\\udcffname.jpg"
    with pytest.raises(FileNotFoundError, match="/nonexistent"):
        vimora.auto_masks(sample.rgb, "/nonexistent")
    with pytest.raises(ValueError, match="not a regular file"):
        vimora.read_photo("/dev/zero")

"""The package in a fresh interpreter: found where it was installed with no
variables set, its tables through ffmpeg, the library's process-wide dump
switch."""

import json
import subprocess
from pathlib import Path

import cv2
import numpy as np

from package_support import ROOT, load_sample, run_python, run_tool

LOAD = f"""
import json, sys
import numpy as np
sys.path.insert(0, {str(ROOT / 'python' / 'tests')!r})
from package_support import load_sample
import vimora
cap = load_sample()
"""


def test_fresh_process_finds_its_files_and_layer():
    code = LOAD + """
import os
out = {"layer": os.environ.get("OPENCL_LAYERS"), "data": str(vimora.data_dir()), "pkg": os.path.dirname(vimora.__file__)}
for vendor in ("QUALCOMM", "ARM"):
    with vimora.Enhancer(vendor=vendor) as e:
        out[vendor] = e.enhance(cap.rgb, cap.portrait, cap.skin, cap.faces).report["outcome"]
print(json.dumps(out))
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.splitlines()[-1])
    pkg = Path(out["pkg"])
    assert Path(out["layer"]) == pkg / "lib" / "vimora" / "host" / "libvimora_cl_layer.so"
    assert Path(out["data"]) == pkg / "share" / "vimora"
    assert out["QUALCOMM"] == out["ARM"] == "enhanced"


def test_tables_written_as_cube_read_back_by_ffmpeg(tmp_path, tool):
    code = LOAD + f"""
with vimora.Enhancer(tables=True) as e:
    r = e.enhance(cap.rgb, cap.portrait, cap.skin, cap.faces, name="p")
    r.write_cube({str(tmp_path)!r}, title="p")
    np.save({str(tmp_path / "blurred.npy")!r}, np.stack(r.blurred_masks))
    print(json.dumps({{k: list(v.shape) for k, v in r.tables.luts.items()}}))
# The library fixes its dumps at the first capture: a capture without them
# is refused in this process.
try:
    vimora.Enhancer().enhance(cap.rgb, cap.portrait, cap.skin, cap.faces)
    print("no error")
except RuntimeError as err:
    print("refused:", err)
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert json.loads(lines[-2]) == {k: [3, 33, 33, 33] for k in ("foreground", "background", "skin")}
    assert lines[-1].startswith("refused:") and "dumps" in lines[-1]

    # The same tables as the tool's export of the same capture, byte for byte.
    photo = ROOT / "samples" / "portrait.jpg"
    t = run_tool(tool, photo, "-q", "--export-cube", tmp_path / "tool")
    assert t.returncode == 0, t.stderr
    for region in ("foreground", "background", "skin"):
        ours = (tmp_path / f"{region}.cube").read_text().splitlines()
        theirs = (tmp_path / "tool" / f"{region}.cube").read_text().splitlines()
        assert [l for l in ours if not l.startswith("TITLE")] == [l for l in theirs if not l.startswith("TITLE")]

    # The library's blurred masks: the photo's size, softened at the edges, and
    # the same as the insets the tool's comparison image shows of them.
    blurred = np.load(tmp_path / "blurred.npy")
    given = load_sample()
    h, w = given.rgb.shape[:2]
    assert blurred.shape == (2, h, w)
    for b, m in zip(blurred, (given.portrait, given.skin)):
        assert ((b > 10) & (b < 245)).sum() > ((m > 10) & (m < 245)).sum()
        assert np.corrcoef(b.ravel(), m.ravel())[0, 1] > 0.8
    t = run_tool(tool, photo, "-q", "--compare", tmp_path / "compare.png")
    assert t.returncode == 0, t.stderr
    sheet = cv2.imread(str(tmp_path / "compare.png"), cv2.IMREAD_GRAYSCALE)
    gap, iw = max(4, w // 100), max(8, w // 5)
    ih = max(8, h * iw // w)
    # Insets in a column right of the two photos, portrait above skin.
    assert sheet.shape == (max(h, 2 * ih + gap), 2 * w + 2 * gap + iw)
    for i, b in enumerate(blurred):
        x, y = 2 * w + 2 * gap, i * (ih + gap)
        inset = cv2.resize(b, (iw, ih), interpolation=cv2.INTER_AREA)
        # The top half: the label is drawn over the bottom.
        top = slice(0, ih // 2)
        assert np.abs(sheet[y:y + ih, x:x + iw][top].astype(int) - inset[top]).max() <= 1

    # ffmpeg's lut3d on the 33^3 grid's own colours gives the table's values.
    values = np.array([[float(x) for x in l.split()] for l in ours if l[:1].isdigit()], dtype=np.float64)
    assert values.shape == (33 ** 3, 3)
    n = 33
    b, g, rr = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    grid = np.stack([rr, g, b], axis=-1).reshape(-1, 3)  # red fastest, as .cube lists them
    rgb16 = np.round(grid / (n - 1) * 65535).astype("<u2")
    (tmp_path / "grid.raw").write_bytes(rgb16.tobytes())
    ff = subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", f"{n * n}x{n}",
                         "-i", str(tmp_path / "grid.raw"), "-vf", f"lut3d=file={tmp_path / 'skin.cube'}:interp=trilinear",
                         "-f", "rawvideo", "-pix_fmt", "rgb48le", str(tmp_path / "ff.raw")],
                        capture_output=True, text=True, timeout=120)
    assert ff.returncode == 0, ff.stderr
    got = np.frombuffer((tmp_path / "ff.raw").read_bytes(), dtype="<u2").reshape(-1, 3) / 65535.0
    assert np.abs(got - values).max() < 2e-4

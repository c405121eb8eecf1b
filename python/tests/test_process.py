"""The package in a fresh interpreter: found where it was installed with no
variables set, its tables through ffmpeg; captures with tables as another
user without the build folder, and beside plain captures on two threads."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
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
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert json.loads(lines[-1]) == {k: [3, 33, 33, 33] for k in ("foreground", "background", "skin")}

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


def _result_arrays(r):
    return r.image, np.stack([r.tables.luts[k] for k in ("foreground", "background", "skin")]), np.stack(r.blurred_masks)


def test_tables_and_plain_captures_side_by_side_on_two_threads(sample):
    import vimora
    alone = vimora.Enhancer().enhance(sample.rgb, sample.portrait, sample.skin, sample.faces).image
    results = {"tables": [], "plain": []}
    errors = []
    start = threading.Barrier(2)

    def run(kind):
        try:
            start.wait()
            with vimora.Enhancer(tables=kind == "tables") as e:
                for _ in range(2):
                    results[kind].append(e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces))
        except Exception as err:  # reported below, with the thread's kind
            errors.append((kind, err))

    threads = [threading.Thread(target=run, args=(k,)) for k in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)
    assert not errors, errors
    assert all(r.tables is None and r.blurred_masks is None for r in results["plain"])
    first = _result_arrays(results["tables"][0])
    for r in results["tables"]:
        assert all(np.array_equal(a, b) for a, b in zip(_result_arrays(r), first))
    # Tables or not, the photo is the one a capture alone gives; each report
    # times its own capture's sections, those of the library's worker too.
    for r in results["tables"] + results["plain"]:
        assert np.array_equal(r.image, alone)
        names = [s["name"] for s in r.report["stages"]]
        assert names.count("VimoraInit") == names.count("GenFusionMask") == names.count("VimoraProcess") == 1, names


def _hide_build_folder(build: Path):
    """The command prefix that runs a program in a mount namespace of its own
    with an empty folder mounted over build, or None where this user may not
    make one."""
    prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount -t tmpfs none "$0" && exec "$@"',
              str(build)]
    probe = subprocess.run(prefix + ["true"], capture_output=True, timeout=60) if shutil.which("unshare") else None
    return prefix if probe is not None and probe.returncode == 0 else None


def test_tables_as_another_user_without_the_build_folder(sample):
    """The installed package copied out of the build and run as nobody (when
    the tests run as root), with the build folder hidden where a mount
    namespace can be had: its dump root is neither there nor writable, and
    tables come back all the same, as in this process, and a Dask batch
    (whose workers make tables) enhances its photo."""
    import vimora
    build = Path(os.environ.get("VIMORA_BUILD_DIR", ROOT / "build")).resolve()
    with vimora.Enhancer(tables=True) as e:
        want = _result_arrays(e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces))
    work = Path(tempfile.mkdtemp(prefix="vimora-user-", dir="/tmp"))
    try:
        os.chmod(work, 0o777)
        shutil.copytree(Path(vimora.__file__).parent, work / "site" / "vimora", symlinks=True)
        np.savez(work / "capture.npz", rgb=sample.rgb, portrait=sample.portrait, skin=sample.skin)
        (work / "faces.json").write_text(json.dumps(sample.faces))
        sample.write(work / "in", "p")
        code = f"""
import json, os, sys
import numpy as np
import vimora
build = {str(build)!r}
try:
    seen = os.listdir(build)
except OSError:
    seen = []
c = np.load({str(work / 'capture.npz')!r})
faces = json.load(open({str(work / 'faces.json')!r}))
with vimora.Enhancer(tables=True) as e:
    r = e.enhance(c["rgb"], c["portrait"], c["skin"], faces)
np.savez({str(work / 'out.npz')!r}, image=r.image, tables=np.stack([r.tables.luts[k] for k in
         ("foreground", "background", "skin")]), blurred=np.stack(r.blurred_masks))
# A Dask batch (tables=True on its workers) of the same capture.
batch = vimora.run_batch({str(work / 'in')!r}, {str(work / 'out')!r}, workers=1, threads=2, progress=False)
print(json.dumps({{"uid": os.getuid(), "build": seen, "package": os.path.dirname(vimora.__file__),
                  "batch": [batch["enhanced"], batch["failed"]]}}))
"""
        # The interpreter the venv was made from: the venv lives in the build.
        cmd = [getattr(sys, "_base_executable", sys.executable), "-c", code]
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        hidden = _hide_build_folder(build)
        if hidden:
            cmd = hidden + cmd
        env = {"PATH": "/usr/bin:/bin", "HOME": str(work), "PYTHONPATH": str(work / "site"),
               "POCL_CACHE_DIR": str(work / "pocl")}
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=300, cwd="/")
        assert r.returncode == 0, r.stderr
        out = json.loads(r.stdout.splitlines()[-1])
        assert out["uid"] != 0 and Path(out["package"]) == work / "site" / "vimora"
        assert out["batch"] == [1, 0] and (work / "out" / "p.enhanced.jpg").is_file()
        if hidden:
            assert out["build"] == []
        got = np.load(work / "out.npz")
        for name, a in zip(("image", "tables", "blurred"), want):
            assert np.array_equal(got[name], a), name
    finally:
        shutil.rmtree(work, ignore_errors=True)

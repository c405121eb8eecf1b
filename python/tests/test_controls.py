"""The photographer's controls in the package: one record of capture
defaults, strength and scene as keywords, and the programs pip installs."""

import inspect
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vimora
import vimora.batch
from vimora import _vimora

from package_support import run_tool


def test_one_record_of_capture_defaults(tool):
    """The Enhancer, both forms of the batch and the tool's --help show the
    defaults of the library's RunSettings, read from it, not copied."""
    d = _vimora.capture_defaults()
    assert d == vimora.CAPTURE_DEFAULTS
    assert set(d) == {"lux", "scene", "strength", "dr", "angle", "nv21"}
    for fn in (vimora.Enhancer.__init__, vimora.batch.run_batch):
        params = inspect.signature(fn).parameters
        assert {k: params[k].default for k in d} == d, fn
    help_text = run_tool(tool, "--help").stdout
    assert f"--scene TEXT:{{day,night,auto}}={d['scene']}" in help_text
    assert f"--strength FLOAT:FLOAT in [0 - 2]={d['strength']:g}" in help_text
    assert f"--dr INT={d['dr']}" in help_text


def test_strength_and_scene(sample):
    """Strength 0 gives the photo back as it was handed over (the library
    does not run); 2 changes it more than 1; the scene keywords reach the
    library and the report; values outside the range are refused first."""
    with vimora.Enhancer() as e:
        zero = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, strength=0)
        assert np.array_equal(zero.image, sample.rgb)
        base = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, strength=0.01).image
        change = {}
        for s in (1.0, 2.0):
            r = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, strength=s)
            assert r.report["scene"]["strength"] == s
            change[s] = np.abs(r.image.astype(int) - base).mean()
        assert change[2.0] > 1.3 * change[1.0] > 0
        for scene, lux, day_night in (("day", 200, "day"), ("night", 400, "night")):
            r = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, scene=scene)
            assert (r.report["scene"]["lux"], r.report["scene"]["dayNight"]) == (lux, day_night)
        dark = np.ascontiguousarray((sample.rgb // 4).astype(np.uint8))
        r = e.enhance(dark, sample.portrait, sample.skin, sample.faces, scene="auto")
        assert r.report["scene"]["chosenBy"].startswith("brightness EV100 ")
        assert r.report["scene"]["dayNight"] == "night"
        r = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, scene="night", lux=200)
        assert r.report["scene"]["dayNight"] == "day" and r.report["scene"]["chosenBy"] == "--lux"
        for bad, error in ((2.5, ValueError), (float("nan"), ValueError), ("1", TypeError), (True, TypeError)):
            with pytest.raises(error, match="strength"):
                e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, strength=bad)
        with pytest.raises(ValueError, match="scene must be one of day, night, auto"):
            vimora.Enhancer(scene="dusk")


def test_pip_install_puts_the_programs_on_path(tmp_path, sample):
    """vimora-enhance, vimora-batch and vimora-studio in the venv's bin/;
    vimora-enhance is the program built with the package (not the build
    tree's), and it enhances a photo with the package's data bundle."""
    bin_dir = Path(sys.executable).parent
    for name in ("vimora-enhance", "vimora-batch", "vimora-studio"):
        assert os.access(bin_dir / name, os.X_OK), name
    packaged = Path(vimora.__file__).parent / "bin" / "vimora-enhance"
    assert os.access(packaged, os.X_OK)
    photo = sample.write(tmp_path / "in", "p")
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp")}
    run = subprocess.run(["vimora-enhance", str(photo), "-o", str(tmp_path / "out.jpg"), "--report",
                          str(tmp_path / "r.json")], capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "out.jpg").exists()
    # The packaged tool reads the package's own bundle.
    assert shutil.which("vimora-enhance", path=env["PATH"]) == str(bin_dir / "vimora-enhance")
    batch = subprocess.run(["vimora-batch", "--help"], capture_output=True, text=True, env=env, timeout=120)
    assert batch.returncode == 0 and "--no-auto" in batch.stdout and "--strength" in batch.stdout, batch.stderr

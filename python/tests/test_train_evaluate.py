"""The training's evaluation runs the library in process through the package:
the same results as its vimora-enhance process per capture."""

import sys

import numpy as np
import pytest

import vimora

from package_support import ROOT

sys.path.insert(0, str(ROOT / "tools" / "train"))
import evaluate  # noqa: E402


def _photos(sample):
    rgb = sample.rgb
    return {
        "undegraded": rgb,
        "degraded": evaluate.degraded(rgb, sample.portrait, 0, "day")[1],   # -1.5 EV
        "no face (refused)": np.full((240, 320, 3), 128, np.uint8),
    }


@pytest.mark.parametrize("scene", ["day", "night"])
def test_package_engine_gives_the_tools_results(tmp_path, tool, sample, scene):
    data = str(vimora.data_dir())
    package = evaluate.PackageEngine(data, scene)
    process = evaluate.ToolEngine(tool, data, scene)
    assert np.array_equal(package.masks(sample.rgb, str(tmp_path)), process.masks(sample.rgb, str(tmp_path)))
    for name, rgb in _photos(sample).items():
        got, ran, report = package.run(rgb, str(tmp_path), "p")
        want, want_ran, want_report = process.run(rgb, str(tmp_path), "t")
        assert ran == want_ran == (name != "no face (refused)"), name
        assert got.shape == rgb.shape and np.array_equal(got, want), name
        if not ran:
            assert np.array_equal(got, rgb), name
        for key in ("outcome", "reason", "entryPoints", "scene", "faces"):
            assert key in report and report[key] == want_report[key], (name, key)
        # Both take the weights from the library as data.
        assert (report["regions"] is None) == (want_report["regions"] is None) == (not ran), name
        for region, values in (want_report["regions"] or {}).items():
            assert report["regions"][region]["weights"] == pytest.approx(values["weights"], abs=1e-6), (name, region)

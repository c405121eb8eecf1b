"""auto_masks gives what vimora-enhance --auto finds."""

import json

import cv2
import numpy as np

import vimora

from package_support import ROOT, run_tool


def test_auto_masks_equal_the_tools(tmp_path, tool, sample):
    portrait, skin, faces = vimora.auto_masks(sample.rgb)
    assert portrait.shape == skin.shape == sample.rgb.shape[:2] and portrait.dtype == np.uint8
    r = run_tool(tool, ROOT / "samples" / "portrait.jpg", "-q", "--auto", "--save-masks", tmp_path)
    assert r.returncode == 0, r.stderr
    assert np.array_equal(portrait, cv2.imread(str(tmp_path / "portrait.mask.png"), cv2.IMREAD_GRAYSCALE))
    assert np.array_equal(skin, cv2.imread(str(tmp_path / "portrait.skin.png"), cv2.IMREAD_GRAYSCALE))
    assert faces == json.loads((tmp_path / "portrait.faces.json").read_text())
    # And they run a capture.
    with vimora.Enhancer() as e:
        assert e.enhance(sample.rgb, portrait, skin, faces).report["outcome"] == "enhanced"

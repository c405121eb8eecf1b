"""Arguments the package refuses before the library runs, with the
exception a caller can act on."""

import shutil

import numpy as np
import pytest

import vimora


def cases(s):
    rgb, m, k, f = s.rgb, s.portrait, s.skin, s.faces
    face = f["faces"][0]
    return [
        ("list, not an array", (rgb.tolist(), m, k, f), TypeError, "numpy array"),
        ("float photo", (rgb.astype(np.float32), m, k, f), TypeError, "must be uint8"),
        ("four channels", (np.zeros(rgb.shape[:2] + (4,), np.uint8), m, k, f), ValueError, "H x W x 3"),
        ("grey photo", (rgb[..., 0].copy(), m, k, f), ValueError, "H x W x 3"),
        ("not contiguous", (rgb[:, ::-1], m, k, f), ValueError, "C-contiguous"),
        ("channels first", (np.ascontiguousarray(rgb.transpose(2, 0, 1)), m, k, f), ValueError, "H x W x 3"),
        ("empty photo", (np.zeros((0, 4, 3), np.uint8), m, k, f), ValueError, "no pixels"),
        ("above the size limit", (np.zeros((16386, 2, 3), np.uint8), m, k, f), ValueError, "above the limit"),
        ("mask of another shape", (rgb, m[:300, :300].copy(), k, f), ValueError, "does not match the photo"),
        ("skin mask unlike the portrait mask", (rgb, m, k[:300, :256].copy(), f), ValueError, "differs from"),
        ("mask of int32", (rgb, m.astype(np.int32), k, f), TypeError, "must be uint8"),
        ("mask with channels", (rgb, np.dstack([m, m, m]), k, f), ValueError, "H x W"),
        ("NaN face", (rgb, m, k, np.full((1, 19), np.nan)), ValueError, "not finite"),
        ("NaN in the faces structure", (rgb, m, k, {"faces": [dict(face, box=[float("nan"), 1, 2, 3])]}),
         ValueError, "not finite"),
        ("faces array of the wrong width", (rgb, m, k, np.zeros((1, 4))), ValueError, "N x 19"),
        ("coordinate beyond any photo", (rgb, m, k, {"faces": [dict(face, box=[1e30, 1, 2, 3])]}), ValueError,
         "not a finite coordinate"),
        ("seventeen faces", (rgb, m, k, {"faces": [face] * 17}), ValueError, "at most 16 faces"),
        ("faces of the wrong type", (rgb, m, k, "faces.json"), TypeError, "faces-file structure"),
        ("landmarks missing", (rgb, m, k, {"faces": [{"box": face["box"]}]}), ValueError, "lacks \"landmarks\""),
    ]


def test_bad_arguments_raise_before_the_library_runs(sample):
    with vimora.Enhancer() as e:
        for name, args, error, text in cases(sample):
            with pytest.raises(error, match=text):
                e.enhance(*args)
        # Scene values of the wrong type.
        with pytest.raises(TypeError, match="lux must be an int"):
            e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces, lux=2.5)
    with pytest.raises(ValueError, match="closed"):
        e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces)
    with pytest.raises(ValueError, match="vendor must be one of"):
        vimora.Enhancer(vendor="MALI")


def test_missing_or_damaged_data_folder(tmp_path, sample):
    with pytest.raises(FileNotFoundError, match="does not exist"):
        vimora.Enhancer(tmp_path / "none")
    damaged = tmp_path / "data"
    shutil.copytree(vimora.data_dir(), damaged)
    (damaged / "VimoraClKernel.bin").unlink()
    with pytest.raises(FileNotFoundError, match="no VimoraClKernel.bin"):
        vimora.Enhancer(damaged)
    # A bundle whose files are there but broken: the library's own failure,
    # as an exception, the interpreter intact.
    shutil.copy(vimora.data_dir() / "VimoraClKernel.bin", damaged)
    (damaged / "Vimora.bin").write_bytes(b"not a model")
    with vimora.Enhancer(damaged) as e:
        with pytest.raises(vimora.VimoraError) as info:
            e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces)
    assert not isinstance(info.value, vimora.CaptureRefused)
    assert info.value.report["outcome"] == "failed"

"""The package's captures against vimora-enhance's: the same bytes, the same
report fields, the same refusals."""

import json
import threading

import cv2
import jsonschema
import numpy as np
import pytest

import vimora

from package_support import ROOT, run_tool

FORMATS = [("ARM", False), ("ARM", True), ("QUALCOMM", False), ("QUALCOMM", True)]


@pytest.mark.parametrize("vendor,nv21", FORMATS, ids=[f"{v}-{'NV21' if n else 'NV12'}" for v, n in FORMATS])
@pytest.mark.parametrize("which", ["sample", "odd_sample"])
def test_output_equals_the_tools_bytes(request, tmp_path, tool, which, vendor, nv21):
    cap = request.getfixturevalue(which)
    photo = cap.write(tmp_path / "in", "p")
    args = [photo, "-q", "-o", tmp_path / "tool.png", "--vendor", vendor, "--report", tmp_path / "r.json"]
    r = run_tool(tool, *args, *(["--nv21"] if nv21 else []))
    assert r.returncode == 0, r.stderr
    expected = cv2.cvtColor(cv2.imread(str(tmp_path / "tool.png")), cv2.COLOR_BGR2RGB)

    with vimora.Enhancer(vendor=vendor, nv21=nv21) as enhancer:
        result = enhancer.enhance(cap.rgb, cap.portrait, cap.skin, cap.faces, name=str(photo))
    assert result.image.shape == cap.rgb.shape
    assert np.array_equal(result.image, expected)
    assert not np.array_equal(result.image, cap.rgb)

    # The report: the tool's fields, valid against the tool's schema, the
    # same library verdicts.
    tool_report = json.loads((tmp_path / "r.json").read_text())
    schema = json.loads((ROOT / "desk/report/report.schema.json").read_text())
    jsonschema.validate(result.report, schema)
    assert result.report.keys() == tool_report.keys()
    for key in ("width", "height", "format", "wStride", "hStride", "vendor", "faces", "outcome", "exitCode"):
        assert result.report[key] == tool_report[key], key
    for key in ("faceCheckRet", "maskCheckRet", "initRet", "processRet"):
        assert result.report["testInfos"][key] == tool_report["testInfos"][key], key
    assert result.report["tool"] == "vimora" and result.report["masks"] == "arrays"
    assert result.report["paddingUntouched"] is True
    assert sorted(s["name"] for s in result.report["stages"]) == sorted(s["name"] for s in tool_report["stages"])


def test_faces_as_an_array_equal_the_faces_file_structure(sample):
    f = sample.faces["faces"][0]
    row = np.array(f["box"] + sum(f["landmarks"], []) + f["extra"], dtype=np.float32)[None, :]
    with vimora.Enhancer() as e:
        a = e.enhance(sample.rgb, sample.portrait, sample.skin, row).image
        b = e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces["faces"]).image
    assert np.array_equal(a, b)


SMALL_FACE = {"box": [200, 180, 340, 320],
              "landmarks": [[222, 197], [310, 191], [266, 238], [233, 278], [309, 272], [276, 310]]}


@pytest.mark.parametrize("faces,reason,field,code", [
    ({"faces": [SMALL_FACE]}, "faces too small: largest face 140 px; the tuning's minFaceSize is 160 px",
     "face_check", 5),
    ({"faces": []}, "no face found", "face_check", 2),
])
def test_refusal_raises_with_the_librarys_codes(tmp_path, tool, sample, faces, reason, field, code):
    with vimora.Enhancer() as e:
        with pytest.raises(vimora.CaptureRefused) as info:
            e.enhance(sample.rgb, sample.portrait, sample.skin, faces)
    err = info.value
    assert getattr(err, field) == code
    assert err.init_ret != 0
    assert str(err) == err.reason and reason in err.reason  # the library's own lines stay in library_errors
    assert err.report["outcome"] == "refused" and err.report["exitCode"] == 2

    # The tool refuses the same capture with the same code.
    photo = sample.write(tmp_path, "p")
    (tmp_path / "p.faces.json").write_text(json.dumps(faces))
    r = run_tool(tool, photo, "-q", "--report", tmp_path / "r.json")
    assert r.returncode == 2
    key = {"face_check": "faceCheckRet", "mask_check": "maskCheckRet"}[field]
    assert json.loads((tmp_path / "r.json").read_text())["testInfos"][key] == code


def test_two_threads_at_once_give_the_single_threaded_bytes(sample, odd_sample):
    with vimora.Enhancer() as e:
        alone = [e.enhance(c.rgb, c.portrait, c.skin, c.faces) for c in (sample, odd_sample)]
        got = {}
        start = threading.Barrier(2)

        def run(i, cap):
            start.wait()
            got[i] = [e.enhance(cap.rgb, cap.portrait, cap.skin, cap.faces) for _ in range(3)]

        threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate((sample, odd_sample))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    for i in range(2):
        assert len(got[i]) == 3
        for r in got[i]:
            assert np.array_equal(r.image, alone[i].image)
            # Each capture's report holds its own lines only, those of the
            # library's worker tasks included.
            assert sorted(s["name"] for s in r.report["stages"]) == sorted(s["name"] for s in alone[i].report["stages"])
            assert r.report["width"] == alone[i].report["width"]

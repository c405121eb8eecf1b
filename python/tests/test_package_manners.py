"""The package's own surface: stubs that name every function of the
extension, the tuning page's keys as the library's reader lists them, the
extras, and an import that sets only the layer variable."""

import ast
import json
import sys
from pathlib import Path

import vimora
from vimora import _vimora
from vimora.studio import tuning

from package_support import ROOT, run_python


def test_stubs_name_every_function_and_value_of_the_extension():
    stub = ast.parse((Path(vimora.__file__).parent / "_vimora.pyi").read_text())
    functions = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    values = {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    public = {n for n in dir(_vimora) if not n.startswith("_")}
    assert functions == {n for n in public if callable(getattr(_vimora, n))}
    assert values == {n for n in public if not callable(getattr(_vimora, n))}


def test_the_page_controls_the_keys_the_library_reads_in_its_order():
    assert [k.name for k in tuning.SCENE_KEYS] == _vimora.tuning_keys()
    assert tuning.THRESHOLD.name == _vimora.lux_threshold_key


def test_the_page_finds_values_where_the_library_does():
    text = "<a><weightLB>2</weightLB>é<weightL>1</weightL><x y='1'>3</x><e></e><open>5"
    cases = {"weightL": "1", "weightLB": "2", "x": None, "e": "", "weight": None, "open": None}
    for tag, want in cases.items():
        where = tuning.find_value(text, tag)
        assert (None if where is None else text[where[0]:where[1]]) == want, tag
    # The library reads the file as a C string: nothing after a NUL.
    assert tuning.find_value("<weightL>1</weightL>", "weightL") == (9, 10)
    assert tuning.find_value("\0<weightL>1</weightL>", "weightL") is None


def test_extras_name_the_batch_and_page_dependencies():
    if sys.version_info < (3, 11):
        import pytest
        pytest.skip("tomllib needs Python 3.11")
    import tomllib
    extras = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["optional-dependencies"]
    assert set(extras["batch"]) == {"dask", "distributed"}
    assert set(extras["studio"]) == {"starlette", "uvicorn", "pillow"}


def test_import_sets_only_the_layer_variable_and_run_batch_is_a_function():
    code = """
import json, os
before = dict(os.environ)
import vimora
after = dict(os.environ)
print(json.dumps({"changed": sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k)),
                  "run_batch": callable(vimora.run_batch), "module_callable": callable(vimora.batch)}))
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.splitlines()[-1])
    assert out == {"changed": ["OPENCL_LAYERS"], "run_batch": True, "module_callable": False}


def test_close_waits_for_running_captures_and_refuses_new_ones(sample):
    import threading
    import pytest
    e = vimora.Enhancer()
    started, done = threading.Event(), []
    original = vimora._enhancer._vimora.capture

    def slow_capture(*args):
        started.set()
        result = original(*args)
        done.append(True)
        return result

    vimora._enhancer._vimora.capture = slow_capture
    try:
        t = threading.Thread(target=lambda: e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces))
        t.start()
        assert started.wait(120)
        e.close()
        assert done == [True]  # close() returned only after the capture
        t.join(120)
    finally:
        vimora._enhancer._vimora.capture = original
    with pytest.raises(ValueError, match="closed"):
        e.enhance(sample.rgb, sample.portrait, sample.skin, sample.faces)
    e.close()

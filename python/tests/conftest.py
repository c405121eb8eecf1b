"""Fixtures of the package's tests: the bundled sample capture as arrays and
vimora-enhance from the build (VIMORA_ENHANCE, or build/ of the checkout)."""

import os

import numpy as np
import pytest

from package_support import ROOT, Capture, load_sample


@pytest.fixture(scope="session")
def sample() -> Capture:
    return load_sample()


@pytest.fixture(scope="session")
def odd_sample(sample) -> Capture:
    """The sample cut to an odd width and height (511 x 599)."""
    cut = lambda a: np.ascontiguousarray(a[:599, :511])
    return Capture(cut(sample.rgb), cut(sample.portrait), cut(sample.skin), sample.faces)


@pytest.fixture(scope="session")
def tool() -> str:
    path = os.environ.get("VIMORA_ENHANCE", str(ROOT / "build" / "tools" / "enhance" / "vimora-enhance"))
    if not os.access(path, os.X_OK):
        pytest.fail(f"vimora-enhance not found at {path} (build the project or set VIMORA_ENHANCE)")
    return path

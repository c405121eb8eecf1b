"""Fixtures of the package's tests: the bundled sample capture as arrays and
vimora-enhance from the build (VIMORA_ENHANCE, or build/ of the checkout)."""

import json
import os
import subprocess
from pathlib import Path

import cv2
import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"


class Capture:
    def __init__(self, rgb, portrait, skin, faces):
        self.rgb, self.portrait, self.skin, self.faces = rgb, portrait, skin, faces

    def write(self, directory: Path, name: str) -> Path:
        """The capture as the tool reads it: NAME.png and its sidecars."""
        directory.mkdir(parents=True, exist_ok=True)
        photo = directory / f"{name}.png"
        cv2.imwrite(str(photo), cv2.cvtColor(self.rgb, cv2.COLOR_RGB2BGR))
        cv2.imwrite(str(directory / f"{name}.mask.png"), self.portrait)
        cv2.imwrite(str(directory / f"{name}.skin.png"), self.skin)
        (directory / f"{name}.faces.json").write_text(json.dumps(self.faces))
        return photo


def load_sample() -> Capture:
    rgb = cv2.cvtColor(cv2.imread(str(SAMPLES / "portrait.jpg")), cv2.COLOR_BGR2RGB)
    portrait = cv2.imread(str(SAMPLES / "portrait.mask.png"), cv2.IMREAD_GRAYSCALE)
    skin = cv2.imread(str(SAMPLES / "portrait.skin.png"), cv2.IMREAD_GRAYSCALE)
    faces = json.loads((SAMPLES / "portrait.faces.json").read_text())
    return Capture(rgb, portrait, skin, faces)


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


def run_tool(tool: str, *args) -> subprocess.CompletedProcess:
    return subprocess.run([tool, *map(str, args)], capture_output=True, text=True, timeout=300)


def run_python(code: str, env_extra=None) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter of this venv with no variables of
    ours set (only PATH and HOME)."""
    import sys
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp")}
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300,
                          cwd="/")

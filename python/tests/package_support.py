"""Helpers of the package's tests: the bundled sample capture as arrays, the
tool and a fresh interpreter run as processes. (A module of its own name, not
conftest, so the studio tests' helpers cannot shadow it.)"""

import json
import os
import subprocess
from pathlib import Path

import cv2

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

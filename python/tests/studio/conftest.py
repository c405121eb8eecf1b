"""A running vimora-studio over a folder made for the tests."""

import os
import shutil
import subprocess
import sys

import pytest

from studio_support import READER, SAMPLES, SEALER, make_folder


@pytest.fixture(scope="session")
def studio(tmp_path_factory):
    """(url, photo folder, export folder, key file) of a running server."""
    if not READER.exists() or not SEALER.exists():
        pytest.fail(f"build the project first: {READER} and {SEALER} are needed")
    root = tmp_path_factory.mktemp("studio")
    photos, export = root / "photos", root / "export"
    photos.mkdir()
    export.mkdir()
    make_folder(photos)
    outside = root / "outside.jpg"
    shutil.copy(SAMPLES / "portrait.jpg", outside)
    os.symlink(outside, photos / "link.jpg")
    key = root / "key"
    subprocess.run([str(SEALER), "genkey", str(key)], check=True)
    proc = subprocess.Popen([sys.executable, "-m", "vimora.studio", str(photos), "--port", "0", "--export", str(export),
                             "--key", str(key), "--sealer", str(SEALER)], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        assert line.startswith("vimora-studio: http://127.0.0.1:"), line
        yield line.split(": ", 1)[1].strip(), photos, export, key
    finally:
        proc.terminate()
        proc.wait(timeout=20)

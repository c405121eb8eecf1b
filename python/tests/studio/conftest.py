"""A running vimora-studio over a folder made for the tests."""

import os
import shutil
import subprocess

import pytest

from studio_support import READER, SAMPLES, SEALER, Server, make_folder


@pytest.fixture(scope="session")
def studio(tmp_path_factory):
    """(server, photo folder, export folder, key file) of a running server
    (started with umask 022)."""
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
    server = Server(["-m", "vimora.studio", str(photos), "--port", "0", "--export", str(export),
                     "--key", str(key), "--sealer", str(SEALER)])
    try:
        yield server, photos, export, key
    finally:
        server.stop()

"""Where the installed package keeps the library's files, and the process
settings that must be in place before OpenCL is first used."""

from __future__ import annotations

import os
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parent
# The install tree's layout, inside the package folder.
DATA_DIR = PACKAGE_DIR / "share" / "vimora"
CL_LAYER = PACKAGE_DIR / "lib" / "vimora" / "host" / "libvimora_cl_layer.so"


def prepare_environment() -> None:
    """Names the package's OpenCL layer for the ICD loader, as vimora-enhance
    does: the loader reads OPENCL_LAYERS once, when OpenCL is first used in
    the process, so this runs before the extension (and the library) loads.
    A layer the caller named already is kept."""
    if not os.environ.get("OPENCL_LAYERS"):
        os.environ["OPENCL_LAYERS"] = str(CL_LAYER)

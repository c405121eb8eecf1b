"""The programs installed with the package, as console scripts."""

from __future__ import annotations

import os
import sys

from ._paths import PACKAGE_DIR

ENHANCE = PACKAGE_DIR / "bin" / "vimora-enhance"


def enhance() -> None:
    """vimora-enhance: the enhancer program built with the package, run in
    this process's place with the same arguments."""
    if not os.access(ENHANCE, os.X_OK):
        sys.exit(f"vimora-enhance: {ENHANCE}: the package was installed without the enhancer program")
    os.execv(str(ENHANCE), [str(ENHANCE)] + sys.argv[1:])

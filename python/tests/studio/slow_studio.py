"""vimora-studio with a read that waits: reading a photo whose name starts
with "slow" prints "reading NAME" on standard error and then waits while
the file named by STUDIO_HOLD exists (a stand-in for a slow disk)."""

import os
import sys
import time

from vimora.studio import photos

HOLD = os.environ["STUDIO_HOLD"]
_read_regular = photos.read_regular


def held(path, what, limit):
    if path.name.startswith("slow"):
        print(f"reading {path.name}", file=sys.stderr, flush=True)
        while os.path.exists(HOLD):
            time.sleep(0.05)
    return _read_regular(path, what, limit)


photos.read_regular = held

if __name__ == "__main__":
    from vimora.studio.__main__ import main
    sys.exit(main())

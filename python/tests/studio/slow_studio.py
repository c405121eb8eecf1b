"""vimora-studio with a read that waits: reading a photo whose name starts
with "slow" prints "reading NAME" on standard error and then waits while
the file named by STUDIO_HOLD exists (a stand-in for a slow disk)."""

import os
import sys
import time

from vimora.studio import photos

HOLD = os.environ["STUDIO_HOLD"]
_read_regular = photos.read_regular
_read_photo = photos._read_photo


def hold(path):
    if path.name.startswith("slow"):
        print(f"reading {path.name}", file=sys.stderr, flush=True)
        while os.path.exists(HOLD):
            time.sleep(0.05)


def held(path, what, limit):
    hold(path)
    return _read_regular(path, what, limit)


def held_photo(path):
    hold(path)
    return _read_photo(path)


photos.read_regular = held
photos._read_photo = held_photo

if __name__ == "__main__":
    from vimora.studio.__main__ import main
    sys.exit(main())

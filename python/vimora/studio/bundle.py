"""Private data folders: the library reads its tuning file from its data
folder, so each tuning the page asks for gets a folder of its own holding
symbolic links to every file of the package's bundle and the tuning file
written for it."""

from __future__ import annotations

import contextlib
import hashlib
import os
import shutil
import tempfile
import threading
from collections import OrderedDict
from pathlib import Path
from typing import Dict, Iterator

CFG_NAME = "VimoraCfg.xml"
# The enciphered copy of the shipped tuning would not be the file the
# library reads with the plain-text switch on; leave it out.
SKIP = {CFG_NAME, CFG_NAME + ".enc"}


class Bundles:
    """Data folders by tuning text: the most recently used (at most keep of
    them, beside those in use) stay; close() removes them all."""

    def __init__(self, source: Path, keep: int = 8):
        self.source = Path(source)
        self.keep = keep
        self.root = Path(tempfile.mkdtemp(prefix="vimora-studio-"))
        self._folders: "OrderedDict[str, Path]" = OrderedDict()
        self._users: Dict[str, int] = {}
        self._lock = threading.Lock()

    @contextlib.contextmanager
    def folder(self, tuning_text: str) -> Iterator[Path]:
        """The data folder of this tuning, kept while the block runs."""
        d = self._acquire(tuning_text)
        try:
            yield d
        finally:
            with self._lock:
                self._users[d.name] -= 1
                self._trim()

    def _trim(self) -> None:
        # The least recently used folders that no capture is reading go.
        for digest in list(self._folders):
            if len(self._folders) <= self.keep:
                break
            if self._users.get(digest, 0) == 0:
                shutil.rmtree(self._folders.pop(digest), ignore_errors=True)
                self._users.pop(digest, None)

    def _acquire(self, tuning_text: str) -> Path:
        digest = hashlib.sha256(tuning_text.encode()).hexdigest()[:24]
        with self._lock:
            self._users[digest] = self._users.get(digest, 0) + 1
            if digest in self._folders:
                self._folders.move_to_end(digest)
                return self._folders[digest]
            d = self.root / digest
            tmp = Path(tempfile.mkdtemp(dir=self.root, prefix=".new-"))
            for entry in self.source.iterdir():
                if entry.name not in SKIP:
                    os.symlink(entry.resolve(), tmp / entry.name)
            (tmp / CFG_NAME).write_text(tuning_text)
            os.replace(tmp, d)
            self._folders[digest] = d
            return d

    def close(self) -> None:
        shutil.rmtree(self.root, ignore_errors=True)

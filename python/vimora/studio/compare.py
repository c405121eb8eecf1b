"""The second tuning files the page compares against: the one given on the
command line (or the shipped one) and those uploaded, each checked to read
as a whole tuning file and held by an id, never named by a path."""

from __future__ import annotations

import hashlib
import threading
from collections import OrderedDict
from typing import Dict, Tuple

from . import tuning
from .photos import PhotoError

DEFAULT_ID = "default"
MAX_UPLOADS = 16


def check_text(data: bytes) -> Tuple[str, tuning.Values]:
    """The text and values of a plain tuning file; PhotoError for one that
    is not text, or lacks a value or holds one that is not a number (the
    library would read 0 there)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise PhotoError("the comparison tuning is not a plain-text tuning file") from None
    if "<VimoraCfg>" not in text:
        raise PhotoError("the comparison tuning is not a tuning file (no <VimoraCfg>)")
    values, problems = tuning.read_values(text)
    if problems:
        raise PhotoError("the comparison tuning lacks values or holds ones that are not numbers: " +
                         ", ".join(sorted(problems)))
    return text, values


class CompareTunings:
    """The texts by id: the default one stays; of the uploads, the most
    recent MAX_UPLOADS do."""

    def __init__(self, default_text: str, default_name: str):
        self._texts: "OrderedDict[str, Tuple[str, str]]" = OrderedDict()
        self._texts[DEFAULT_ID] = (default_text, default_name)
        self._lock = threading.Lock()

    def text(self, ident: str) -> str:
        with self._lock:
            if ident not in self._texts:
                raise PhotoError("the comparison tuning is no longer held: upload it again")
            return self._texts[ident][0]

    def name(self, ident: str) -> str:
        with self._lock:
            return self._texts[ident][1]

    def add(self, data: bytes, name: str) -> Tuple[str, tuning.Values]:
        """Holds an uploaded tuning file (checked as check_text does); its
        id and values."""
        text, values = check_text(data)
        ident = hashlib.sha256(data).hexdigest()[:16]
        clean = "".join(c for c in name if c.isprintable())[:80] or "uploaded"
        with self._lock:
            self._texts[ident] = (text, clean)
            self._texts.move_to_end(ident)
            while len(self._texts) > MAX_UPLOADS + 1:
                oldest = next(k for k in self._texts if k != DEFAULT_ID)
                del self._texts[oldest]
        return ident, values

    def values(self, ident: str) -> Dict[str, object]:
        return tuning.read_values(self.text(ident))[0]

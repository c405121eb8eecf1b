"""The photos of the folder: which files are photos, reading one with its
masks and faces (or automatic ones), the preview size, and paths that stay
inside a folder."""

from __future__ import annotations

import io
import json
import os
import stat
import threading
from collections import OrderedDict
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Tuple

import numpy as np
from PIL import Image

import vimora

PHOTO_SUFFIXES = (".jpg", ".jpeg", ".png")
MAX_PHOTO_BYTES = 64 << 20
PREVIEW_SIDE = 1600
NAME_MAX = 255  # bytes of one file name, as the file systems take it
CACHE_BYTES = 320 << 20  # the captures held (their arrays), previews and full size together
THUMB_SIDE = 320  # the grid's cells: the after image of the preview, made this small
Image.MAX_IMAGE_PIXELS = 64_000_000


class PhotoError(ValueError):
    """A photo, masks or faces file that cannot be used, in words."""


class BadName(PhotoError):
    """A name no file of the folder can have (too long, not text)."""


def inside(folder: Path, name: str) -> Path:
    """folder/name when name is one plain file name and the file it names,
    symbolic links followed, lies inside folder; PhotoError otherwise."""
    try:
        size = len(os.fsencode(name))
    except (UnicodeEncodeError, TypeError):
        raise BadName("the name is not valid text") from None
    if size > NAME_MAX:
        raise BadName(f"a name of {size} bytes; the limit is {NAME_MAX}")
    if not name or "/" in name or "\\" in name or name in (".", "..") or "\0" in name:
        raise PhotoError(f"{name!r} is not a file name of the folder")
    root = folder.resolve()
    try:
        path = (root / name).resolve()
    except (OSError, RuntimeError) as e:  # a loop of links, a name too long for the system
        raise PhotoError(f"{name!r} cannot be followed: {e}") from None
    if path.parent != root:
        raise PhotoError(f"{name!r} leads out of the folder")
    return path


def file_kind(mode: int) -> str:
    for test, kind in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"),
                       (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a regular file"


def regular(path: Path, what: str) -> os.stat_result:
    """The status of path when it is a regular file (links followed);
    PhotoError naming what it is otherwise. Nothing is opened, so a FIFO
    or device never blocks."""
    try:
        st = path.stat()
    except (OSError, RuntimeError) as e:
        raise PhotoError(f"{what} {path.name} cannot be read: {getattr(e, 'strerror', None) or e}") from None
    if not stat.S_ISREG(st.st_mode):
        raise PhotoError(f"{what} {path.name} is {file_kind(st.st_mode)}, not a regular file")
    return st


def list_photos(folder: Path) -> List[str]:
    """The photos of the folder: NAME.jpg/.jpeg/.png whose NAME has no dot
    (NAME.mask.png, NAME.overlay.png ... are its companions), inside it."""
    return scan_photos(folder)[0]


def scan_photos(folder: Path) -> Tuple[List[str], List[Dict[str, str]]]:
    """The photos of the folder, and the entries named as photos that are
    left out, each with the reason (a link out of the folder or in a loop,
    a FIFO, a folder, a name that is not text)."""
    names, skipped = [], []
    with os.scandir(folder) as it:
        entries = sorted(e.name for e in it)
    for name in entries:
        stem, suffix = os.path.splitext(name)
        if suffix.lower() not in PHOTO_SUFFIXES or "." in stem or stem.startswith("."):
            continue
        try:
            name.encode("utf-8")
        except UnicodeEncodeError:
            shown = os.fsencode(name).decode("utf-8", "replace")
            skipped.append({"name": shown, "reason": "the name is not valid text"})
            continue
        try:
            regular(inside(folder, name), "photo")
            names.append(name)
        except PhotoError as e:
            skipped.append({"name": name, "reason": str(e)})
    return names, skipped


def read_regular(path: Path, what: str, limit: int) -> bytes:
    """The bytes of a regular file of at most limit bytes. It is opened
    without blocking and checked as opened, so a FIFO or device put in its
    place is refused, never waited on."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0))
    except OSError as e:
        raise PhotoError(f"{what} {path.name} cannot be read: {e.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise PhotoError(f"{what} {path.name} is {file_kind(st.st_mode)}, not a regular file")
        if st.st_size > limit:
            raise PhotoError(f"{what} {path.name} is larger than {limit >> 20} MB (the limit)")
        data = f.read(limit + 1)
    if len(data) > limit:
        raise PhotoError(f"{what} {path.name} is larger than {limit >> 20} MB (the limit)")
    return data


def _read_photo(path: Path) -> np.ndarray:
    """The photo as the desk tools read it: a regular file only, upright by
    its EXIF orientation, and a decoder message that means lost pixels (a
    truncated or damaged JPEG, a PNG CRC error) a failure."""
    try:
        rgb, _, _, _ = vimora._vimora.read_photo(str(path))
    except ValueError as e:
        raise PhotoError(f"photo {path.name} cannot be read: {str(e).replace(str(path.parent) + os.sep, '')}") from None
    return rgb


@dataclass
class Capture:
    """A photo ready for the library: RGB, masks of its size, faces."""
    rgb: np.ndarray
    portrait: np.ndarray
    skin: np.ndarray
    faces: Dict[str, Any]
    masks_from: str  # "files" or "auto"

    @property
    def nbytes(self) -> int:
        return self.rgb.nbytes + self.portrait.nbytes + self.skin.nbytes

    def scaled(self, long_side: int) -> "Capture":
        """This capture with its long side at most long_side pixels; the
        faces' boxes and landmarks follow."""
        h, w = self.rgb.shape[:2]
        s = long_side / max(w, h)
        if s >= 1:
            return self
        nw, nh = max(2, round(w * s)), max(2, round(h * s))
        sx, sy = nw / w, nh / h

        def resize(a: np.ndarray, mode: str) -> np.ndarray:
            return np.ascontiguousarray(np.asarray(Image.fromarray(a, mode).resize((nw, nh), Image.BILINEAR)))

        faces = []
        for f in self.faces.get("faces", []):
            g = dict(f)
            b = f["box"]
            g["box"] = [b[0] * sx, b[1] * sy, b[2] * sx, b[3] * sy]
            g["landmarks"] = [[x * sx, y * sy] for x, y in f["landmarks"]]
            faces.append(g)
        return Capture(resize(self.rgb, "RGB"), resize(self.portrait, "L"), resize(self.skin, "L"),
                       {"faces": faces}, self.masks_from)


MASK_MODES = ("auto", "found", "files")  # files else found; always found; files only


class Folder:
    """The photo folder with its captures read once (full size and preview),
    the most recently used held up to CACHE_BYTES of arrays."""

    def __init__(self, path: Path, cache_bytes: int = CACHE_BYTES):
        self.path = Path(path).resolve()
        if not self.path.is_dir():
            raise FileNotFoundError(f"{path}: not a directory")
        self.cache_bytes = cache_bytes
        self._cache: "OrderedDict[tuple, Capture]" = OrderedDict()
        self._held = 0
        self._lock = threading.Lock()
        self._loading: Dict[tuple, threading.Lock] = {}

    @property
    def held_bytes(self) -> int:
        with self._lock:
            return self._held

    def capture(self, name: str, masks: str = "auto", preview: bool = True) -> Capture:
        """The capture of one photo of the folder. masks: "auto" the mask
        files beside it where it has them, else masks found in it; "found"
        always found; "files" only the files (PhotoError without them)."""
        if masks not in MASK_MODES:
            raise PhotoError("masks must be auto, found or files")
        photo = inside(self.path, name)
        if name not in list_photos(self.path):
            raise PhotoError(f"{name!r} is not a photo of the folder")
        st = regular(photo, "photo")
        stem = photo.name.rsplit(".", 1)[0]
        has_files = masks != "found" and (self.path / f"{stem}.mask.png").exists()
        if masks == "files" and not has_files:
            raise PhotoError(f"{name} has no masks beside it ({stem}.mask.png): let the page find them")
        key = (name, has_files, preview, st.st_ino, st.st_size, st.st_mtime_ns)
        # One read of a photo at a time: requests for the same one wait for
        # it rather than read it again.
        with self._lock:
            loading = self._loading.setdefault(key, threading.Lock())
        with loading:
            with self._lock:
                if key in self._cache:
                    self._cache.move_to_end(key)
                    return self._cache[key]
            try:
                c = self._read(photo, not has_files)
                if preview:
                    c = c.scaled(PREVIEW_SIDE)
                self._hold(key, c)
            finally:
                with self._lock:
                    self._loading.pop(key, None)
        return c

    def _hold(self, key: tuple, c: "Capture") -> None:
        size = c.nbytes
        with self._lock:
            if size > self.cache_bytes:
                return
            while self._cache and self._held + size > self.cache_bytes:
                self._held -= self._cache.popitem(last=False)[1].nbytes
            self._cache[key] = c
            self._held += size

    def _read(self, photo: Path, auto: bool) -> Capture:
        if auto:
            rgb = _read_photo(photo)
            p, s, f = vimora.auto_masks(rgb)
            return Capture(rgb, p, s, f, "auto")
        stem = photo.name.rsplit(".", 1)[0]
        # The sidecars must lie inside the folder and be regular files (a
        # FIFO would block the reader); then they are read as vimora-enhance
        # reads them (decoder, size rules, the faces file's checks and size
        # limit).
        for side, what in ((f"{stem}.mask.png", "portrait mask"), (f"{stem}.skin.png", "skin mask"),
                           (f"{stem}.faces.json", "faces file")):
            path = inside(self.path, side)
            if os.path.lexists(path):
                regular(path, what)
        try:
            rgb, p, s, text = vimora._vimora.read_capture_files(str(photo))
        except ValueError as e:
            fault = str(e).replace(str(self.path) + os.sep, "")
            raise PhotoError(f"capture {photo.name} cannot be read: {fault}") from None
        f = json.loads(text)
        return Capture(rgb, p, s, f, "files")


def encode(a: np.ndarray, fmt: str = "JPEG") -> bytes:
    buf = io.BytesIO()
    im = Image.fromarray(a)
    if fmt == "JPEG":
        im.save(buf, "JPEG", quality=92)
    else:
        im.save(buf, "PNG", compress_level=1)
    return buf.getvalue()


def thumbnail(a: np.ndarray, side: int = THUMB_SIDE) -> np.ndarray:
    """a (RGB or one channel) with its long side at most side pixels."""
    h, w = a.shape[:2]
    s = side / max(w, h)
    if s >= 1:
        return a
    size = (max(1, round(w * s)), max(1, round(h * s)))
    return np.asarray(Image.fromarray(a).resize(size, Image.BILINEAR))

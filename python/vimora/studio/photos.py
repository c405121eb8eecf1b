"""The photos of the folder: which files are photos, reading one with its
masks and faces (or automatic ones), the preview size, and paths that stay
inside a folder."""

from __future__ import annotations

import io
import json
import os
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Tuple

import numpy as np
from PIL import Image

import vimora

PHOTO_SUFFIXES = (".jpg", ".jpeg", ".png")
MAX_PHOTO_BYTES = 64 << 20
PREVIEW_SIDE = 1600
THUMB_SIDE = 320  # the grid's cells: the after image of the preview, made this small
Image.MAX_IMAGE_PIXELS = 64_000_000


class PhotoError(ValueError):
    """A photo, masks or faces file that cannot be used, in words."""


def inside(folder: Path, name: str) -> Path:
    """folder/name when name is one plain file name and the file it names,
    symbolic links followed, lies inside folder; PhotoError otherwise."""
    if not name or "/" in name or "\\" in name or name in (".", "..") or "\0" in name:
        raise PhotoError(f"{name!r} is not a file name of the folder")
    root = folder.resolve()
    path = (root / name).resolve()
    if path.parent != root:
        raise PhotoError(f"{name!r} leads out of the folder")
    return path


def list_photos(folder: Path) -> List[str]:
    """The photos of the folder: NAME.jpg/.jpeg/.png whose NAME has no dot
    (NAME.mask.png, NAME.overlay.png ... are its companions), inside it."""
    names = []
    for entry in sorted(folder.iterdir()):
        stem, suffix = os.path.splitext(entry.name)
        if suffix.lower() in PHOTO_SUFFIXES and "." not in stem and not stem.startswith("."):
            try:
                if inside(folder, entry.name).is_file():
                    names.append(entry.name)
            except PhotoError:
                pass  # a link out of the folder is not offered
    return names


def _read_image(path: Path, mode: str, what: str) -> np.ndarray:
    try:
        if path.stat().st_size > MAX_PHOTO_BYTES:
            raise PhotoError(f"{what} {path.name} is larger than {MAX_PHOTO_BYTES >> 20} MB")
        with Image.open(path) as im:
            im.load()
            return np.ascontiguousarray(np.asarray(im.convert(mode)))
    except PhotoError:
        raise
    except (OSError, ValueError, Image.DecompressionBombError) as e:
        raise PhotoError(f"{what} {path.name} cannot be read: {e}") from None


@dataclass
class Capture:
    """A photo ready for the library: RGB, masks of its size, faces."""
    rgb: np.ndarray
    portrait: np.ndarray
    skin: np.ndarray
    faces: Dict[str, Any]
    masks_from: str  # "files" or "auto"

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


class Folder:
    """The photo folder with its captures read once (full size and preview)."""

    def __init__(self, path: Path):
        self.path = Path(path).resolve()
        if not self.path.is_dir():
            raise FileNotFoundError(f"{path}: not a directory")
        self._cache: Dict[Tuple[str, bool, bool, float], Capture] = {}
        self._lock = threading.Lock()

    def capture(self, name: str, auto: bool = False, preview: bool = True) -> Capture:
        photo = inside(self.path, name)
        if name not in list_photos(self.path):
            raise PhotoError(f"{name!r} is not a photo of the folder")
        key = (name, auto, preview, photo.stat().st_mtime)
        with self._lock:
            if key in self._cache:
                return self._cache[key]
        c = self._read(photo, auto)
        if preview:
            c = c.scaled(PREVIEW_SIDE)
        with self._lock:
            if len(self._cache) > 32:
                self._cache.clear()
            self._cache[key] = c
        return c

    def _read(self, photo: Path, auto: bool) -> Capture:
        stem = photo.name.rsplit(".", 1)[0]
        mask, skin, faces = (self.path / f"{stem}.mask.png", self.path / f"{stem}.skin.png",
                             self.path / f"{stem}.faces.json")
        if auto or not mask.exists():
            if not auto:
                raise PhotoError(f"{photo.name} has no masks beside it ({mask.name}): switch on automatic masks")
            rgb = _read_image(photo, "RGB", "photo")
            p, s, f = vimora.auto_masks(rgb)
            return Capture(rgb, p, s, f, "auto")
        # The sidecars must lie inside the folder too; then they are read as
        # vimora-enhance reads them (decoder, size rules, the faces file's
        # checks and size limit).
        for side in (mask, skin, faces):
            inside(self.path, side.name)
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

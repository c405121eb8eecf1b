"""The Enhancer, its results and its errors."""

from __future__ import annotations

import json
import os
import threading
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _paths
from . import _vimora

REGIONS = ("foreground", "background", "skin")
VENDORS = ("ARM", "QUALCOMM")

# Faces as an array: one row per face, box (left, top, right, bottom), the six
# landmarks as x, y pairs, then yaw, pitch, roll.
FACE_COLUMNS = 4 + 12 + 3

Faces = Union[np.ndarray, Mapping[str, Any], Sequence[Mapping[str, Any]]]

_prepared = False
_prepare_lock = threading.Lock()


def _prepare_process() -> None:
    """The library's process settings (plain tuning file, timing lines, the
    default vendor), made once, when the first Enhancer is: importing the
    package sets nothing but OPENCL_LAYERS."""
    global _prepared
    with _prepare_lock:
        if not _prepared:
            _vimora.prepare_process("ARM")
            _prepared = True


class VimoraError(RuntimeError):
    """A capture the library could not run (not a refusal)."""

    def __init__(self, reason: str, report: Dict[str, Any]):
        super().__init__(reason)
        self.reason = reason
        self.report = report


class CaptureRefused(VimoraError):
    """The library refused the capture (no face, faces too small, masks too
    sparse, negligible strengths ...). ``face_check`` and ``mask_check`` are
    TestInfos.faceCheckRet and .maskCheckRet, ``init_ret`` VimoraInit's
    result, ``library_errors`` the library's error lines."""

    def __init__(self, reason: str, report: Dict[str, Any], face_check: int, mask_check: int, init_ret: int,
                 library_errors: List[str]):
        message = reason
        if library_errors:
            message += " (library: " + "; ".join(library_errors) + ")"
        super().__init__(message, report)
        self.reason = reason
        self.face_check = face_check
        self.mask_check = mask_check
        self.init_ret = init_ret
        self.library_errors = library_errors


class Tables:
    """The capture's three merged tables, each a float32 array of shape
    (3, 33, 33, 33): output channel, then blue, green, red vertex (red
    fastest), with its vertex positions (3, 33) on each input axis."""

    def __init__(self, regions: Sequence[Tuple[np.ndarray, np.ndarray]]):
        self.luts: Dict[str, np.ndarray] = {n: lut for n, (lut, _) in zip(REGIONS, regions)}
        self.positions: Dict[str, np.ndarray] = {n: pos for n, (_, pos) in zip(REGIONS, regions)}

    def cube_text(self, region: str, size: int = 33, title: str = "") -> str:
        """The .cube text of one region, sampled on a uniform size^3 grid."""
        if region not in self.luts:
            raise ValueError(f"region must be one of {', '.join(REGIONS)}, not {region!r}")
        if not 2 <= size <= 256:
            raise ValueError(f"size must lie in 2..256, not {size}")
        return _vimora.cube_text(self.luts[region].reshape(-1), self.positions[region].reshape(-1), size,
                                 title or region)

    def write_cube(self, directory: Union[str, os.PathLike], title: str = "") -> List[Path]:
        """Writes foreground.cube, background.cube and skin.cube into
        directory (which must exist), each written whole under a temporary
        name and renamed into place, as vimora-enhance --export-cube does.
        Returns the paths."""
        d = Path(directory)
        if not d.is_dir():
            raise FileNotFoundError(f"{d}: not a directory")
        paths = []
        for region in REGIONS:
            path = d / f"{region}.cube"
            _vimora.write_file_atomic(str(path), self.cube_text(region, title=(title + " " + region).strip()))
            paths.append(path)
        return paths


class Result:
    """An enhanced capture: ``image`` (uint8 H x W x 3, RGB), ``report`` (the
    fields of vimora-enhance --report), ``tables`` (Tables, or None when
    the Enhancer was made without tables) and ``blurred_masks`` (the
    library's blurred portrait and skin masks, uint8 H x W each, with
    tables; None without)."""

    def __init__(self, image: np.ndarray, report: Dict[str, Any], tables: Optional[Tables],
                 blurred_masks: Optional[Tuple[np.ndarray, np.ndarray]] = None):
        self.image = image
        self.report = report
        self.tables = tables
        self.blurred_masks = blurred_masks

    def write_cube(self, directory: Union[str, os.PathLike], title: str = "") -> List[Path]:
        """Tables.write_cube of this capture."""
        if self.tables is None:
            raise ValueError("this capture has no tables: make the Enhancer with tables=True")
        return self.tables.write_cube(directory, title)


def data_dir() -> Path:
    """The data bundle installed with the package."""
    return _paths.DATA_DIR


def _check_data_dir(path: Path) -> None:
    if not path.is_dir():
        raise FileNotFoundError(f"{path}: the data folder does not exist")
    for name in ("VimoraCfg.xml", "VimoraClKernel.bin", "Vimora.bin", "lutf.raw", "lutb.raw"):
        if not (path / name).is_file():
            raise FileNotFoundError(f"{path}: not a data folder (no {name})")


def _check_photo(rgb: Any, what: str = "rgb") -> Tuple[int, int]:
    if not isinstance(rgb, np.ndarray):
        raise TypeError(f"{what} must be a numpy array, not {type(rgb).__name__}")
    if rgb.dtype != np.uint8:
        raise TypeError(f"{what} must be uint8, not {rgb.dtype}")
    if rgb.ndim != 3 or rgb.shape[2] != 3:
        raise ValueError(f"{what} must be H x W x 3 (RGB), not of shape {rgb.shape}")
    if not rgb.flags.c_contiguous:
        raise ValueError(f"{what} must be C-contiguous (numpy.ascontiguousarray gives such a copy)")
    h, w = int(rgb.shape[0]), int(rgb.shape[1])
    problem = _vimora.image_size_problem(w, h)
    if problem:
        raise ValueError(f"{what}: {problem}")
    return w, h


def _check_mask(mask: Any, what: str, photo: Tuple[int, int]) -> None:
    if not isinstance(mask, np.ndarray):
        raise TypeError(f"{what} must be a numpy array, not {type(mask).__name__}")
    if mask.dtype != np.uint8:
        raise TypeError(f"{what} must be uint8, not {mask.dtype}")
    if mask.ndim != 2:
        raise ValueError(f"{what} must be H x W, not of shape {mask.shape}")
    if not mask.flags.c_contiguous:
        raise ValueError(f"{what} must be C-contiguous (numpy.ascontiguousarray gives such a copy)")
    h, w = int(mask.shape[0]), int(mask.shape[1])
    if not _vimora.mask_fits_photo(w, h, photo[0], photo[1]):
        raise ValueError(f"{what} of {w} x {h} does not match the photo ({photo[0]} x {photo[1]})")


def _faces_text(faces: Faces) -> str:
    """Faces as the faces-file text, from an array or the file's structure."""
    if isinstance(faces, np.ndarray):
        a = faces
        if a.ndim == 1 and a.size == 0:
            a = a.reshape(0, FACE_COLUMNS)
        if a.ndim != 2 or a.shape[1] != FACE_COLUMNS:
            raise ValueError(f"faces must be N x {FACE_COLUMNS} (box, six landmarks as x y, yaw pitch roll), "
                             f"not of shape {a.shape}")
        if not np.issubdtype(a.dtype, np.number) or np.issubdtype(a.dtype, np.complexfloating):
            raise TypeError(f"faces must hold real numbers, not {a.dtype}")
        a = a.astype(np.float64)
        if not np.isfinite(a).all():
            raise ValueError("faces hold a value that is not finite (NaN or infinity)")
        faces = {"faces": [{"box": row[:4].tolist(),
                            "landmarks": row[4:16].reshape(6, 2).tolist(),
                            "extra": row[16:19].tolist()} for row in a]}
    elif isinstance(faces, (list, tuple)):
        faces = {"faces": list(faces)}
    elif not isinstance(faces, Mapping):
        raise TypeError(f"faces must be a numpy array or the faces-file structure, not {type(faces).__name__}")
    try:
        # NaN and infinity are not JSON: refused here rather than parsed.
        return json.dumps(faces, allow_nan=False)
    except ValueError:
        raise ValueError("faces hold a value that is not finite (NaN or infinity)") from None
    except TypeError as e:
        raise TypeError(f"faces: {e}") from None


def _check_int(name: str, value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not -2**31 <= int(value) < 2**31:
        raise ValueError(f"{name} of {value} is beyond a 32-bit int")
    return int(value)


class Enhancer:
    """Runs captures through the library in this process.

    data_dir: the data bundle (default: the one installed with the package);
    vendor: the phone GPU the OpenCL layer answers as ("ARM" or "QUALCOMM");
    lux, dr, angle, nv21: the scene values and layout used when a call does
    not give its own; tables: whether captures return their three merged
    tables and the blurred masks, as the library hands them over.

    Each capture opens and closes its own library handle, so threads may run
    captures side by side, with tables or without (of one vendor; one of
    another vendor waits for the running ones). Use as a context manager or
    call close().
    """

    def __init__(self, data_dir: Union[str, os.PathLike, None] = None, *, vendor: str = "ARM", lux: int = 200,
                 dr: int = 0, angle: int = 0, nv21: bool = False, tables: bool = False):
        if vendor not in VENDORS:
            raise ValueError(f"vendor must be one of {', '.join(VENDORS)}, not {vendor!r}")
        self.data_dir = Path(data_dir) if data_dir is not None else _paths.DATA_DIR
        _check_data_dir(self.data_dir)
        self.vendor = vendor
        self.lux = _check_int("lux", lux)
        self.dr = _check_int("dr", dr)
        self.angle = _check_int("angle", angle)
        self.nv21 = bool(nv21)
        self.tables = bool(tables)
        self._closed = False
        self._running = 0
        self._idle = threading.Condition()
        _prepare_process()

    def __enter__(self) -> "Enhancer":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Takes no more captures and waits for the ones other threads are
        running with this Enhancer: when close() returns, every library
        handle and buffer they held is released (each capture releases its
        own). Closing again does nothing."""
        with self._idle:
            self._closed = True
            self._idle.wait_for(lambda: self._running == 0)

    def enhance(self, rgb: np.ndarray, portrait_mask: np.ndarray, skin_mask: np.ndarray, faces: Faces, *,
                lux: Optional[int] = None, dr: Optional[int] = None, angle: Optional[int] = None,
                nv21: Optional[bool] = None, name: str = "") -> Result:
        """Enhances one capture.

        rgb: uint8 H x W x 3 (RGB), C-contiguous, any size up to the
        enhancer's limits (odd sizes reach the library widened by their last
        column and row, and come back cropped); portrait_mask, skin_mask:
        uint8, the photo's size or smaller with its aspect ratio; faces: an
        N x 19 array (box, six landmarks as x y, yaw pitch roll) or the
        faces-file structure ({"faces": [{"box": ..., "landmarks": ...,
        "extra": ...}]}); name: the photo's name in the report.

        Raises CaptureRefused when the library refuses the capture,
        VimoraError when it cannot run it, TypeError/ValueError for
        arguments it cannot take (before the library runs).
        """
        with self._idle:
            if self._closed:
                raise ValueError("the Enhancer is closed")
            self._running += 1
        try:
            return self._enhance(rgb, portrait_mask, skin_mask, faces, lux, dr, angle, nv21, name)
        finally:
            with self._idle:
                self._running -= 1
                self._idle.notify_all()

    def _enhance(self, rgb: np.ndarray, portrait_mask: np.ndarray, skin_mask: np.ndarray, faces: Faces,
                 lux: Optional[int], dr: Optional[int], angle: Optional[int], nv21: Optional[bool],
                 name: str) -> Result:
        photo = _check_photo(rgb)
        _check_mask(portrait_mask, "portrait_mask", photo)
        _check_mask(skin_mask, "skin_mask", photo)
        if portrait_mask.shape != skin_mask.shape:
            raise ValueError(f"skin_mask of shape {skin_mask.shape} differs from portrait_mask {portrait_mask.shape}")
        text = _faces_text(faces)
        out = np.empty_like(rgb)
        d = _vimora.capture(str(self.data_dir), self.vendor, rgb, portrait_mask, skin_mask, text,
                            _check_int("lux", self.lux if lux is None else lux),
                            _check_int("dr", self.dr if dr is None else dr),
                            _check_int("angle", self.angle if angle is None else angle),
                            self.nv21 if nv21 is None else bool(nv21), self.tables, str(name), out)
        report = d["report"]
        if d["outcome"] == "refused":
            raise CaptureRefused(d["reason"], report, d["face_check"], d["mask_check"], d["init_ret"],
                                 list(d["errors"]))
        if d["outcome"] != "enhanced":
            raise VimoraError(d["reason"], report)
        tables = Tables(d["tables"]) if d["tables"] is not None else None
        if self.tables and tables is None:
            raise VimoraError("the library handed over no tables for this capture", report)
        blurred = tuple(d["blurred_masks"]) if d["blurred_masks"] is not None else None
        return Result(out, report, tables, blurred)


def auto_masks(rgb: np.ndarray, data_dir: Union[str, os.PathLike, None] = None
               ) -> Tuple[np.ndarray, np.ndarray, Dict[str, Any]]:
    """The portrait mask, the skin mask (uint8 0/255, the photo's size) and
    the faces (the faces-file structure) of an RGB photo, found by the same
    models as vimora-enhance --auto."""
    _check_photo(rgb)
    d = Path(data_dir) if data_dir is not None else _paths.DATA_DIR
    portrait, skin, faces_text, _ = _vimora.auto_masks(rgb, str(d))
    return portrait, skin, json.loads(faces_text)

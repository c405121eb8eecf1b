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

# The capture settings' defaults: the one record (RunSettings) that the tool,
# both batches and the package share. lux None: the scene chooses it.
DEFAULTS: Dict[str, Any] = _vimora.capture_defaults()
SCENES = ("day", "night", "auto")
MASK_SOURCES = {True: "beside", False: "files", "always": "found"}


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
    result, ``library_errors`` the library's error lines. The message is the
    reason alone: what was found and the limit it missed ("faces too small:
    largest face 142 px; the tuning's minFaceSize is 160 px")."""

    def __init__(self, reason: str, report: Dict[str, Any], face_check: int, mask_check: int, init_ret: int,
                 library_errors: List[str]):
        super().__init__(reason, report)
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


def _text(value: Any) -> str:
    """str(value) as UTF-8 can carry it: a lone surrogate (a file name's
    undecodable byte, as os.fsdecode gives it) becomes its escape."""
    return str(value).encode("utf-8", "backslashreplace").decode("utf-8")


def _check_scene(value: Any) -> str:
    if value not in SCENES:
        raise ValueError(f"scene must be one of {', '.join(SCENES)}, not {value!r}")
    return str(value)


def _check_strength(value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"strength must be a number, not {type(value).__name__}")
    v = float(value)
    if not _vimora.min_strength <= v <= _vimora.max_strength:  # NaN fails here too
        raise ValueError(f"strength must lie in {_vimora.min_strength:g} to {_vimora.max_strength:g}, not {value}")
    return v


def _check_lux(value: Any) -> int:
    return _vimora.lux_from_scene if value is None else _check_int("lux", value)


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
    scene: "day", "night" (the look that brightens under-exposed photos) or
    "auto" (from the photo's EXIF exposure where enhance_file reads one, else
    from its brightness); strength: 0 to 2, the tuning file's six region
    strengths scaled together (1 as tuned; 0 returns the photo unchanged);
    lux: a lux index handed to the library as it is, instead of the scene's
    (None: from the scene); dr, angle, nv21: the scene's dynamic range, the
    phone angle and the layout. Each is used when a call does not give its
    own; the defaults are those of vimora-enhance. tables: whether captures
    return their three merged tables and the blurred masks, as the library
    hands them over.

    Each capture opens and closes its own library handle, so threads may run
    captures side by side, with tables or without (of one vendor; one of
    another vendor waits for the running ones). Use as a context manager or
    call close().
    """

    def __init__(self, data_dir: Union[str, os.PathLike, None] = None, *, vendor: str = "ARM",
                 scene: str = DEFAULTS["scene"], strength: float = DEFAULTS["strength"],
                 lux: Optional[int] = DEFAULTS["lux"], dr: int = DEFAULTS["dr"], angle: int = DEFAULTS["angle"],
                 nv21: bool = DEFAULTS["nv21"], tables: bool = False):
        if vendor not in VENDORS:
            raise ValueError(f"vendor must be one of {', '.join(VENDORS)}, not {vendor!r}")
        self.data_dir = Path(data_dir) if data_dir is not None else _paths.DATA_DIR
        _check_data_dir(self.data_dir)
        self.vendor = vendor
        self.scene = _check_scene(scene)
        self.strength = _check_strength(strength)
        self.lux = None if lux is None else _check_int("lux", lux)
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
                scene: Optional[str] = None, strength: Optional[float] = None, lux: Optional[int] = None,
                dr: Optional[int] = None, angle: Optional[int] = None, nv21: Optional[bool] = None,
                name: str = "") -> Result:
        """Enhances one capture.

        rgb: uint8 H x W x 3 (RGB), C-contiguous, any size up to the
        enhancer's limits (odd sizes reach the library widened by their last
        column and row, and come back cropped); portrait_mask, skin_mask:
        uint8, the photo's size or smaller with its aspect ratio; faces: an
        N x 19 array (box, six landmarks as x y, yaw pitch roll) or the
        faces-file structure ({"faces": [{"box": ..., "landmarks": ...,
        "extra": ...}]}); name: the photo's name in the report; scene,
        strength, lux, dr, angle, nv21: this call's, instead of the
        Enhancer's.

        Raises CaptureRefused when the library refuses the capture,
        VimoraError when it cannot run it, TypeError/ValueError for
        arguments it cannot take (before the library runs).
        """
        photo = _check_photo(rgb)
        _check_mask(portrait_mask, "portrait_mask", photo)
        _check_mask(skin_mask, "skin_mask", photo)
        if portrait_mask.shape != skin_mask.shape:
            raise ValueError(f"skin_mask of shape {skin_mask.shape} differs from portrait_mask {portrait_mask.shape}")
        text = _faces_text(faces)
        return self._capture(rgb, portrait_mask, skin_mask, text, "arrays", None, scene=scene, strength=strength,
                             lux=lux, dr=dr, angle=angle, nv21=nv21, name=name)

    def enhance_file(self, photo: Union[str, os.PathLike], *, auto: Union[bool, str] = True,
                     save_masks: Union[str, os.PathLike, None] = None, scene: Optional[str] = None,
                     strength: Optional[float] = None, lux: Optional[int] = None, dr: Optional[int] = None,
                     angle: Optional[int] = None, nv21: Optional[bool] = None) -> Result:
        """Enhances a photo file (JPEG or PNG) as vimora-enhance does: its
        masks and faces from NAME.mask.png, NAME.skin.png and NAME.faces.json
        beside it where they lie there, else found in the photo (auto=True);
        auto=False takes files only and raises ValueError for a photo
        without them; auto="always" finds them even where files lie there.
        save_masks: a folder for the found masks (NAME.mask.png, .skin.png,
        .faces.json, .overlay.png). The report's "masks" says which masks the
        capture used. Other arguments as for enhance()."""
        if self._closed:
            raise ValueError("the Enhancer is closed")
        if auto not in MASK_SOURCES:
            raise ValueError(f"auto must be True, False or 'always', not {auto!r}")
        path = str(photo)
        c = _vimora.read_capture(path, MASK_SOURCES[auto], str(self.data_dir))
        rgb, portrait, skin, text = c["rgb"], c["portrait"], c["skin"], c["faces_text"]
        masks_from, exposure = c["masks_from"], c["exposure"]
        if save_masks is not None and masks_from != "files":
            d = Path(save_masks)
            d.mkdir(parents=True, exist_ok=True)
            _vimora.save_found_masks(str(d / Path(path).stem), rgb, portrait, skin, text)
        return self._capture(rgb, portrait, skin, text, masks_from, exposure, scene=scene, strength=strength,
                             lux=lux, dr=dr, angle=angle, nv21=nv21, name=path)

    def _capture(self, rgb: np.ndarray, portrait_mask: np.ndarray, skin_mask: np.ndarray, text: str, masks_from: str,
                 exposure: Optional[Tuple[float, float, float]], **settings: Any) -> Result:
        # Every capture (arrays, files, batch photos) counts as running, so
        # that close() waits for it and a closed Enhancer takes no more.
        with self._idle:
            if self._closed:
                raise ValueError("the Enhancer is closed")
            self._running += 1
        try:
            return self._capture_now(rgb, portrait_mask, skin_mask, text, masks_from, exposure, **settings)
        finally:
            with self._idle:
                self._running -= 1
                self._idle.notify_all()

    def _capture_now(self, rgb: np.ndarray, portrait_mask: np.ndarray, skin_mask: np.ndarray, text: str,
                     masks_from: str, exposure: Optional[Tuple[float, float, float]], *, scene: Optional[str],
                     strength: Optional[float], lux: Optional[int], dr: Optional[int], angle: Optional[int],
                     nv21: Optional[bool], name: str) -> Result:
        out = np.empty_like(rgb)
        s = _check_strength(self.strength if strength is None else strength)
        d = _vimora.capture(str(self.data_dir), self.vendor, rgb, portrait_mask, skin_mask, text,
                            _check_lux(self.lux if lux is None else lux),
                            _check_scene(self.scene if scene is None else scene), s,
                            _check_int("dr", self.dr if dr is None else dr),
                            _check_int("angle", self.angle if angle is None else angle),
                            self.nv21 if nv21 is None else bool(nv21), self.tables, _text(name), masks_from, exposure,
                            out)
        report = d["report"]
        if d["outcome"] == "refused":
            raise CaptureRefused(d["reason"], report, d["face_check"], d["mask_check"], d["init_ret"],
                                 list(d["errors"]))
        if d["outcome"] != "enhanced":
            raise VimoraError(d["reason"], report)
        tables = Tables(d["tables"]) if d["tables"] is not None else None
        if self.tables and tables is None and s != 0:  # at strength 0 the library does not run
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
    if not d.is_dir():
        raise FileNotFoundError(f"{d}: the data folder does not exist")
    portrait, skin, faces_text, _ = _vimora.auto_masks(rgb, str(d))
    return portrait, skin, json.loads(faces_text)


def read_photo(path: Union[str, os.PathLike]) -> np.ndarray:
    """An RGB photo file (JPEG or PNG) as viewers show it, as the desk tools
    read it: uint8 H x W x 3, turned upright by its EXIF orientation; grey,
    16-bit and palette photos widened to 8-bit RGB, an alpha channel dropped.
    Raises ValueError for a file that is not regular (a FIFO, a device, a
    directory), cannot be decoded, is damaged (the decoder's words) or is
    beyond the enhancer's size limits."""
    rgb, _, _, _ = _vimora.read_photo(os.fspath(path))
    return rgb


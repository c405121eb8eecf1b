"""The studio's web server (Starlette on uvicorn): the page, the photos and
masks, re-renders through the library and exports. Reading photos,
captures and exports run on the workers' threads, never on the event loop."""

from __future__ import annotations

import base64
import json
import math
import os
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Dict, Optional

import numpy as np
from starlette.applications import Starlette
from starlette.requests import Request
from starlette.responses import FileResponse, JSONResponse, PlainTextResponse, Response
from starlette.routing import Route

import vimora

from . import tuning
from .bundle import CFG_NAME, Bundles
from .compare import DEFAULT_ID, CompareTunings, check_text
from .guard import BodyLimit, HostCheck, PageOnly, RequestError, parse_json
from .photos import NAME_MAX, BadName, Folder, PhotoError, encode, inside, regular, scan_photos, thumbnail
from .workers import Busy, Workers

STATIC = Path(__file__).resolve().parent / "static"
STATIC_FILES = {"studio.js": "text/javascript", "studio.css": "text/css"}
# The page loads nothing from elsewhere, is framed by no other page and
# sends its address (with the token) to no one.
PAGE_HEADERS = {"Content-Security-Policy": "default-src 'self'; img-src 'self' data: blob:; style-src 'self' "
                                           "'unsafe-inline'; frame-ancestors 'none'",
                "Referrer-Policy": "no-referrer", "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store"}
REGIONS = ("foreground", "background", "skin")
ANGLES = (0, 90, 180, 270)


class Settings:
    def __init__(self, photo_dir: Path, export_dir: Path, tuning_file: Optional[Path], key_file: Optional[Path],
                 sealer: Optional[str], allowed_hosts: tuple, compare_file: Optional[Path] = None,
                 token: str = "", workers: Optional[Workers] = None):
        self.folder = Folder(photo_dir)
        self.token = token
        self.workers = workers or Workers()
        # Exports are made as the user's other files are: read once here,
        # since asking for the umask sets it.
        umask = os.umask(0o077)
        os.umask(umask)
        self.file_mode = 0o666 & ~umask
        self.export_dir = Path(export_dir).resolve()
        shipped = vimora.data_dir() / CFG_NAME
        self.shipped_text = shipped.read_text()
        self.tuning_text = Path(tuning_file).read_text() if tuning_file else self.shipped_text
        self.tuning_name = str(tuning_file) if tuning_file else "shipped"
        compare_text = check_text(Path(compare_file).read_bytes())[0] if compare_file else self.shipped_text
        self.compare = CompareTunings(compare_text, str(compare_file) if compare_file else "shipped")
        self.key_file = Path(key_file).resolve() if key_file else None
        self.sealer = sealer
        self.allowed_hosts = allowed_hosts
        self.bundles = Bundles(vimora.data_dir())
        self.export_lock = threading.Lock()


def _error(status: int, message: str, fields: Optional[Dict[str, str]] = None) -> JSONResponse:
    return JSONResponse({"error": message, "fields": fields or {}}, status_code=status)


async def _json(request: Request) -> Any:
    try:
        return parse_json(await request.body())
    except RequestError as e:
        raise PhotoError(str(e)) from None


def default_export_dir() -> Path:
    """Where exports go unless told: vimora-studio/export under the user's
    data folder ($XDG_DATA_HOME, else ~/.local/share), away from the photos."""
    base = os.environ.get("XDG_DATA_HOME", "")
    root = Path(base) if base and os.path.isabs(base) else Path.home() / ".local" / "share"
    return root / "vimora-studio" / "export"


def _scene(d: Any, errors: Dict[str, str]) -> Dict[str, Any]:
    d = d if isinstance(d, dict) else {}
    out: Dict[str, Any] = {}
    for name, lo, hi, default in (("lux", 0, 100000, 200), ("dr", 0, 100000, 0)):
        v = d.get(name, default)
        if isinstance(v, bool) or not isinstance(v, (int, float)) or (isinstance(v, float) and (
                not math.isfinite(v) or v != int(v))):
            errors[f"scene.{name}"] = "must be a whole number"
        elif not lo <= v <= hi:
            errors[f"scene.{name}"] = f"outside {lo} … {hi}"
        else:
            out[name] = int(v)
    angle = d.get("angle", 0)
    if angle not in ANGLES or isinstance(angle, bool):
        errors["scene.angle"] = "must be 0, 90, 180 or 270"
    else:
        out["angle"] = int(angle)
    out["nv21"] = bool(d.get("nv21", False))
    # The scene as the desk tools choose it, or the lux index as given
    # ("lux", what a request without a choice gets).
    choice = d.get("scene", "lux")
    if choice not in ("auto", "day", "night", "lux"):
        errors["scene.scene"] = "must be auto, day, night or lux"
    elif choice != "lux":
        out["scene"] = choice
        out.pop("lux", None)
    strength = d.get("strength", 1)
    if isinstance(strength, bool) or not isinstance(strength, (int, float)) or not math.isfinite(strength):
        errors["scene.strength"] = "must be a number"
    elif not 0 <= strength <= 2:
        errors["scene.strength"] = "outside 0 … 2"
    else:
        out["strength"] = float(strength)
    return out


def _histograms(before: np.ndarray, after: np.ndarray, portrait: np.ndarray, skin: np.ndarray) -> Dict[str, Any]:
    """Per region, the luma histogram (32 bins, shares) before and after."""
    def luma(a: np.ndarray) -> np.ndarray:
        return (0.299 * a[..., 0] + 0.587 * a[..., 1] + 0.114 * a[..., 2]).astype(np.uint8)
    yb, ya = luma(before), luma(after)
    p, s = portrait >= 128, skin >= 128
    regions = {"foreground": p & ~s, "background": ~p, "skin": s}
    out = {}
    for name, m in regions.items():
        n = int(m.sum())
        hb = np.bincount(yb[m] >> 3, minlength=32) / max(n, 1)
        ha = np.bincount(ya[m] >> 3, minlength=32) / max(n, 1)
        out[name] = {"before": [round(float(x), 5) for x in hb], "after": [round(float(x), 5) for x in ha],
                     "pixels": n}
    return out


def _request_capture(settings: Settings, body: Any):
    """The capture, scene and tuning text a render or export request asks
    for, or the errors to show next to the controls. A render may name a
    held comparison tuning ("compare": its id) instead of giving values."""
    if not isinstance(body, dict):
        raise PhotoError("the request must be an object")
    errors: Dict[str, str] = {}
    scene = _scene(body.get("scene"), errors)
    compare = body.get("compare")
    if compare is not None:
        if not isinstance(compare, str):
            raise PhotoError("compare must name a comparison tuning")
        text = settings.compare.text(compare)
    else:
        values, verrors = tuning.check_values(body.get("tuning"))
        errors.update(verrors)
    if errors:
        return None, None, None, errors
    if compare is None:
        text = tuning.write_values(settings.tuning_text, values)
    photo = body.get("photo")
    if not isinstance(photo, str):
        raise PhotoError("no photo chosen")
    cap = settings.folder.capture(photo, masks=_masks(body.get("masks", "auto")), preview=not body.get("full"))
    return cap, scene, text, {}


def _masks(v: Any) -> str:
    if v not in ("auto", "found", "files"):
        raise PhotoError("masks must be auto, found or files")
    return v


def _run(settings: Settings, cap, scene, text: str, name: str):
    with settings.bundles.folder(text) as data, vimora.Enhancer(data, tables=True) as e:
        return e.enhance(cap.rgb, cap.portrait, cap.skin, cap.faces, name=name, **scene)


def _refusal(e: vimora.VimoraError) -> Dict[str, Any]:
    d: Dict[str, Any] = {"reason": e.reason or "the library refused the capture"}
    if isinstance(e, vimora.CaptureRefused):
        d.update(face_check=e.face_check, mask_check=e.mask_check, init_ret=e.init_ret, errors=e.library_errors)
    else:
        d.update(errors=list(e.report.get("libraryErrors") or []))
    return d


def _body(d: Dict[str, Any], status: int = 200) -> Response:
    return Response(json.dumps(d).encode(), status_code=status, media_type="application/json")


def _render_job(settings: Settings, body: Any) -> Response:
    """A render request's answer, made on a worker: the photo read, the
    capture run and the images encoded."""
    t0 = time.perf_counter()
    try:
        cap, scene, text, errors = _request_capture(settings, body)
    except PhotoError as e:
        return _error(400, str(e))
    if errors:
        return _error(422, "values refused", errors)
    out: Dict[str, Any] = {"width": int(cap.rgb.shape[1]), "height": int(cap.rgb.shape[0]), "masks": cap.masks_from}
    t1 = time.perf_counter()
    try:
        r = _run(settings, cap, scene, text, body["photo"])
    except vimora.VimoraError as e:
        out.update(outcome="refused" if isinstance(e, vimora.CaptureRefused) else "failed", refusal=_refusal(e),
                   captureMs=(time.perf_counter() - t1) * 1000)
        return _body(out)
    t2 = time.perf_counter()
    out.update(outcome="enhanced", captureMs=(t2 - t1) * 1000, regions=r.report.get("regions"),
               scene=r.report.get("scene"))
    if body.get("thumb"):
        # A grid cell: the preview's after image made small.
        out["after"] = _data_url(encode(thumbnail(r.image)))
    else:
        out.update(after=_data_url(encode(r.image)),
                   histograms=_histograms(cap.rgb, r.image, cap.portrait, cap.skin))
    if body.get("blurred") and r.blurred_masks is not None:
        out["blurred"] = {name: _data_url(encode(m)) for name, m in zip(("portrait", "skin"), r.blurred_masks)}
    out["encodeMs"] = (time.perf_counter() - t2) * 1000
    out["serverMs"] = (time.perf_counter() - t0) * 1000
    return _body(out)


def _image_job(settings: Settings, q) -> Response:
    kind = q.get("kind", "before")
    if kind not in ("before", "portrait", "skin"):
        return _error(400, "kind must be before, portrait or skin")
    try:
        cap = settings.folder.capture(q.get("photo", ""), masks=_masks(q.get("masks", "auto")),
                                      preview=q.get("full") != "1")
    except PhotoError as e:
        return _error(400, str(e))
    if kind == "before":
        return Response(encode(cap.rgb), media_type="image/jpeg")
    return Response(encode(cap.portrait if kind == "portrait" else cap.skin, "PNG"), media_type="image/png")


def _export_job(settings: Settings, body: Any) -> Response:
    try:
        if isinstance(body, dict) and "compare" in body:
            raise PhotoError("export writes the page's values, not a comparison tuning")
        cap, scene, text, errors = _request_capture(settings, body)
        names = export_names(body["photo"])
    except PhotoError as e:
        return _error(400, str(e))
    if errors:
        return _error(422, "values refused: nothing exported", errors)
    try:
        written = _export(settings, cap, scene, text, body, names)
    except (OSError, subprocess.SubprocessError, ValueError) as e:
        return _error(500, f"export failed: {e}")
    return _body({"written": written, "text": text})


def make_app(settings: Settings) -> Starlette:
    pool = settings.workers

    async def off_loop(fn, *args) -> Response:
        try:
            return await pool.run(fn, settings, *args)
        except Busy as e:
            return _error(503, str(e))

    def page(request: Request) -> Response:
        return FileResponse(STATIC / "index.html", media_type="text/html", headers=PAGE_HEADERS)

    def static(request: Request) -> Response:
        name = request.path_params["name"]
        if name not in STATIC_FILES:
            return PlainTextResponse("not found", status_code=404)
        return FileResponse(STATIC / name, media_type=STATIC_FILES[name], headers=PAGE_HEADERS)

    def state(request: Request) -> Response:
        # A plain function: Starlette runs it on its own threads, apart
        # from the workers, so the listing answers while captures run.
        values, problems = tuning.read_values(settings.tuning_text)
        shipped, _ = tuning.read_values(settings.shipped_text)
        photos, skipped = scan_photos(settings.folder.path)
        return JSONResponse({"photos": photos, "skipped": skipped, "controls": tuning.controls(),
                             "tuning": values, "problems": problems, "shipped": shipped,
                             "tuningName": settings.tuning_name, "sealing": settings.key_file is not None,
                             "exportDir": str(settings.export_dir),
                             "compare": {"id": DEFAULT_ID, "name": settings.compare.name(DEFAULT_ID),
                                         "tuning": settings.compare.values(DEFAULT_ID)}})

    async def compare_upload(request: Request) -> Response:
        # {"name": the file's name, "data": its bytes in base64}
        try:
            body = await _json(request)
            if not isinstance(body, dict) or not isinstance(body.get("data"), str):
                raise PhotoError("the upload must be {name, data: the file in base64}")
            try:
                data = base64.b64decode(body["data"], validate=True)
            except ValueError:
                raise PhotoError("the upload's data is not base64") from None
            name = body.get("name") if isinstance(body.get("name"), str) else ""
            ident, values = settings.compare.add(data, name)
        except PhotoError as e:
            return _error(400, str(e))
        return JSONResponse({"id": ident, "name": settings.compare.name(ident), "tuning": values})

    def exported(request: Request) -> Response:
        # Only regular files of the export folder itself, no link out of it.
        name = request.path_params["name"]
        try:
            path = inside(settings.export_dir, name)
            if name.startswith("."):
                raise PhotoError(f"{name!r} is not an exported file")
            regular(path, "exported file")
        except BadName as e:
            return _error(400, str(e))
        except PhotoError as e:
            return _error(404, str(e))
        return FileResponse(path, filename=name, content_disposition_type="attachment")

    async def image(request: Request) -> Response:
        return await off_loop(_image_job, request.query_params)

    async def render(request: Request) -> Response:
        try:
            body = await _json(request)
        except PhotoError as e:
            return _error(400, str(e))
        return await off_loop(_render_job, body)

    async def export(request: Request) -> Response:
        try:
            body = await _json(request)
        except PhotoError as e:
            return _error(400, str(e))
        return await off_loop(_export_job, body)

    app = Starlette(routes=[
        Route("/", page), Route("/static/{name}", static), Route("/api/state", state), Route("/api/image", image),
        Route("/api/render", render, methods=["POST"]), Route("/api/export", export, methods=["POST"]),
        Route("/api/compare", compare_upload, methods=["POST"]), Route("/exported/{name}", exported),
    ])
    return HostCheck(PageOnly(BodyLimit(app), settings.token), settings.allowed_hosts)


def _data_url(jpeg: bytes) -> str:
    return "data:image/jpeg;base64," + base64.b64encode(jpeg).decode()


EXPORT_PARTS = tuple(f".{r}.cube" for r in REGIONS) + (".before.png", ".after.png")


def export_names(photo: Any) -> Dict[str, str]:
    """The exported files of a photo, by part: the photo's whole name
    (extension kept) and the part, so same.jpg and same.png never share
    one: same.jpg.after.png, same.png.after.png."""
    if not isinstance(photo, str):
        raise PhotoError("no photo chosen")
    names = {part: photo + part for part in EXPORT_PARTS}
    longest = max(len(os.fsencode(n)) for n in names.values())
    if longest > NAME_MAX:
        raise BadName(f"the photo's exported files would have names of {longest} bytes; the limit is {NAME_MAX}")
    return names


def _write(settings: Settings, name: str, data: bytes) -> str:
    """Writes data as export_dir/name, whole under a temporary name and then
    renamed, so no symbolic link in the folder is followed; the file gets
    the mode the user's umask gives."""
    d = settings.export_dir
    target = inside(d, name)
    fd, tmp = tempfile.mkstemp(dir=d, prefix=".studio-")
    try:
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), settings.file_mode)
            f.write(data)
        os.replace(tmp, d / name)
    except BaseException:
        os.unlink(tmp)
        raise
    return str(target)


def _export(settings: Settings, cap, scene, text: str, body: Dict[str, Any], names: Dict[str, str]) -> list:
    d = settings.export_dir
    d.mkdir(parents=True, exist_ok=True)
    photo = body["photo"]
    with settings.export_lock:
        written = [_write(settings, CFG_NAME, text.encode())]
        if body.get("sealed"):
            if settings.key_file is None or not settings.sealer:
                raise ValueError("no key file given (--key)")
            with tempfile.TemporaryDirectory() as tmp:
                out = Path(tmp) / "sealed"
                subprocess.run([settings.sealer, "seal", str(settings.key_file), str(d / CFG_NAME), str(out)],
                               check=True, capture_output=True, timeout=30)
                written.append(_write(settings, CFG_NAME + ".enc", out.read_bytes()))
        try:
            r = _run(settings, cap, scene, text, photo)
        except vimora.VimoraError:
            return written  # a refused capture has no tables or after image
        for region in REGIONS:
            cube = r.tables.cube_text(region, title=f"{photo} {region}")
            written.append(_write(settings, names[f".{region}.cube"], cube.encode()))
        written.append(_write(settings, names[".before.png"], encode(cap.rgb, "PNG")))
        written.append(_write(settings, names[".after.png"], encode(r.image, "PNG")))
    return written

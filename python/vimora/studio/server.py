"""The studio's web server (Starlette on uvicorn): the page, the photos and
masks, re-renders through the library and exports."""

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
from .photos import Folder, PhotoError, encode, inside, list_photos, thumbnail

STATIC = Path(__file__).resolve().parent / "static"
STATIC_FILES = {"studio.js": "text/javascript", "studio.css": "text/css"}
MAX_BODY = 256 << 10
REGIONS = ("foreground", "background", "skin")
ANGLES = (0, 90, 180, 270)


class Settings:
    def __init__(self, photo_dir: Path, export_dir: Path, tuning_file: Optional[Path], key_file: Optional[Path],
                 sealer: Optional[str], allowed_hosts: tuple, compare_file: Optional[Path] = None):
        self.folder = Folder(photo_dir)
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
        return json.loads(await request.body())
    except (ValueError, UnicodeDecodeError):
        raise PhotoError("the request is not JSON") from None


def _scene(d: Any, errors: Dict[str, str]) -> Dict[str, Any]:
    d = d if isinstance(d, dict) else {}
    out: Dict[str, Any] = {}
    for name, lo, hi, default in (("lux", 0, 100000, 200), ("dr", 0, 100000, 0)):
        v = d.get(name, default)
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v) or v != int(v):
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
    cap = settings.folder.capture(photo, auto=bool(body.get("auto")), preview=not body.get("full"))
    return cap, scene, text, {}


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


def make_app(settings: Settings) -> Starlette:
    def page(request: Request) -> Response:
        return FileResponse(STATIC / "index.html", media_type="text/html")

    def static(request: Request) -> Response:
        name = request.path_params["name"]
        if name not in STATIC_FILES:
            return PlainTextResponse("not found", status_code=404)
        return FileResponse(STATIC / name, media_type=STATIC_FILES[name])

    def state(request: Request) -> Response:
        values, problems = tuning.read_values(settings.tuning_text)
        shipped, _ = tuning.read_values(settings.shipped_text)
        return JSONResponse({"photos": list_photos(settings.folder.path), "controls": tuning.controls(),
                             "tuning": values, "problems": problems, "shipped": shipped,
                             "tuningName": settings.tuning_name, "sealing": settings.key_file is not None,
                             "exportDir": str(settings.export_dir),
                             "compare": {"id": DEFAULT_ID, "name": settings.compare.name(DEFAULT_ID),
                                         "tuning": settings.compare.values(DEFAULT_ID)}})

    async def compare_upload(request: Request) -> Response:
        # The body is the file itself (size-limited as every request).
        try:
            data = await request.body()
            ident, values = settings.compare.add(data, request.query_params.get("name", ""))
        except PhotoError as e:
            return _error(400, str(e))
        return JSONResponse({"id": ident, "name": settings.compare.name(ident), "tuning": values})

    def exported(request: Request) -> Response:
        # Only regular files of the export folder itself, no link out of it.
        name = request.path_params["name"]
        try:
            path = inside(settings.export_dir, name)
        except PhotoError as e:
            return _error(404, str(e))
        if name.startswith(".") or not path.is_file():
            return _error(404, f"{name!r} is not an exported file")
        return FileResponse(path, filename=name, content_disposition_type="attachment")

    def image(request: Request) -> Response:
        q = request.query_params
        kind = q.get("kind", "before")
        if kind not in ("before", "portrait", "skin"):
            return _error(400, "kind must be before, portrait or skin")
        try:
            cap = settings.folder.capture(q.get("photo", ""), auto=q.get("auto") == "1", preview=q.get("full") != "1")
        except PhotoError as e:
            return _error(400, str(e))
        if kind == "before":
            return Response(encode(cap.rgb), media_type="image/jpeg")
        return Response(encode(cap.portrait if kind == "portrait" else cap.skin, "PNG"), media_type="image/png")

    async def render(request: Request) -> Response:
        t0 = time.perf_counter()
        try:
            body = await _json(request)
            cap, scene, text, errors = _request_capture(settings, body)
        except PhotoError as e:
            return _error(400, str(e))
        if errors:
            return _error(422, "values refused", errors)
        from starlette.concurrency import run_in_threadpool
        out: Dict[str, Any] = {"width": int(cap.rgb.shape[1]), "height": int(cap.rgb.shape[0]),
                               "masks": cap.masks_from}
        t1 = time.perf_counter()
        try:
            r = await run_in_threadpool(_run, settings, cap, scene, text, body["photo"])
        except vimora.VimoraError as e:
            out.update(outcome="refused" if isinstance(e, vimora.CaptureRefused) else "failed", refusal=_refusal(e),
                       captureMs=(time.perf_counter() - t1) * 1000)
            return JSONResponse(out)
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
        return JSONResponse(out)

    async def export(request: Request) -> Response:
        try:
            body = await _json(request)
            if isinstance(body, dict) and "compare" in body:
                raise PhotoError("export writes the page's values, not a comparison tuning")
            cap, scene, text, errors = _request_capture(settings, body)
        except PhotoError as e:
            return _error(400, str(e))
        if errors:
            return _error(422, "values refused: nothing exported", errors)
        from starlette.concurrency import run_in_threadpool
        try:
            written = await run_in_threadpool(_export, settings, cap, scene, text, body)
        except (OSError, subprocess.SubprocessError, ValueError) as e:
            return _error(500, f"export failed: {e}")
        return JSONResponse({"written": written, "text": text})

    app = Starlette(routes=[
        Route("/", page), Route("/static/{name}", static), Route("/api/state", state), Route("/api/image", image),
        Route("/api/render", render, methods=["POST"]), Route("/api/export", export, methods=["POST"]),
        Route("/api/compare", compare_upload, methods=["POST"]), Route("/exported/{name}", exported),
    ])
    return HostCheck(BodyLimit(app, MAX_BODY), settings.allowed_hosts)


def _data_url(jpeg: bytes) -> str:
    return "data:image/jpeg;base64," + base64.b64encode(jpeg).decode()


def _write(settings: Settings, name: str, data: bytes) -> str:
    """Writes data as export_dir/name, whole under a temporary name and then
    renamed, so no symbolic link in the folder is followed."""
    d = settings.export_dir
    target = inside(d, name)
    fd, tmp = tempfile.mkstemp(dir=d, prefix=".studio-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, d / name)
    except BaseException:
        os.unlink(tmp)
        raise
    return str(target)


def _export(settings: Settings, cap, scene, text: str, body: Dict[str, Any]) -> list:
    d = settings.export_dir
    d.mkdir(parents=True, exist_ok=True)
    stem = str(body["photo"]).rsplit(".", 1)[0]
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
            r = _run(settings, cap, scene, text, body["photo"])
        except vimora.VimoraError:
            return written  # a refused capture has no tables or after image
        for region in REGIONS:
            written.append(_write(settings, f"{stem}.{region}.cube", r.tables.cube_text(region, title=f"{stem} {region}").encode()))
        written.append(_write(settings, f"{stem}.before.png", encode(cap.rgb, "PNG")))
        written.append(_write(settings, f"{stem}.after.png", encode(r.image, "PNG")))
    return written


class BodyLimit:
    """Refuses request bodies above limit bytes (413), declared or sent."""

    def __init__(self, app, limit: int):
        self.app, self.limit = app, limit

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        length = dict(scope["headers"]).get(b"content-length")
        if length is not None and (not length.isdigit() or int(length) > self.limit):
            return await PlainTextResponse("request too large", status_code=413)(scope, receive, send)
        seen = 0

        async def limited():
            nonlocal seen
            message = await receive()
            seen += len(message.get("body", b""))
            if seen > self.limit:
                raise PhotoError("request too large")
            return message
        try:
            await self.app(scope, limited, send)
        except PhotoError:
            await PlainTextResponse("request too large", status_code=413)(scope, receive, send)


class HostCheck:
    """Answers only requests whose Host header names the server as the
    browser reached it (no DNS rebinding): one of allowed, with the port."""

    def __init__(self, app, allowed: tuple):
        self.app, self.allowed = app, {h.lower() for h in allowed}

    async def __call__(self, scope, receive, send):
        if scope["type"] in ("http", "websocket"):
            host = dict(scope["headers"]).get(b"host", b"").decode("latin-1").lower()
            if host not in self.allowed:
                return await PlainTextResponse("unknown host", status_code=421)(scope, receive, send)
        return await self.app(scope, receive, send)

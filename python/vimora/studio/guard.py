"""What the page's server takes from a request before a route sees it: the
Host it was reached by, its own page's origin and token, JSON bodies of a
bounded size sent in bounded time, and JSON of bounded depth and numbers."""

from __future__ import annotations

import asyncio
import hmac
import json
import sys
from typing import Any, Callable, Iterable, Optional
from urllib.parse import parse_qs

from starlette.responses import HTMLResponse, JSONResponse

MAX_BODY = 256 << 10
BODY_TIMEOUT = 10.0   # seconds from the first byte of a body to its last
MAX_DEPTH = 32        # nesting of arrays and objects in a JSON body
MAX_NUMBER_CHARS = 24  # characters of one number's text in a JSON body
TOKEN_HEADER = "x-vimora-token"
# Routes that anyone may fetch: the page's code and styles (they hold no
# data) and the icon browsers ask for (none); the page itself needs the
# token in its address.
OPEN_PREFIXES = ("/static/", "/favicon.ico")


class RequestError(ValueError):
    """A request the server does not take, in words naming the rule."""


def _refuse(scope, status: int, message: str, log: Callable[[str], None]):
    log(f"refused {scope.get('method', '?')} {scope.get('path', '?')}: {message}")
    return JSONResponse({"error": message, "fields": {}}, status_code=status)


def stderr_log(line: str) -> None:
    print(f"vimora-studio: {line}", file=sys.stderr, flush=True)


class HostCheck:
    """Answers only requests whose Host header names the server as the
    browser reached it (no DNS rebinding): one of allowed, with the port."""

    def __init__(self, app, allowed: Iterable[str]):
        self.app, self.allowed = app, {h.lower() for h in allowed}

    async def __call__(self, scope, receive, send):
        if scope["type"] in ("http", "websocket"):
            host = dict(scope["headers"]).get(b"host", b"").decode("latin-1").lower()
            if host not in self.allowed:
                return await JSONResponse({"error": "unknown host", "fields": {}}, status_code=421)(
                    scope, receive, send)
        return await self.app(scope, receive, send)


class PageOnly:
    """Takes requests from the page this server sent and from programs given
    its token, nothing from other pages: an Origin header must be the
    server's own (http:// and the Host it was reached by), Sec-Fetch-Site
    must say same-origin (or none, for an address typed in, on GET), the
    token must come in the X-Vimora-Token header or the token query
    parameter, and a POST's body must be application/json."""

    def __init__(self, app, token: str, log: Callable[[str], None] = stderr_log):
        self.app, self.token, self.log = app, token.encode(), log

    def _problem(self, scope) -> Optional[tuple]:
        headers = dict(scope["headers"])
        method = scope["method"]
        host = headers.get(b"host", b"").decode("latin-1").lower()
        origin = headers.get(b"origin")
        if origin is not None and origin.decode("latin-1").lower() != f"http://{host}":
            return 403, f"a request from another page ({origin.decode('latin-1')[:100]}), not this server's"
        site = headers.get(b"sec-fetch-site")
        if site is not None and site != b"same-origin" and not (site == b"none" and method in ("GET", "HEAD")):
            return 403, f"a request from another site (Sec-Fetch-Site: {site.decode('latin-1')[:40]})"
        token = headers.get(TOKEN_HEADER.encode())
        if token is None:
            given = parse_qs(scope.get("query_string", b"").decode("latin-1")).get("token")
            token = given[0].encode("latin-1", "replace") if given else None
        if token is None or not hmac.compare_digest(token, self.token):
            return 403, "no valid token: open the address with its token that vimora-studio printed"
        if method not in ("GET", "HEAD"):
            ctype = headers.get(b"content-type", b"").split(b";")[0].strip().lower()
            if ctype != b"application/json":
                return 415, "the request's body must be application/json"
        return None

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http" or scope["path"].startswith(OPEN_PREFIXES):
            return await self.app(scope, receive, send)
        problem = self._problem(scope)
        if problem is not None:
            status, message = problem
            if scope["path"] == "/" and status == 403:
                page = HTMLResponse(f"<!doctype html><title>Vimora Studio</title><p>{message}.</p>", status_code=403)
                self.log(f"refused {scope['method']} /: {message}")
                return await page(scope, receive, send)
            return await _refuse(scope, status, message, self.log)(scope, receive, send)
        return await self.app(scope, receive, send)


class BodyLimit:
    """Reads a request's whole body before the route runs: at most limit
    bytes (413 otherwise, declared or sent) within BODY_TIMEOUT seconds
    (408 otherwise), then hands it on."""

    def __init__(self, app, limit: int = MAX_BODY, timeout: float = BODY_TIMEOUT,
                 log: Callable[[str], None] = stderr_log):
        self.app, self.limit, self.timeout, self.log = app, limit, timeout, log

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http" or scope["method"] in ("GET", "HEAD"):
            return await self.app(scope, receive, send)
        too_large = f"request body larger than {self.limit >> 10} KB (the limit)"
        length = dict(scope["headers"]).get(b"content-length")
        if length is not None and (not length.isdigit() or len(length) > 12 or int(length) > self.limit):
            return await _refuse(scope, 413, too_large, self.log)(scope, receive, send)
        chunks, seen = [], 0
        loop = asyncio.get_running_loop()
        deadline = loop.time() + self.timeout
        while True:
            try:
                message = await asyncio.wait_for(receive(), max(0.0, deadline - loop.time()))
            except asyncio.TimeoutError:
                return await _refuse(scope, 408, f"request body not received within {self.timeout:g} s",
                                     self.log)(scope, receive, send)
            if message["type"] == "http.disconnect":
                return
            chunk = message.get("body", b"")
            seen += len(chunk)
            if seen > self.limit:
                return await _refuse(scope, 413, too_large, self.log)(scope, receive, send)
            chunks.append(chunk)
            if not message.get("more_body", False):
                break
        body, given = b"".join(chunks), False

        async def replay():
            nonlocal given
            if not given:
                given = True
                return {"type": "http.request", "body": body, "more_body": False}
            return await receive()
        return await self.app(scope, replay, send)


def _number(kind: Callable[[str], Any]) -> Callable[[str], Any]:
    def parse(text: str) -> Any:
        if len(text) > MAX_NUMBER_CHARS:
            raise RequestError(f"a number in the request has {len(text)} characters; "
                               f"the limit is {MAX_NUMBER_CHARS}")
        return kind(text)
    return parse


def parse_json(data: bytes) -> Any:
    """The JSON of a request body, numbers of at most MAX_NUMBER_CHARS
    characters and nesting at most MAX_DEPTH deep; RequestError otherwise."""
    too_deep = f"the request's JSON is nested deeper than {MAX_DEPTH} levels (the limit)"
    try:
        value = json.loads(data, parse_int=_number(int), parse_float=_number(float))
    except RecursionError:
        raise RequestError(too_deep) from None
    except RequestError:
        raise
    except (ValueError, UnicodeDecodeError):
        raise RequestError("the request is not JSON") from None
    # The depth, without recursion of our own.
    level = [(value, 1)]
    while level:
        v, depth = level.pop()
        if depth > MAX_DEPTH:
            raise RequestError(too_deep)
        if isinstance(v, dict):
            level.extend((x, depth + 1) for x in v.values())
        elif isinstance(v, list):
            level.extend((x, depth + 1) for x in v)
    return value

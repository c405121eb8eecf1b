"""Running the page's server on uvicorn: connections that send no request
are closed, and a stop signal ends the server promptly even while a
capture or a read still runs."""

from __future__ import annotations

import asyncio
import os
import sys

import uvicorn
from uvicorn.protocols.http.h11_impl import H11Protocol

HEAD_TIMEOUT = 10.0   # seconds for a request's head, from the connection's start or its last answer
KEEP_ALIVE = 5        # seconds an idle kept-alive connection stays
STOP_GRACE = 2.0      # seconds answers in flight get after a stop signal
MAX_CONNECTIONS = 128  # open connections and requests at once; beyond, 503


class DeadlineProtocol(H11Protocol):
    """h11 as uvicorn speaks it, with a deadline for each request's head:
    a connection that opens and sends nothing, or trickles its head a byte
    at a time, is closed HEAD_TIMEOUT seconds after it opened (or after its
    last answer)."""

    def connection_made(self, transport):
        super().connection_made(transport)
        self._deadline = None
        self._arm()

    def _arm(self):
        if self._deadline is not None:
            self._deadline.cancel()
        self._deadline = self.loop.call_later(HEAD_TIMEOUT, self._head_overdue)

    def _head_overdue(self):
        # Between requests (none yet, or the last one answered): no head came.
        if self.cycle is None or self.cycle.response_complete:
            self.transport.close()

    def on_response_complete(self):
        if not self.transport.is_closing():
            self._arm()
        super().on_response_complete()

    def connection_lost(self, exc):
        if self._deadline is not None:
            self._deadline.cancel()
        super().connection_lost(exc)


class PromptServer(uvicorn.Server):
    """Stops within STOP_GRACE seconds of SIGTERM or SIGINT: answers in
    flight may finish in that time, then the server ends without them."""

    def handle_exit(self, sig, frame):
        super().handle_exit(sig, frame)
        try:
            asyncio.get_running_loop().call_later(STOP_GRACE, setattr, self, "force_exit", True)
        except RuntimeError:  # not called on the loop
            self.force_exit = True


def run(app, fd: int, workers, cleanup) -> None:
    """Serves app on the listening socket fd until a stop signal, then
    calls cleanup. When a worker is still inside a read or capture then,
    the process ends without waiting for it."""
    config = uvicorn.Config(app, fd=fd, log_level="warning", http=DeadlineProtocol, timeout_keep_alive=KEEP_ALIVE,
                            limit_concurrency=MAX_CONNECTIONS, lifespan="off")
    try:
        PromptServer(config).run()
    finally:
        cleanup()
    if workers.running:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(0)

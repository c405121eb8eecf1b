"""The page's long work (reading photos, captures, exports) off the event
loop: a fixed number of threads and a bounded queue before them."""

from __future__ import annotations

import asyncio
import os
import queue
import threading
from typing import Any, Callable

THREADS = max(2, min(4, os.cpu_count() or 2))
WAITING = 64


class Busy(RuntimeError):
    """More work waiting than the queue takes."""


def _settle(fut: "asyncio.Future", ok: bool, value: Any) -> None:
    if fut.cancelled():
        return
    if ok:
        fut.set_result(value)
    else:
        fut.set_exception(value)


class Workers:
    """At most threads jobs run at once and at most waiting more wait; a job
    beyond them is refused (Busy) rather than queued without end. The
    threads are daemons: a read that never returns holds its thread, never
    the process."""

    def __init__(self, threads: int = THREADS, waiting: int = WAITING):
        self.threads, self.waiting = threads, waiting
        self._jobs: "queue.Queue" = queue.Queue()
        self._slots = threading.BoundedSemaphore(threads + waiting)
        self._lock = threading.Lock()
        self._running = 0
        for i in range(threads):
            threading.Thread(target=self._work, name=f"studio-worker-{i}", daemon=True).start()

    @property
    def running(self) -> int:
        """Jobs running now."""
        with self._lock:
            return self._running

    async def run(self, fn: Callable[..., Any], *args: Any) -> Any:
        """fn(*args) on a worker thread; its result or its exception."""
        if not self._slots.acquire(blocking=False):
            raise Busy(f"the server is busy: {self.threads} jobs at work and {self.waiting} waiting, "
                       "its limit; try again")
        loop = asyncio.get_running_loop()
        fut = loop.create_future()
        self._jobs.put((fn, args, loop, fut))
        return await fut

    def _work(self) -> None:
        while True:
            fn, args, loop, fut = self._jobs.get()
            with self._lock:
                self._running += 1
            try:
                if fut.cancelled():  # the client went away while it waited
                    continue
                try:
                    value, ok = fn(*args), True
                except BaseException as e:  # handed to the waiting request
                    value, ok = e, False
                try:
                    loop.call_soon_threadsafe(_settle, fut, ok, value)
                except RuntimeError:
                    pass  # the server's loop has ended
            finally:
                with self._lock:
                    self._running -= 1
                self._slots.release()

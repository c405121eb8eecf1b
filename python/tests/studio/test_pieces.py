"""The server's parts on their own: the captures cache holds at most its
bound of bytes, the workers refuse work beyond their queue."""

import asyncio
import shutil
import threading

import pytest

from studio_support import SAMPLES


def test_captures_cache_stays_within_its_bound(tmp_path):
    from vimora.studio.photos import Folder
    for i in range(4):
        for part in ("jpg", "mask.png", "skin.png", "faces.json"):
            shutil.copy(SAMPLES / f"portrait.{part}", tmp_path / f"p{i}.{part}")
    one = Folder(tmp_path).capture("p0.jpg").nbytes
    folder = Folder(tmp_path, cache_bytes=int(2.5 * one))
    for _ in range(2):
        for i in range(4):
            c = folder.capture(f"p{i}.jpg")
            assert c.masks_from == "files"
            assert folder.held_bytes <= folder.cache_bytes
    assert folder.held_bytes == 2 * one
    # the most recent is held: the same object comes back
    assert folder.capture("p3.jpg") is c
    # larger than the whole bound: read, not held
    small = Folder(tmp_path, cache_bytes=one - 1)
    small.capture("p0.jpg")
    assert small.held_bytes == 0


def test_workers_refuse_beyond_their_queue():
    from vimora.studio.workers import Busy, Workers
    pool = Workers(threads=1, waiting=1)
    release = threading.Event()

    async def main():
        first = asyncio.ensure_future(pool.run(release.wait))
        second = asyncio.ensure_future(pool.run(lambda: "second"))
        await asyncio.sleep(0.05)
        with pytest.raises(Busy, match="1 jobs at work and 1 waiting"):
            await pool.run(lambda: "third")
        release.set()
        assert await first is True and await second == "second"
        # a job's exception reaches its caller; the slots are free again
        with pytest.raises(ZeroDivisionError):
            await pool.run(lambda: 1 / 0)
        assert await pool.run(lambda: "again") == "again"
    asyncio.run(main())

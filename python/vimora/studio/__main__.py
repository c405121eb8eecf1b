"""vimora-studio PHOTO_DIR [--tuning FILE] [--compare-tuning FILE] [--port N]:
serves the tuning page on http://127.0.0.1:PORT/?token=... (the address it
prints, with a token made for this run) and opens nothing by itself."""

from __future__ import annotations

import argparse
import shutil
import sys
from pathlib import Path
from typing import List, Optional


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="vimora-studio", description=__doc__)
    p.add_argument("photo_dir", type=Path, help="folder of photos (NAME.jpg with NAME.mask.png, NAME.skin.png, "
                                                "NAME.faces.json beside it)")
    p.add_argument("--tuning", type=Path, help="tuning file to start from (default: the shipped one)")
    p.add_argument("--compare-tuning", type=Path, metavar="FILE",
                   help="second tuning file the page compares against (default: the shipped one)")
    p.add_argument("--port", type=int, default=8765, help="port (default 8765; 0 picks a free one)")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--export", type=Path, help="folder the exports go to (default: vimora-studio/export under "
                                                 "$XDG_DATA_HOME, else ~/.local/share)")
    p.add_argument("--key", type=Path, help="key file for the sealed tuning export")
    p.add_argument("--sealer", help="the sealing tool (default: vaultra_seal on PATH)")
    a = p.parse_args(argv)
    if not 0 <= a.port < 65536:
        p.error("--port must lie in 0..65535")
    if not a.photo_dir.is_dir():
        p.error(f"{a.photo_dir}: not a directory")
    if a.tuning is not None and not a.tuning.is_file():
        p.error(f"{a.tuning}: no such file")
    if a.compare_tuning is not None:
        from .compare import check_text
        from .photos import PhotoError
        try:
            check_text(a.compare_tuning.read_bytes())
        except (OSError, PhotoError) as e:
            p.error(f"--compare-tuning {a.compare_tuning}: {e}")
    if a.key is not None and not a.key.is_file():
        p.error(f"{a.key}: no such key file")
    sealer = a.sealer or shutil.which("vaultra_seal")
    if a.key is not None and not sealer:
        p.error("--key needs the sealing tool: give --sealer or put vaultra_seal on PATH")

    import secrets
    import socket

    from . import serve
    from .server import Settings, default_export_dir, make_app

    sock = socket.socket(socket.AF_INET6 if ":" in a.host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((a.host, a.port))
    sock.listen(64)  # connections wait from now on, before the URL is told
    port = sock.getsockname()[1]
    names = {a.host, "127.0.0.1", "localhost"} if a.host in ("127.0.0.1", "localhost") else {a.host}
    allowed = tuple(f"[{n}]:{port}" if ":" in n else f"{n}:{port}" for n in names)
    token = secrets.token_urlsafe(24)
    settings = Settings(a.photo_dir, a.export or default_export_dir(), a.tuning, a.key, sealer, allowed,
                        a.compare_tuning, token=token)
    host = f"[{a.host}]" if ":" in a.host else a.host
    print(f"vimora-studio: http://{host}:{port}/?token={token}", flush=True)
    print(f"vimora-studio: exports go to {settings.export_dir}", flush=True)
    serve.run(make_app(settings), sock.fileno(), settings.workers, settings.bundles.close)
    return 0


if __name__ == "__main__":
    sys.exit(main())

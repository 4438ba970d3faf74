#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: the socket programs of this folder under velmarkx
and their python3 twins (NAME.py) in one run, against servers on loopback
that this runner starts: echo.trk sends 10^5 lines to a line-echoing server
and reads each back; blocks.trk reads 1 GB that a server sends, with
reads(f, 65536). Prints the best of three wall-clock times of each and
checks that both print the same result."""
import os
import socket
import sys
import tempfile
import threading

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link  # noqa: E402

GIGABYTE = 1000 * 1000 * 1000


def serve(handler):
    """A server on a free loopback port running handler(conn) per client."""
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)

    def loop():
        while True:
            c, _ = ls.accept()
            threading.Thread(target=lambda: (handler(c), c.close()), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return ls.getsockname()[1]


def echo(c):
    while True:
        b = c.recv(65536)
        if not b:
            return
        c.sendall(b)


def blocks(c):
    chunk = b"z" * (1 << 20)
    left = GIGABYTE
    while left > 0:
        k = min(left, len(chunk))
        c.sendall(chunk[:k])
        left -= k


ports = {"echo": serve(echo), "blocks": serve(blocks)}
with tempfile.TemporaryDirectory() as tmp:
    print(f"{'program':12s} {'velmarkx':>9s} {'python3':>9s}")
    for name in ("echo", "blocks"):
        base = link(build, os.path.join(here, name + ".trk"), tmp)
        port = str(ports[name])
        row, results = [], set()
        for argv in ([f"{build}/bin/velmarkx", f"{base}.q", port], ["python3", os.path.join(here, name + ".py"), port]):
            t, out = best_of_three(argv, tmp)
            results.add(out)
            row.append(f"{t:8.3f}s")
        flag = "" if len(results) == 1 else f"  (results differ: {sorted(results)})"
        print(f"{base:12s} {' '.join(row)}{flag}")

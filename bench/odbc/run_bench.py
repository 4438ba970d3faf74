#!/usr/bin/env python3
"""ODBC benchmark: run_bench.py BUILD_DIR.

In one temporary folder, insert.trk makes 10^5 rows in one transaction
through the SQLite ODBC driver (DSN "velmarbench" on vm.sqlite, set up in
odbcinst.ini and odbc.ini there), and fetch.trk reads every row back; their
twins insert.py and fetch.py do the same with Debian's python3 and its
sqlite3 module on py.sqlite. Prints the best of three wall-clock times of
whole runs (start-up included) and flags differing results."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import best_of_three, link  # noqa: E402

PYTHON = "/usr/bin/python3"
ODBC = "/usr/lib/x86_64-linux-gnu/odbc"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "odbcinst.ini"), "w") as f:
            f.write(f"[SQLite3]\nDriver={ODBC}/libsqlite3odbc.so\n")
        with open(os.path.join(tmp, "odbc.ini"), "w") as f:
            f.write(f"[velmarbench]\nDriver=SQLite3\nDatabase={tmp}/vm.sqlite\n")
        os.environ["ODBCSYSINI"] = tmp
        os.environ["ODBCINI"] = os.path.join(tmp, "odbc.ini")
        print(f"{'program':10s} {'velmarkx':>9s} {'python3':>9s}")
        for base in ("insert", "fetch"):
            link(build, os.path.join(here, base + ".trk"), tmp)
            tv, ov = best_of_three([f"{build}/bin/velmarkx", f"{base}.q"], tmp)
            tp, op = best_of_three([PYTHON, os.path.join(here, base + ".py")], tmp)
            flag = "" if ov == op else f"  (results differ: {ov!r} {op!r})"
            print(f"{base:10s} {tv:8.3f}s {tp:8.3f}s{flag}")


if __name__ == "__main__":
    main()

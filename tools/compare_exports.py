#!/usr/bin/env python3
"""Compares the exported symbols of two builds of one shared library.

Usage: compare_exports.py NM_A LIBRARY_A NM_B LIBRARY_B

Each library is read with its own target's nm (defined dynamic symbols, with
their version); the two lists must be the same. Differences are listed.
"""
import subprocess
import sys


def exports(nm, lib):
    out = subprocess.run([nm, "-D", "--defined-only", "--with-symbol-versions", lib], check=True,
                         capture_output=True, text=True).stdout
    return {l.split()[-1] for l in out.splitlines() if l.strip()}


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    a, b = exports(sys.argv[1], sys.argv[2]), exports(sys.argv[3], sys.argv[4])
    for s in sorted(a - b):
        print("only in %s: %s" % (sys.argv[2], s))
    for s in sorted(b - a):
        print("only in %s: %s" % (sys.argv[4], s))
    if a != b or not a:
        return 1
    print("%d exported symbols, the same in both" % len(a))
    return 0


if __name__ == "__main__":
    sys.exit(main())

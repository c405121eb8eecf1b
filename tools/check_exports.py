#!/usr/bin/env python3
"""Checks that a shared library exports exactly what the export lists name.

Usage: check_exports.py LIBRARY SRC_DIR

Every defined dynamic symbol must match one entry of SRC_DIR/**/exports.txt,
and every entry must match at least one defined symbol. C entries are plain
names; "c++:" entries are demangled names or glob patterns.
"""
import fnmatch
import glob
import os
import subprocess
import sys


def main():
    lib, src = sys.argv[1], sys.argv[2]
    c_names, cxx_patterns = set(), []
    for path in sorted(glob.glob(os.path.join(src, "**", "exports.txt"), recursive=True)):
        for line in open(path):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("c++:"):
                cxx_patterns.append(line[4:].strip())
            else:
                c_names.add(line)
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    raw = [l.split()[-1] for l in out.splitlines() if l.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(raw), check=True, capture_output=True,
                               text=True).stdout.splitlines()
    stray, matched = [], set()
    for mangled, name in zip(raw, demangled):
        if mangled in c_names:
            matched.add(mangled)
            continue
        hits = [p for p in cxx_patterns if fnmatch.fnmatchcase(name, p) or name == p]
        if hits:
            matched.update(hits)
        else:
            stray.append(name)
    missing = sorted((c_names | set(cxx_patterns)) - matched)
    for s in stray:
        print("stray export:", s)
    for m in missing:
        print("listed but not exported:", m)
    if stray or missing:
        return 1
    print("exports: %d symbols, all listed" % len(raw))
    return 0


if __name__ == "__main__":
    sys.exit(main())

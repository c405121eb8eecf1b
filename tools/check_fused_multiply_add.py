#!/usr/bin/env python3
"""Fails if a compiled object holds a fused multiply-add instruction.

Usage: check_fused_multiply_add.py OBJDUMP FILE [FILE ...]

FILE is an object file or a static archive; every executable section of every
object is disassembled with OBJDUMP (the target's objdump). The library's
single-precision arithmetic must round after each multiply and each add, as
written, on every target, so no object may hold an AArch64 fmadd, fmsub,
fnmadd, fnmsub, fmla, fmls (scalar or vector) or an x86 FMA3/FMA4
instruction. Each hit is listed as object, function and instruction.
"""
import re
import subprocess
import sys

MEMBER = re.compile(r"^(\S+?):\s+file format (\S+)")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
# "   1c:\tfmadd\ts0, s1, s2, s3" (AArch64), "   1c:\tvfmadd213ss %xmm2,%xmm1,%xmm0" (x86-64).
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t(\S+)")
FUSED = re.compile(r"^(fn?madd|fn?msub|fml[as]|fml[as]l2?"          # AArch64 scalar and vector
                   r"|v?fn?m(add|sub)(132|213|231)[ps][sdh]"          # x86 FMA3
                   r"|vfm(addsub|subadd)(132|213|231)?p[sdh]"         # x86 FMA3/FMA4 alternating
                   r"|vfn?m(add|sub)[ps][sd])$")                      # x86 FMA4


def scan(objdump, path):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                         text=True).stdout
    hits, member, function, objects = [], path, "?", 0
    for line in out.splitlines():
        m = MEMBER.match(line)
        if m:
            member, function = m.group(1), "?"
            objects += 1
            continue
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
            continue
        m = INSTRUCTION.match(line)
        if m and FUSED.match(m.group(1)):
            hits.append((member, function, line.split("\t", 1)[-1].strip()))
    return hits, objects


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    objdump, files = sys.argv[1], sys.argv[2:]
    hits, objects = [], 0
    for f in files:
        h, n = scan(objdump, f)
        hits += h
        objects += n
    for member, function, insn in hits:
        print("fused multiply-add in %s, %s: %s" % (member, function, insn))
    if objects == 0:
        print("no object found in", " ".join(files))
        return 1
    if hits:
        return 1
    print("%d objects, no fused multiply-add" % objects)
    return 0


if __name__ == "__main__":
    sys.exit(main())

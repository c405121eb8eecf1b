#!/usr/bin/env python3
"""A small fuzz seed from a real model container: its header and tensor
entries unchanged, the ONNX bytes cut to their first 64 and the size field
set to match, so that mutations start from the real entries without carrying
the whole graph.

Usage: make_container_seed.py MODEL OUT
"""
import struct
import sys


def main(argv):
    data = open(argv[1], "rb").read()
    offset = struct.unpack_from("<I", data, 16)[0]
    onnx = data[offset:offset + 64]
    seed = bytearray(data[:offset] + onnx)
    struct.pack_into("<I", seed, 20, len(onnx))
    open(argv[2], "wb").write(bytes(seed))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

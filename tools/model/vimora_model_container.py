"""The model container the NN adapter loads: a small header describing the
model's tensors (name of the ONNX graph input or output, dimensions N, C, H,
W, quantisation) followed by the ONNX graph bytes. Little-endian throughout.

    0   char[4]   magic b"VMNN"
    4   uint32    version (1)
    8   uint32    input count
    12  uint32    output count
    16  uint32    offset of the ONNX bytes (24 + 64 * tensors)
    20  uint32    size of the ONNX bytes
    24  64-byte entries, inputs then outputs in model order:
        char[40] name (zero-padded), int32[4] dims, int32 equivalentTo0,
        float32 quantizedStepSize

A tensor code q stands for the value (q + equivalentTo0) * quantizedStepSize.
This module knows nothing of the network; any ONNX graph whose inputs and
outputs carry the listed names can be wrapped.
"""

import struct

MAGIC = b"VMNN"
VERSION = 1
HEADER_SIZE = 24
ENTRY_SIZE = 64
NAME_SIZE = 40


class Tensor:
    def __init__(self, name, dims, equivalent_to_0, step):
        if len(name.encode()) >= NAME_SIZE or not name:
            raise ValueError("tensor name must have 1 to 39 bytes: %r" % name)
        if len(dims) != 4 or any(d < 1 for d in dims):
            raise ValueError("four positive dimensions needed: %r" % (dims,))
        if not step > 0:
            raise ValueError("quantisation step must be above 0")
        self.name = name
        self.dims = tuple(int(d) for d in dims)
        self.equivalent_to_0 = int(equivalent_to_0)
        self.step = float(step)

    def pack(self):
        return struct.pack("<%ds4iif" % NAME_SIZE, self.name.encode(), *self.dims,
                           self.equivalent_to_0, self.step)


def pack_container(inputs, outputs, onnx_bytes):
    """Container bytes for the tensors (model order) and the ONNX graph."""
    tensors = list(inputs) + list(outputs)
    offset = HEADER_SIZE + ENTRY_SIZE * len(tensors)
    header = MAGIC + struct.pack("<5I", VERSION, len(inputs), len(outputs), offset, len(onnx_bytes))
    body = b"".join(t.pack() for t in tensors)
    assert len(header) + len(body) == offset
    return header + body + onnx_bytes


def write_container(path, inputs, outputs, onnx_bytes):
    with open(path, "wb") as f:
        f.write(pack_container(inputs, outputs, onnx_bytes))

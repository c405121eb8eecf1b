#!/usr/bin/env python3
"""Model containers for the network tests, each a small ONNX graph whose
outputs are known functions of its inputs (image is channel-first here;
the adapter turns the channel-last tensor codes into it):

  probe.bin        TF[k] = image[k, 0, 0]          TB[k] = image[k, 447, 447]
                   TSkin[k] = mean of channel k
                   VF[j] = face[j]                  VB[j] = back[672 + j]
                   VSkin[j] = face[96 + j] - 2 back[j]
                   every tensor with its own quantisation
  probe_nan.bin    as probe.bin, but VF = +inf * face (NaN where face is 0)
                   and VB = -inf * back
  wrong_graph.bin  the header promises 5 TF values, the graph gives 4
  wrong_dims.bin   the header and graph take a 3-channel image
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, sys.argv[1])  # tools/model, for the container format
import vimora_model_container as container  # noqa: E402

OUT_DIR = sys.argv[2]
NET = 448


def build(variant):
    inits, nodes = [], []
    channels = 3 if variant == "wrong_dims" else 5

    def const(name, array, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.asarray(array, dtype), name))
        return name

    def pick_pixel(out, y, x):
        nodes.append(helper.make_node(
            "Slice", ["image", const(out + "_s", [0, 0, y, x], np.int64), const(out + "_e", [1, channels, y + 1, x + 1], np.int64),
                      const(out + "_a", [0, 1, 2, 3], np.int64)], [out + "_px"]))
        nodes.append(helper.make_node("Flatten", [out + "_px"], [out], axis=1))

    def select(out, src, rows, scale=1.0, base=0, width=768):
        w = np.zeros((rows, width), np.float32)
        for j in range(min(rows, width - base)):
            w[j, base + j] = scale
        nodes.append(helper.make_node("Gemm", [src, const(out + "_w", w), const(out + "_b", np.zeros(rows))],
                                      [out], transB=1))

    t_count = 4 if variant == "wrong_graph" else 5
    pick_pixel("TF_full", 0, 0)
    if t_count == 5 and channels == 5:
        nodes.append(helper.make_node("Identity", ["TF_full"], ["TF"]))
    else:
        select("TF", "TF_full", t_count, width=channels)
    pick_pixel("TB_full", NET - 1, NET - 1)
    if channels == 5:
        nodes.append(helper.make_node("Identity", ["TB_full"], ["TB"]))
    else:
        select("TB", "TB_full", 5, width=channels)
    nodes.append(helper.make_node("GlobalAveragePool", ["image"], ["mean4"]))
    nodes.append(helper.make_node("Flatten", ["mean4"], ["mean_c"], axis=1))
    if channels == 5:
        nodes.append(helper.make_node("Identity", ["mean_c"], ["TSkin"]))
    else:
        select("TSkin", "mean_c", 5, width=channels)
    nodes.append(helper.make_node("Flatten", ["face_hist"], ["face"], axis=1))
    nodes.append(helper.make_node("Flatten", ["back_hist"], ["back"], axis=1))
    if variant == "nan":
        select("VF", "face", 96, scale=np.inf)
        select("VB", "back", 96, scale=-np.inf, base=672)
    else:
        select("VF", "face", 96)
        select("VB", "back", 96, base=672)
    nodes.append(helper.make_node("Concat", ["face", "back"], ["both"], axis=1))
    w = np.zeros((96, 1536), np.float32)
    for j in range(96):
        w[j, 96 + j] = 1.0
        w[j, 768 + j] = -2.0
    nodes.append(helper.make_node("Gemm", ["both", const("VSkin_w", w), const("VSkin_b", np.zeros(96))], ["VSkin"],
                                  transB=1))

    order = [("TF", t_count), ("VF", 96), ("TB", 5), ("VB", 96), ("TSkin", 5), ("VSkin", 96)]
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, channels, NET, NET]),
              helper.make_tensor_value_info("face_hist", TensorProto.FLOAT, [1, 1, 1, 768]),
              helper.make_tensor_value_info("back_hist", TensorProto.FLOAT, [1, 1, 1, 768])]
    outputs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, [1, c]) for n, c in order]
    graph = helper.make_graph(nodes, "probe_" + variant, inputs, outputs, initializer=inits)
    model = helper.make_model(graph, producer_name="vimora-test", opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    return model.SerializeToString(), channels


# Quantisation of every tensor: (name, equivalentTo0, step); the C++ test
# holds the same table.
QUANT = [("image", 0, 1.0), ("face_hist", -100, 1.0 / 1024), ("back_hist", 0, 1.0 / 4096),
         ("TF", 0, 1.0), ("VF", -32768, 1.0 / 512), ("TB", -1000, 2.0), ("VB", -16384, 1.0 / 2048),
         ("TSkin", -1, 1.0), ("VSkin", -32768, 1.0 / 256)]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for variant, file_name in [("probe", "probe.bin"), ("nan", "probe_nan.bin"),
                               ("wrong_graph", "wrong_graph.bin"), ("wrong_dims", "wrong_dims.bin")]:
        onnx_bytes, channels = build(variant)
        dims = {"image": (1, channels, NET, NET), "face_hist": (1, 1, 1, 768), "back_hist": (1, 1, 1, 768)}
        tensors = [container.Tensor(n, dims.get(n, (1, 1, 1, 5 if n.startswith("T") else 96)), e, s)
                   for n, e, s in QUANT]
        container.write_container(os.path.join(OUT_DIR, file_name), tensors[:3], tensors[3:], onnx_bytes)


if __name__ == "__main__":
    main()

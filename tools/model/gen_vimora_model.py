#!/usr/bin/env python3
"""Writes the default day or night model container (Vimora.bin).

The network is small and deterministic, with designed rather than trained
weights:

  image 1x5x448x448 (R, G, B, portrait mask, skin mask, values 0..1)
    conv 4x4 stride 4, 5 -> 8 channels: block means of the five channels,
      of the luma, of R - G and of B - G; ReLU              -> 8 x 112 x 112
    conv 4x4 stride 4, 8 -> 8 block means; ReLU            -> 8 x 28 x 28
    conv 4x4 stride 4, 8 -> 8 block means; ReLU            -> 8 x 7 x 7
    global average pool                                    -> 8 features
  face and background histograms 1x1x1x768 (3 x 256 bins)
    fully connected 768 -> 4 each: the mean level of R, G, B and the
      histogram's mass / 3                                 -> 8 features
  the 16 features f joined, then six fully connected heads, in model
  output order TF, VF, TB, VB, TSkin, VSkin:
    T = (1, 0, 0, 0, 0) + A (f - f_ref)      five basis-table weights
    V = B (f - f_ref)                        96 interval logits

A and B are small fixed pseudo-random matrices (seeded per scene and head),
and f_ref is the feature vector of an ordinary photo of the scene. So a photo
close to f_ref gets weights close to (1, 0, 0, 0, 0), that is the identity
basis table, and logits close to 0, that is near-uniform intervals; a
brighter, warmer or more portrait-filled photo moves both by a few hundredths,
so the outputs still depend on the input. Replacing this file's weights by
trained ones needs no change of the container format
(vimora_model_container.py).
"""

import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vimora_model_container as container  # noqa: E402

NET = 448
HIST = 768
OUTPUTS = [("TF", 5), ("VF", 96), ("TB", 5), ("VB", 96), ("TSkin", 5), ("VSkin", 96)]

# Feature vector of an ordinary photo: image means R, G, B, portrait and skin
# coverage, luma, relu(R - G), relu(B - G); face histogram mean levels R, G,
# B and mass / 3; background histogram likewise.
F_REF = {
    "day": [0.45, 0.42, 0.40, 0.35, 0.08, 0.43, 0.05, 0.03,
            0.60, 0.45, 0.38, 1.0, 0.42, 0.42, 0.42, 1.0],
    "night": [0.20, 0.18, 0.17, 0.35, 0.08, 0.18, 0.03, 0.02,
              0.35, 0.25, 0.20, 1.0, 0.15, 0.15, 0.16, 1.0],
}
SEED = {"day": 20240611, "night": 20240612}
T_GAIN = 0.04   # |A| entries at most this
V_GAIN = 0.30   # |B| entries at most this


def conv_weights_first():
    w = np.zeros((8, 5, 4, 4), np.float32)
    for c in range(5):
        w[c, c] = 1.0 / 16
    w[5, 0], w[5, 1], w[5, 2] = 0.299 / 16, 0.587 / 16, 0.114 / 16
    w[6, 0], w[6, 1] = 1.0 / 16, -1.0 / 16
    w[7, 2], w[7, 1] = 1.0 / 16, -1.0 / 16
    return w


def conv_weights_mean(channels):
    w = np.zeros((channels, channels, 4, 4), np.float32)
    for c in range(channels):
        w[c, c] = 1.0 / 16
    return w


def hist_weights():
    w = np.zeros((4, HIST), np.float32)
    levels = np.arange(256, dtype=np.float32) / 255.0
    for c in range(3):
        w[c, c * 256:(c + 1) * 256] = levels
    w[3, :] = 1.0 / 3
    return w


def build_graph(scene):
    rng = np.random.RandomState(SEED[scene])
    f_ref = np.array(F_REF[scene], np.float32)
    inits = []
    nodes = []

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array, np.float32), name))
        return name

    x = "image"
    chans = 5
    for i, w in enumerate([conv_weights_first(), conv_weights_mean(8), conv_weights_mean(8)]):
        wn = const("conv%d_w" % i, w)
        bn = const("conv%d_b" % i, np.zeros(w.shape[0], np.float32))
        nodes.append(helper.make_node("Conv", [x, wn, bn], ["conv%d" % i], kernel_shape=[4, 4],
                                      strides=[4, 4], pads=[0, 0, 0, 0]))
        nodes.append(helper.make_node("Relu", ["conv%d" % i], ["relu%d" % i]))
        x = "relu%d" % i
        chans = w.shape[0]
    nodes.append(helper.make_node("GlobalAveragePool", [x], ["pooled"]))
    nodes.append(helper.make_node("Flatten", ["pooled"], ["img_feat"], axis=1))

    for name in ("face_hist", "back_hist"):
        nodes.append(helper.make_node("Flatten", [name], [name + "_flat"], axis=1))
        wn = const(name + "_w", hist_weights())
        bn = const(name + "_b", np.zeros(4, np.float32))
        nodes.append(helper.make_node("Gemm", [name + "_flat", wn, bn], [name + "_feat"], transB=1))
    nodes.append(helper.make_node("Concat", ["img_feat", "face_hist_feat", "back_hist_feat"], ["feat"], axis=1))
    assert chans + 8 == len(f_ref)

    for name, n in OUTPUTS:
        gain = T_GAIN if name.startswith("T") else V_GAIN
        a = rng.uniform(-gain, gain, size=(n, len(f_ref))).astype(np.float32)
        base = np.zeros(n, np.float32)
        if name.startswith("T"):
            base[0] = 1.0
        bias = (base - a @ f_ref).astype(np.float32)
        nodes.append(helper.make_node("Gemm", ["feat", const(name + "_w", a), const(name + "_b", bias)], [name],
                                      transB=1))

    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 5, NET, NET]),
              helper.make_tensor_value_info("face_hist", TensorProto.FLOAT, [1, 1, 1, HIST]),
              helper.make_tensor_value_info("back_hist", TensorProto.FLOAT, [1, 1, 1, HIST])]
    outputs = [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, n]) for name, n in OUTPUTS]
    graph = helper.make_graph(nodes, "vimora_" + scene, inputs, outputs, initializer=inits)
    model = helper.make_model(graph, producer_name="vimora-gen", opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    return model


def container_tensors():
    # Inputs on the 0..1 scale of 16-bit codes; T outputs cover [-1, 2],
    # V outputs [-8, 8).
    inputs = [container.Tensor("image", (1, 5, NET, NET), 0, 1.0 / 65535),
              container.Tensor("face_hist", (1, 1, 1, HIST), 0, 1.0 / 65535),
              container.Tensor("back_hist", (1, 1, 1, HIST), 0, 1.0 / 65535)]
    outputs = []
    for name, n in OUTPUTS:
        if name.startswith("T"):
            outputs.append(container.Tensor(name, (1, 1, 1, n), -21845, 3.0 / 65535))
        else:
            outputs.append(container.Tensor(name, (1, 1, 1, n), -32768, 16.0 / 65535))
    return inputs, outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scene", choices=sorted(SEED), required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    model = build_graph(args.scene)
    inputs, outputs = container_tensors()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    container.write_container(args.out, inputs, outputs, model.SerializeToString())


if __name__ == "__main__":
    main()

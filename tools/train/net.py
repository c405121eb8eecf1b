"""The trained network and its export as the library's model container.

  image 1x5x448x448 (R, G, B, portrait mask, skin mask; codes / 65535)
    mask channels as min(256 x, 1): masks are 0 or full scale whether the
      pre-processing writes them as 255 or as 65535 codes; colour unchanged
    conv 4x4 stride 4, 5 -> 16, (leaky) ReLU                -> 16 x 112 x 112
    conv 4x4 stride 4, 16 -> 32, (leaky) ReLU               -> 32 x 28 x 28
    conv 4x4 stride 4, 32 -> 32, (leaky) ReLU               -> 32 x 7 x 7
    global average pool                                     -> 32
  face and background histograms 1x1x1x768, each: fully connected 768 -> 32,
    (leaky) ReLU                                            -> 64
  joined (96), fully connected 96 -> 64, (leaky) ReLU, then six fully connected
  heads in the model's output order TF, VF, TB, VB, TSkin, VSkin (5 or 96
  values).

Only operators OpenCV's DNN importer takes: Conv (kernel_shape given), Relu,
LeakyRelu, GlobalAveragePool, Flatten, Gemm (weights (out, in), transB = 1),
Concat.
"""

import os
import sys

import numpy as np
import onnx
import torch
import torch.nn as nn
import torch.nn.functional as F
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "model"))
import vimora_model_container as container  # noqa: E402

NET = 448
HIST = 768
HIST_GAIN = 64.0   # histogram bins hold fractions of about 1/256
MASK_GAIN = 256.0
OUTPUTS = [("TF", 5), ("VF", 96), ("TB", 5), ("VB", 96), ("TSkin", 5), ("VSkin", 96)]
# Output ranges of the container (code q stands for (q + e) * step): weights
# in [-1, 2], interval logits in [-8, 8).
T_RANGE = (-1.0, 2.0)
V_RANGE = (-8.0, 8.0)
# Slope of the rectifiers below zero, per scene (report.json records it; 0 is
# a plain ReLU). With plain ReLUs the day network's trunk went silent for
# dark photos during training (all of its units below zero, so no gradient
# reached them again) and it left those photos as they were.
LEAK = {"day": 0.1, "night": 0.0}
AUX = 18   # 9 degradation parameters for the portrait, 9 for the background


class VimoraNet(nn.Module):
    def __init__(self, leak=0.0, aux=False):
        super().__init__()
        self.leak = leak
        self.c1 = nn.Conv2d(5, 16, 4, 4)
        self.c2 = nn.Conv2d(16, 32, 4, 4)
        self.c3 = nn.Conv2d(32, 32, 4, 4)
        self.hf = nn.Linear(HIST, 32)
        self.hb = nn.Linear(HIST, 32)
        self.trunk = nn.Linear(96, 64)
        self.heads = nn.ModuleDict({name: nn.Linear(64, n) for name, n in OUTPUTS})
        # training only, not exported: the degradation's parameters read from
        # the trunk, a direct signal that the trunk must see the fault
        self.aux = nn.Linear(64, AUX) if aux else None
        for name, n in OUTPUTS:
            h = self.heads[name]
            nn.init.normal_(h.weight, std=0.01)
            with torch.no_grad():
                h.bias.zero_()
                if name.startswith("T"):
                    h.bias[0] = 1.0
        self.register_buffer("mask_scale", torch.tensor([1.0, 1.0, 1.0, MASK_GAIN, MASK_GAIN]).reshape(1, 5, 1, 1))

    def forward(self, image, face_hist, back_hist):
        x = 1.0 - torch.relu(1.0 - image * self.mask_scale)
        act = (lambda v: F.leaky_relu(v, self.leak)) if self.leak > 0 else torch.relu
        x = act(self.c1(x))
        x = act(self.c2(x))
        x = act(self.c3(x))
        img = x.mean(dim=(2, 3))
        f = act(self.hf(face_hist.reshape(-1, HIST) * HIST_GAIN))
        b = act(self.hb(back_hist.reshape(-1, HIST) * HIST_GAIN))
        z = act(self.trunk(torch.cat([img, f, b], dim=1)))
        outs = {}
        for name, _ in OUTPUTS:
            v = self.heads[name](z)
            if name.startswith("T"):
                # the identity table's weight is 1 minus the other four: the
                # merged table is the identity plus weighted residuals, so a
                # photo that needs nothing is not scaled by a weight sum off 1
                v = torch.cat([1.0 - v[:, 1:].sum(dim=1, keepdim=True), v[:, 1:]], dim=1)
            outs[name] = v
        if self.aux is not None:
            outs["aux"] = self.aux(z)
        return outs


def to_onnx(net, scene):
    """The ONNX graph of net, written node by node (opset 11)."""

    def rectifier(inp, out):
        if net.leak > 0:
            return helper.make_node("LeakyRelu", [inp], [out], alpha=net.leak)
        return helper.make_node("Relu", [inp], [out])

    sd = {k: v.detach().cpu().numpy().astype(np.float32) for k, v in net.state_dict().items()}
    inits, nodes = [], []

    def const(name, array):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(array, np.float32), name))
        return name

    # min(s x, 1) = 1 - relu(1 - s x), as two 1x1 convolutions around a ReLU
    scale = np.array([1.0, 1.0, 1.0, MASK_GAIN, MASK_GAIN], np.float32)
    nodes.append(helper.make_node("Conv", ["image", const("pre0_w", np.diag(-scale).reshape(5, 5, 1, 1)),
                                           const("pre0_b", np.ones(5))], ["pre0"], kernel_shape=[1, 1]))
    nodes.append(helper.make_node("Relu", ["pre0"], ["pre0r"]))
    nodes.append(helper.make_node("Conv", ["pre0r", const("pre1_w", -np.eye(5).reshape(5, 5, 1, 1)),
                                           const("pre1_b", np.ones(5))], ["pre1"], kernel_shape=[1, 1]))
    x = "pre1"
    for name in ("c1", "c2", "c3"):
        nodes.append(helper.make_node("Conv", [x, const(name + "_w", sd[name + ".weight"]),
                                               const(name + "_b", sd[name + ".bias"])], [name],
                                      kernel_shape=[4, 4], strides=[4, 4], pads=[0, 0, 0, 0]))
        nodes.append(rectifier(name, name + "r"))
        x = name + "r"
    nodes.append(helper.make_node("GlobalAveragePool", [x], ["pooled"]))
    nodes.append(helper.make_node("Flatten", ["pooled"], ["img_feat"], axis=1))
    for inp, key in (("face_hist", "hf"), ("back_hist", "hb")):
        nodes.append(helper.make_node("Flatten", [inp], [inp + "_flat"], axis=1))
        nodes.append(helper.make_node("Gemm", [inp + "_flat", const(key + "_w", sd[key + ".weight"] * HIST_GAIN),
                                               const(key + "_b", sd[key + ".bias"])], [key], transB=1))
        nodes.append(rectifier(key, key + "r"))
    nodes.append(helper.make_node("Concat", ["img_feat", "hfr", "hbr"], ["feat"], axis=1))
    nodes.append(helper.make_node("Gemm", ["feat", const("trunk_w", sd["trunk.weight"]),
                                           const("trunk_b", sd["trunk.bias"])], ["trunk"], transB=1))
    nodes.append(rectifier("trunk", "trunkr"))
    for name, _ in OUTPUTS:
        w, b = sd["heads.%s.weight" % name].copy(), sd["heads.%s.bias" % name].copy()
        if name.startswith("T"):   # weight 0 = 1 - the other four, folded into the layer
            w[0] = -w[1:].sum(axis=0)
            b[0] = 1.0 - b[1:].sum()
        nodes.append(helper.make_node("Gemm", ["trunkr", const(name + "_w", w), const(name + "_b", b)], [name],
                                      transB=1))
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 5, NET, NET]),
              helper.make_tensor_value_info("face_hist", TensorProto.FLOAT, [1, 1, 1, HIST]),
              helper.make_tensor_value_info("back_hist", TensorProto.FLOAT, [1, 1, 1, HIST])]
    outputs = [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, n]) for name, n in OUTPUTS]
    graph = helper.make_graph(nodes, "vimora_trained_" + scene, inputs, outputs, initializer=inits)
    model = helper.make_model(graph, producer_name="vimora-train", opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    return model


def container_tensors():
    """Quantisation of the nine tensors: inputs on the 0..1 scale of 16-bit
    codes, outputs over T_RANGE and V_RANGE."""
    inputs = [container.Tensor("image", (1, 5, NET, NET), 0, 1.0 / 65535),
              container.Tensor("face_hist", (1, 1, 1, HIST), 0, 1.0 / 65535),
              container.Tensor("back_hist", (1, 1, 1, HIST), 0, 1.0 / 65535)]
    outputs = []
    for name, n in OUTPUTS:
        lo, hi = T_RANGE if name.startswith("T") else V_RANGE
        step = (hi - lo) / 65535
        outputs.append(container.Tensor(name, (1, 1, 1, n), int(round(lo / step)), step))
    return inputs, outputs


def write_container(net, scene, path):
    model = to_onnx(net, scene)
    inputs, outputs = container_tensors()
    container.write_container(path, inputs, outputs, model.SerializeToString())
    return outputs

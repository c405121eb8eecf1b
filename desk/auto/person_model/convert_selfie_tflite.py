#!/usr/bin/env python3
"""Converts MediaPipe's selfie-segmentation .tflite model to ONNX for OpenCV's DNN.

    convert_selfie_tflite.py MODEL.tflite OUT.onnx

The model (mediapipe==0.10.14 wheel, mediapipe/modules/selfie_segmentation/
selfie_segmentation.tflite, Apache-2.0) is a small MobileNetV3-style encoder
and decoder: 256 x 256 RGB in 0..1 (NHWC), one sigmoid person map out.

What the conversion does:
- fp16 constants behind DEQUANTIZE are folded into float32 initialisers;
- NHWC becomes NCHW (input 1 x 3 x 256 x 256, output 1 x 1 x 256 x 256); weights are
  reordered (conv OHWI -> OIHW, depthwise 1HWC -> C1HW, transposed conv
  OHWI -> IOHW), per-channel constants become (1, C, 1, 1);
- TFLite's SAME padding becomes explicit ONNX pads (the extra row/column goes
  after, as TFLite does);
- the custom Convolution2DTransposeBias op becomes ConvTranspose with bias;
- HARD_SWISH becomes the opset-14 HardSwish; global AVERAGE_POOL_2D becomes
  GlobalAveragePool; RESIZE_BILINEAR with half-pixel centres becomes Resize
  (linear, half_pixel) with constant scales.
Runs on Debian's python3 with python3-onnx and python3-numpy and the PyPI
package tflite (flatbuffer reader), e.g. in a venv with system site packages.
"""
import struct
import sys

import numpy as np
import onnx
import tflite
from onnx import TensorProto, helper, numpy_helper

OPS = {v: k for k, v in tflite.BuiltinOperator.__dict__.items() if not k.startswith("_")}
DTYPES = {tflite.TensorType.FLOAT32: np.float32, tflite.TensorType.FLOAT16: np.float16, tflite.TensorType.INT32: np.int32}
SAME, VALID = tflite.Padding.SAME, tflite.Padding.VALID


class Converter:
    def __init__(self, path):
        data = open(path, "rb").read()
        self.m = tflite.Model.GetRootAsModel(data, 0)
        self.g = self.m.Subgraphs(0)
        self.nodes, self.inits, self.consts, self.count = [], [], {}, 0

    def shape(self, t):
        return self.g.Tensors(t).ShapeAsNumpy().tolist()

    def const(self, t):
        """The value of a constant tensor (or a folded DEQUANTIZE output), else None."""
        if t in self.consts:
            return self.consts[t]
        tensor = self.g.Tensors(t)
        buf = self.m.Buffers(tensor.Buffer())
        if buf is None or buf.DataLength() == 0:
            return None
        arr = np.frombuffer(buf.DataAsNumpy().tobytes(), dtype=DTYPES[tensor.Type()]).reshape(self.shape(t))
        return arr

    def name(self, t):
        return "t%d" % t

    def init(self, arr, hint):
        self.count += 1
        n = "%s_%d" % (hint, self.count)
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(arr), n))
        return n

    def node(self, op, inputs, outputs, **attrs):
        self.nodes.append(helper.make_node(op, inputs, outputs, **attrs))

    def activation(self, out_t, fused, produced):
        """Applies a fused activation to `produced`, writing the op's output."""
        if fused == tflite.ActivationFunctionType.NONE:
            self.node("Identity", [produced], [self.name(out_t)])
        elif fused == tflite.ActivationFunctionType.RELU:
            self.node("Relu", [produced], [self.name(out_t)])
        else:
            raise SystemExit("unsupported fused activation %d" % fused)

    @staticmethod
    def same_pads(in_hw, k_hw, s_hw, out_hw):
        pads_begin, pads_end = [], []
        for i, k, s, o in zip(in_hw, k_hw, s_hw, out_hw):
            total = max((o - 1) * s + k - i, 0)
            pads_begin.append(total // 2)
            pads_end.append(total - total // 2)
        return pads_begin + pads_end

    def operand(self, t):
        """Name of an operand of an elementwise op, constants laid out for NCHW."""
        c = self.const(t)
        if c is None:
            return self.name(t)
        c = c.astype(np.float32)
        if c.ndim == 4:
            c = c.transpose(0, 3, 1, 2)
        elif c.ndim == 1 and c.size > 1:
            c = c.reshape(1, -1, 1, 1)
        return self.init(c, "k")

    def convert(self):
        g = self.g
        in_t, out_t = g.Inputs(0), g.Outputs(0)
        n, h, w, c = self.shape(in_t)
        # The ONNX input is already NCHW.
        self.node("Identity", ["input"], [self.name(in_t)])
        for i in range(g.OperatorsLength()):
            op = g.Operators(i)
            code = self.m.OperatorCodes(op.OpcodeIndex())
            kind = OPS.get(max(code.BuiltinCode(), code.DeprecatedBuiltinCode()))
            ins = [op.Inputs(j) for j in range(op.InputsLength())]
            out = op.Outputs(0)
            opt = op.BuiltinOptions()
            if kind == "DEQUANTIZE":
                self.consts[out] = self.const(ins[0]).astype(np.float32)
            elif kind in ("CONV_2D", "DEPTHWISE_CONV_2D"):
                o = (tflite.Conv2DOptions if kind == "CONV_2D" else tflite.DepthwiseConv2DOptions)()
                o.Init(opt.Bytes, opt.Pos)
                wgt = self.const(ins[1]).astype(np.float32)
                bias = self.const(ins[2]).astype(np.float32)
                in_shape, out_shape = self.shape(ins[0]), self.shape(out)
                if kind == "CONV_2D":
                    wn, group, k = wgt.transpose(0, 3, 1, 2), 1, wgt.shape[1:3]
                else:
                    if o.DepthMultiplier() != 1:
                        raise SystemExit("depth multiplier %d" % o.DepthMultiplier())
                    wn, group, k = wgt.transpose(3, 0, 1, 2), in_shape[3], wgt.shape[1:3]
                pads = self.same_pads(in_shape[1:3], k, (o.StrideH(), o.StrideW()), out_shape[1:3]) if o.Padding() == SAME else [0, 0, 0, 0]
                tmp = self.name(out) + "_pre"
                self.node("Conv", [self.name(ins[0]), self.init(wn, "w"), self.init(bias, "b")], [tmp],
                          kernel_shape=list(k), strides=[o.StrideH(), o.StrideW()], pads=pads, group=group,
                          dilations=[o.DilationHFactor(), o.DilationWFactor()])
                self.activation(out, o.FusedActivationFunction(), tmp)
            elif kind in ("ADD", "MUL"):
                o = (tflite.AddOptions if kind == "ADD" else tflite.MulOptions)()
                o.Init(opt.Bytes, opt.Pos)
                tmp = self.name(out) + "_pre"
                self.node("Add" if kind == "ADD" else "Mul", [self.operand(ins[0]), self.operand(ins[1])], [tmp])
                self.activation(out, o.FusedActivationFunction(), tmp)
            elif kind == "RELU":
                self.node("Relu", [self.name(ins[0])], [self.name(out)])
            elif kind == "LOGISTIC":
                self.node("Sigmoid", [self.name(ins[0])], [self.name(out)])
            elif kind == "HARD_SWISH":
                self.node("HardSwish", [self.name(ins[0])], [self.name(out)])
            elif kind == "AVERAGE_POOL_2D":
                o = tflite.Pool2DOptions()
                o.Init(opt.Bytes, opt.Pos)
                in_shape = self.shape(ins[0])
                if (o.FilterHeight(), o.FilterWidth()) != tuple(in_shape[1:3]) or o.Padding() != VALID:
                    raise SystemExit("only global average pooling is supported")
                tmp = self.name(out) + "_pre"
                self.node("GlobalAveragePool", [self.name(ins[0])], [tmp])
                self.activation(out, o.FusedActivationFunction(), tmp)
            elif kind == "RESIZE_BILINEAR":
                o = tflite.ResizeBilinearOptions()
                o.Init(opt.Bytes, opt.Pos)
                in_shape, out_shape = self.shape(ins[0]), self.shape(out)
                mode = "half_pixel" if o.HalfPixelCenters() else ("align_corners" if o.AlignCorners() else "asymmetric")
                scales = np.array([1, 1, out_shape[1] / in_shape[1], out_shape[2] / in_shape[2]], dtype=np.float32)
                self.node("Resize", [self.name(ins[0]), self.init(np.zeros(0, np.float32), "roi"), self.init(scales, "scales")],
                          [self.name(out)], mode="linear", coordinate_transformation_mode=mode)
            elif kind == "CUSTOM" and code.CustomCode() == b"Convolution2DTransposeBias":
                padding, stride_w, stride_h = struct.unpack("<iii", bytes(op.CustomOptionsAsNumpy()))
                wgt = self.const(ins[1]).astype(np.float32)  # O, KH, KW, I
                bias = self.const(ins[2]).astype(np.float32)
                in_shape, out_shape = self.shape(ins[0]), self.shape(out)
                k = wgt.shape[1:3]
                # Padding 1 is SAME in TFLite's C enum: the output is the input times the stride.
                if padding != 1 or out_shape[1] != in_shape[1] * stride_h:
                    raise SystemExit("unexpected transposed convolution geometry")
                total = [max(k[0] - stride_h, 0), max(k[1] - stride_w, 0)]
                pads = [total[0] // 2, total[1] // 2, total[0] - total[0] // 2, total[1] - total[1] // 2]
                self.node("ConvTranspose", [self.name(ins[0]), self.init(wgt.transpose(3, 0, 1, 2), "w"), self.init(bias, "b")],
                          [self.name(out)], kernel_shape=list(k), strides=[stride_h, stride_w], pads=pads)
            else:
                raise SystemExit("unsupported operator %s" % kind)
        self.node("Identity", [self.name(out_t)], ["mask"])
        graph = helper.make_graph(self.nodes, "selfie_segmentation",
                                  [helper.make_tensor_value_info("input", TensorProto.FLOAT, [n, c, h, w])],
                                  [helper.make_tensor_value_info("mask", TensorProto.FLOAT, [n, 1, h, w])],
                                  initializer=self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 14)], producer_name="vimora convert_selfie_tflite")
        model.ir_version = 7
        onnx.checker.check_model(model)
        return model


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    model = Converter(sys.argv[1]).convert()
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(model.SerializeToString())
    import os
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])


if __name__ == "__main__":
    main()

"""Checks that the trained network and tables mean in the library what they
mean in training.

adapter_check: runs the exported graph with OpenCV's DNN module (the
engine of the host NN adapter) on 16-bit quantised inputs, quantises its
outputs as the adapter does and compares them with PyTorch's outputs in
units of each output's quantisation step.

chain_fixture: a text fixture for the C++ test tests/train: the network's
outputs on a pattern input that the test rebuilds bit for bit, the vertex
positions, the mixed colour of a small pattern photo after the three tables
and the region mix, and the blended result. The test runs the library's own
forms (network handle, IntervalsPostProc, MegerLutsOri,
AdaintTriLinearForwardCpu, MergeFBSkin, RGBToNV12AddStride, YUVPostProcess)
and compares.

Pattern network input (448 x 448, codes, channel-last as the pre-processing
writes it): R = 257 * (255 x / 447), G = 257 * (255 y / 447),
B = 257 * (255 (x + 2 y) / 1341) (integer divisions); portrait 65535 inside
the ellipse centred (224, 260) with half-axes 150 and 200, skin 65535
inside the ellipse centred (224, 120) with half-axes 55 and 70 (integer
tests (dx^2 a'^2 + dy^2 a^2 <= a^2 a'^2)), else 0. Histograms as the
pre-processing counts them from this input.

Pattern photo (64 x 48): R = 4 x, G = 5 y, B = (3 x + 2 y) mod 256;
portrait weight byte = min(255, 8 x), skin weight byte = min(255, 6 y) if
x >= 24 else 0.
"""

import os
import tempfile

import cv2
import numpy as np
import torch

import net as netmod
import pipeline
import vimora_ops as ops

PW, PH = 64, 48


def in_ellipse(x, y, cx, cy, ax, ay):
    dx, dy = x - cx, y - cy
    return dx * dx * ay * ay + dy * dy * ax * ax <= ax * ax * ay * ay


def pattern_net_input():
    y, x = np.mgrid[0:448, 0:448].astype(np.int64)
    codes = np.zeros((448, 448, 5), np.int64)
    codes[..., 0] = 257 * (255 * x // 447)
    codes[..., 1] = 257 * (255 * y // 447)
    codes[..., 2] = 257 * (255 * (x + 2 * y) // 1341)
    codes[..., 3] = np.where(in_ellipse(x, y, 224, 260, 150, 200), 65535, 0)
    codes[..., 4] = np.where(in_ellipse(x, y, 224, 120, 55, 70), 65535, 0)
    levels = codes[..., :3] // 257
    face = np.zeros(768, np.float32)
    back = np.zeros(768, np.float32)
    skin = codes[..., 4] != 0
    bg = codes[..., 3] == 0
    for c in range(3):
        face[c * 256:(c + 1) * 256] = np.bincount(levels[..., c][skin], minlength=256)
        back[c * 256:(c + 1) * 256] = np.bincount(levels[..., c][bg], minlength=256)
    face /= np.float32(max(int(skin.sum()), 1))
    back /= np.float32(max(int(bg.sum()), 1))
    return codes.astype(np.uint16), face, back


def pattern_photo():
    y, x = np.mgrid[0:PH, 0:PW].astype(np.int64)
    rgb = np.stack([4 * x, 5 * y, (3 * x + 2 * y) % 256], axis=-1).astype(np.uint8)
    m = np.minimum(255, 8 * x).astype(np.uint8)
    s = np.where(x >= 24, np.minimum(255, 6 * y), 0).astype(np.uint8)
    return rgb, m, s


def quantise(x, e, step):
    return np.clip(np.round(x.astype(np.float64) / step - e), 0, 65535)


def torch_outputs(net, codes, face, back):
    image = torch.from_numpy(codes.astype(np.float32) / 65535).permute(2, 0, 1).unsqueeze(0)
    with torch.no_grad():
        outs = net(image, torch.from_numpy(face).reshape(1, 1, 1, 768), torch.from_numpy(back).reshape(1, 1, 1, 768))
    return {k: v.reshape(-1).numpy().astype(np.float64) for k, v in outs.items()}


def adapter_check(net, container_path):
    """Max difference between PyTorch and the OpenCV DNN run of the
    container, in quantisation steps, on three inputs."""
    with open(container_path, "rb") as f:
        blob = f.read()
    offset, size = np.frombuffer(blob[16:24], "<u4")
    inputs, outputs = netmod.container_tensors()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "g.onnx")
        with open(path, "wb") as f:
            f.write(blob[offset:offset + size])
        dnn = cv2.dnn.readNetFromONNX(path)
    rng = np.random.RandomState(3)
    codes, face, back = pattern_net_input()
    cases = [("pattern", codes, face, back),
             ("zero", np.zeros_like(codes), np.zeros(768, np.float32), np.zeros(768, np.float32))]
    noise = rng.randint(0, 256, size=(448, 448, 3)) * 257
    cases.append(("noise", np.concatenate([noise, codes[..., 3:]], axis=-1).astype(np.uint16),
                  np.full(768, 1 / 256, np.float32), np.full(768, 1 / 256, np.float32)))
    worst = 0.0
    per = {}
    for name, c, fh, bh in cases:
        # what the library hands the adapter: histogram codes, image codes
        fq = quantise(fh, inputs[1].equivalent_to_0, inputs[1].step) * inputs[1].step
        bq = quantise(bh, inputs[2].equivalent_to_0, inputs[2].step) * inputs[2].step
        ref = torch_outputs(net, c, fq.astype(np.float32), bq.astype(np.float32))
        dnn.setInput((c.astype(np.float32) / 65535).transpose(2, 0, 1)[None].copy(), "image")
        dnn.setInput(fq.astype(np.float32).reshape(1, 1, 1, 768), "face_hist")
        dnn.setInput(bq.astype(np.float32).reshape(1, 1, 1, 768), "back_hist")
        got = dnn.forward([n for n, _ in netmod.OUTPUTS])
        for (oname, _), g, t in zip(netmod.OUTPUTS, got, outputs):
            q = quantise(g.reshape(-1), t.equivalent_to_0, t.step)
            deq = (q + t.equivalent_to_0) * t.step
            steps = float(np.max(np.abs(deq - ref[oname])) / t.step)
            per["%s/%s" % (name, oname)] = round(steps, 3)
            worst = max(worst, steps)
    if worst > 1.0:
        raise RuntimeError("adapter outputs differ from PyTorch by %.2f quantisation steps" % worst)
    return {"max_steps": round(worst, 3), "cases": per,
            "summary": "OpenCV DNN within %.3f quantisation steps of PyTorch" % worst}


def fmt(name, values):
    return name + " " + " ".join("%.9g" % v for v in np.asarray(values).reshape(-1)) + "\n"


def chain_fixture(net, basis_f, basis_b, scene, strengths):
    codes, face, back = pattern_net_input()
    inputs, _ = netmod.container_tensors()
    # the histograms as the library quantises them for the adapter
    face = (quantise(face, inputs[1].equivalent_to_0, inputs[1].step) * inputs[1].step).astype(np.float32)
    back = (quantise(back, inputs[2].equivalent_to_0, inputs[2].step) * inputs[2].step).astype(np.float32)
    outs = torch_outputs(net, codes, face, back)
    rgb, m8, s8 = pattern_photo()
    chain = pipeline.Chain(scene)
    chain.strengths = tuple(strengths)
    t = {k: torch.from_numpy(v.astype(np.float32)).unsqueeze(0) for k, v in outs.items()}
    x = torch.from_numpy(rgb.reshape(1, -1, 3).astype(np.float32) / 255)
    m = torch.from_numpy(m8.reshape(1, -1).astype(np.float64) / 255).float()
    s = torch.from_numpy(s8.reshape(1, -1).astype(np.float64) / 255).float()
    with torch.no_grad():
        out, mixed, _ = chain.render(t, basis_f, basis_b, x, m, s)
    text = "# pattern fixture of the %s bundle (tools/train/parity.py)\n" % scene
    text += "size %d %d\n" % (PW, PH)
    text += fmt("strengths", chain.strengths)
    text += "blend_rise %d\n" % pipeline.BLEND_RISE[scene]
    for name, _ in netmod.OUTPUTS:
        text += fmt(name, outs[name])
    for name in ("VF", "VB", "VSkin"):
        text += fmt("coord_" + name[1:], ops.intervals(t[name]).reshape(-1).numpy())
    text += fmt("mixed", mixed.reshape(-1).numpy())
    text += fmt("blended", np.round(out.reshape(-1).numpy() * 255))
    return text

// CPU steps of the GPU pre-processing family: the colour histograms of the
// finished 16-bit network input, the face rectangle in network-input
// coordinates, and the point-in-first-face test.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

namespace vimora {

// histF, histB: 768 floats each (index channel * 256 + level). netIn:
// width x height pixels of five 16-bit values (R, G, B on the scale
// v * 257, portrait mask, skin mask). A pixel counts in histF where its skin
// value is non-zero and, independently, in histB where its portrait value is
// zero; each histogram is divided by its count (1 when empty, and both are 1
// without rows). firstFaceInfo is only logged. 0, or RC_NullPointer.
TRetCode CalRgbHistNew(float* histF, float* histB, const uint16_t* netIn, FaceInfo firstFaceInfo, int width,
                       int height);

// 1 when (int)left < x < (int)right and (int)top < y < (int)bottom, else 0.
int CheckPointInFirstFaceGpu(int x, int y, FaceInfo firstFaceInfo);

// The face rectangle in the coordinates of a side x side network input
// turned by phoneAngle, with sX = width / side and sY = height / side; the
// other fields of *mapped are zero. 90 maps (x, y) to (y, side - x). False
// (and *mapped untouched) for an angle other than 0, 90, 180, 270.
bool MapFaceToNetInput(const FaceInfo& face, int phoneAngle, float sX, float sY, float side, FaceInfo* mapped);

}  // namespace vimora

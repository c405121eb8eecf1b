// The CPU form of the pre-processing: photo to RGB, network-sized RGB and
// masks, histograms, rotation to the phone's orientation, and the packed
// five-channel 8-bit network input.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// iParam: its inputType (3 NV12, otherwise NV21) and phoneAngle are read.
// histF, histB: 768 floats each. netIn: netSize * netSize * 5 bytes (R, G, B,
// portrait mask, skin mask). oRgb: width * height * 3 bytes. Returns 0, or
// -1 at the first failing step.
VIMORA_API int PreProssCpu(const AiLutInput* iParam, float* histF, float* histB, uint8_t* netIn, const uint8_t* iYuv,
                           uint8_t* oRgb, int width, int height, int stride, const uint8_t* mask, int maskW, int maskH,
                           const uint8_t* skinMask, int skinMaskW, int skinMaskH, int netSize, FaceInfo firstFaceInfo);

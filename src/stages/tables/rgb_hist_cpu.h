// Face (skin) and background colour histograms of a packed 8-bit RGB image,
// and the point-in-first-face test.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// histF and histB: 768 floats each, index channel * 256 + level. A pixel
// counts in histF where skinMask is non-zero and, independently, in histB
// where iMask is 0; each histogram is divided by its pixel count (1 when
// empty). 0, or -1 for a null pointer.
VIMORA_API int CalRgbHist(float* histF, float* histB, const uint8_t* iRgb, const uint8_t* iMask,
                          const uint8_t* skinMask, FaceInfo firstFaceInfo, int width, int height);

// 1 when (int)left < x < (int)right and (int)top < y < (int)bottom, else 0.
VIMORA_API int CheckPointInFirstFace(int x, int y, FaceInfo firstFaceInfo);

namespace vimora {

// The last step of both histogram forms: each region's level counts divided
// by its pixel count (1 when empty) into histF and histB; the counts are
// logged under func.
void WriteHistogramShares(const uint32_t (&face)[3][256], const uint32_t (&back)[3][256], int sumF, int sumB,
                          float* histF, float* histB, const char* func);

}  // namespace vimora

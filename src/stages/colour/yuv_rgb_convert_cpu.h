// NV12/NV21 to packed RGB and back on the CPU: the reference conversion of
// the GPU pre-processing and post-processing kernels.
//
// The photo's luma plane has `height` rows of `stride` bytes; the chroma plane
// follows at byte stride * height with one pair per 2 x 2 block. RGB images
// are packed R, G, B rows of width * 3 bytes. Only whole 2 x 2 blocks are
// converted: with an odd width or height the last column or row is left
// untouched. All four return 0, or -1 for a null pointer or a stride below
// the width.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

VIMORA_API int NV12ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride,
                                     int unused);
VIMORA_API int NV21ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride,
                                     int unused);
VIMORA_API int RGBToNV12AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride,
                                  uint16_t unused);
VIMORA_API int RGBToNV21AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride,
                                  uint16_t unused);

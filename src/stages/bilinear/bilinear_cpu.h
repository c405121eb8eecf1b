// Bilinear resampling of packed 8-bit images with interleaved channels: the
// reference geometry of the GPU resize and network-input kernels.
//
// Byte k of pixel (row, col) lies at (row * stride + col) * channels + k.
// Destination pixel (i, j) samples the source at ((j + 0.5) * sx - 0.5,
// (i + 0.5) * sy - 0.5) with sx = srcW / dstW, sy = srcH / dstH; the two
// rows and columns around it are clamped to the image; the weighted sum is
// truncated toward zero.
//
// Sizes must be positive and strides at least the widths; anything else
// writes nothing (BilinearChl_uint8 still returns 0, the others return
// RC_InvalidArgument). Crop rectangles and windows may lie anywhere: samples
// are clamped to the source and windows outside the destination are refused,
// so no call reads or writes outside its buffers.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// Sample positions in double precision, narrowed to float. Returns 0.
VIMORA_API long BilinearChl_uint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW,
                                  int srcH, int srcStride, int channels);

// Sample positions in single precision. RC_NullPointer for a null buffer.
VIMORA_API TRetCode BilinearChlUint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW,
                                     int srcH, int srcStride, int channels);

// As BilinearChlUint8; fails with RC_InvalidArgument when fewer than 2% of
// the destination pixels (counting every stored 255) are 255.
VIMORA_API TRetCode BilinearChlUint8AndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH,
                                                      int dstStride, int srcW, int srcH, int srcStride, int channels);

// Resamples the crop rectangle (cropX, cropY, cropW, cropH) of the source;
// sample rows and columns are clamped to the whole source. Same 2% test.
VIMORA_API TRetCode BilinearChlUint8CropAndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH,
                                                          int dstStride, int srcW, int srcH, int srcStride,
                                                          int channels, int cropX, int cropY, int cropW, int cropH);

// Resamples a crop of the source into the roiW x roiH window at (roiX, roiY)
// of a side x side 16-bit destination turned by phoneAngle (clockwise, as
// the CPU rotations), each value the bilinear sum times 255, truncated.
// RC_NoImplementation (nothing written) when the window leaves the
// destination; any angle other than 0, 90, 180, 270 writes nothing.
VIMORA_API TRetCode BilinearChlUint8CropAndBackToDstROI(uint16_t* dst, const uint8_t* src, int roiX, int roiY, int roiW,
                                                        int roiH, int side, int srcW, int srcH, int srcStride,
                                                        int channels, int cropX, int cropY, int cropW, int cropH,
                                                        int phoneAngle);

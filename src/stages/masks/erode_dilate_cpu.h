// Spreading one byte value over a rectangular neighbourhood: on a 0/255 mask,
// spreading 0 erodes and spreading 255 dilates.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// Output pixel (y, x) becomes isErosion (the spreading value) when the
// window of rows y - vRadius .. y + vRadius and columns x - hRadius ..
// x + hRadius, clipped to the image, holds that value; otherwise it keeps
// the input value. Needs 0 <= radii <= 255 with a positive sum, width >=
// 2 * hRadius + 1, height >= 2 * vRadius + 1, both strides >= width and
// times >= 1, else RC_InvalidArgument. One pass is made whatever `times` is.
// The output must not overlap the input.
extern "C" VIMORA_API TRetCode ImgErodeDilate(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                              int srcStride, int hRadius, int vRadius, uint8_t isErosion, int times);

namespace vimora {

// One pass on arguments ImgErodeDilate has accepted. RC_NoImplementation
// (input copied unchanged) when its counter row cannot be obtained.
TRetCode ImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride, int srcStride,
                               int hRadius, int vRadius, uint8_t value);

// Column counters: counter[x] = number of pixels equal to the value in
// column x of the rows of the current vertical window.
using ErodeDilateCounter = uint16_t;

// The counters and the working rows of one pass.
struct ErodeDilateRows;

// The three row ranges of one pass: rows 0 .. vRadius - 1, rows vRadius ..
// height - vRadius - 1, and the last vRadius rows. Each writes its output
// rows and moves the counters on to the window of the next row.
void CalcFirstLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                           int srcStride, int hRadius, int vRadius, uint8_t value,
                                           const ErodeDilateRows& rows);
void CalcMiddleLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                            int srcStride, int hRadius, int vRadius, uint8_t value,
                                            const ErodeDilateRows& rows);
void CalcLastLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                          int srcStride, int hRadius, int vRadius, uint8_t value,
                                          const ErodeDilateRows& rows);

}  // namespace vimora

// Box filter of a single-channel byte image with mirrored borders: running
// column sums and a running row sum, a constant number of additions per
// pixel whatever the window.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

namespace vimora {

// out(y, x) = (sum of the window around (y, x)) / kernelSize^2, truncated,
// with r = (kernelSize - 1) / 2 and a (2r + 1) x (2r + 1) window (so an even
// kernelSize divides a (kernelSize - 1)^2 window by kernelSize^2). Rows and
// columns outside the image are mirrored: row -t reads row t, row
// height - 1 + t reads row height - t (columns likewise).
//
// When 2r + 1 exceeds the width or the height, the radius of that direction
// is lowered to (width - 1) / 2 or (height - 1) / 2, so every read stays
// inside the image, and the result is the truncated mean of the lowered
// window (divisor = its area): a constant image stays constant.
//
// guideImg must not be null and is not read. Rows are packed. Results: 0
// (height < 1 writes nothing); RC_NullPointer for a null pointer;
// RC_InvalidArgument for a negative width or a kernel size below 1;
// RC_Error when the column-sum row (width ints, tag "ImgMeanBlur") cannot
// be obtained or cleared.
TRetCode ImgMeanBlur(const uint8_t* inputData, const uint8_t* guideImg, uint8_t* outputData, int width, int height,
                     int kernelSize, const zla_algo_mem_allocator_t* allocator);

}  // namespace vimora

// The argument checks of the bilinear resampling members, each refusal
// logged under the calling member's name.
#pragma once

#include <cstdint>

#include "log/log.h"
#include "vimora/vimora.h"

namespace vimora::bilinear {

// A source row's bytes must be addressable with 32-bit offsets.
inline bool SourceRowFits(int srcStride, int channels) {
    return static_cast<int64_t>(srcStride) * channels <= INT32_MAX;
}

inline bool SizesValid(int dstW, int dstH, int dstStride, int srcW, int srcH, int srcStride, int channels) {
    return dstW > 0 && dstH > 0 && dstStride >= dstW && srcW > 0 && srcH > 0 && srcStride >= srcW && channels > 0 &&
           SourceRowFits(srcStride, channels);
}

// True (after the message) when either buffer is null.
inline bool NullRefused(const char* func, const void* dst, const void* src) {
    if (dst == nullptr || src == nullptr) {
        VLOG_AS(kLogError, func, "nullptr! dst = %p, src = %p\n", dst, src);
        return true;
    }
    return false;
}

// The refusals of the members with a uniform destination grid.
inline TRetCode CheckArgs(const char* func, const uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                          int srcW, int srcH, int srcStride, int channels) {
    if (NullRefused(func, dst, src)) {
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        VLOG_AS(kLogError, func,
                "invalid size! dstW = %d, dstH = %d, dstStride = %d, srcW = %d, srcH = %d, srcStride = %d, "
                "channels = %d\n",
                dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    return RC_OK;
}

}  // namespace vimora::bilinear

// The uniform-scale and crop members of the bilinear resampling (the
// geometry in bilinear_cpu.h; the engine in bilinear_resample.h).
#include "stages/bilinear_cpu.h"

#include <cstddef>
#include <cstdint>

#include "diag/log/log.h"
#include "stages/bilinear_resample.h"
#include "stages/bilinear_taps.h"

namespace vimora::bilinear {

namespace {

// Resizes interleaved byte images, whole or cropped, and can reject a result that holds too few
// 255s. Each exported member checks its arguments, derives a scale per axis, and hands Resample
// two tap functions and a ByteStore. Resample asks the taps where to sample, blends strip by strip
// and has the store write each strip row. The mask members let the store count 255s during the
// same pass and test the ratio afterwards, so a rejected mask has already been written to dst.
bool SizesValid(int dstW, int dstH, int dstStride, int srcW, int srcH, int srcStride, int channels) {
    return dstW > 0 && dstH > 0 && dstStride >= dstW && srcW > 0 && srcH > 0 && srcStride >= srcW && channels > 0 &&
           SourceRowFits(srcStride, channels);
}

// Takes the caller's name so that the log line names the exported member that refused the sizes,
// not this helper.
void LogInvalidSizes(const char* func, int dstW, int dstH, int dstStride, int srcW, int srcH, int srcStride,
                     int channels) {
    VLOG_AS(vimora::kLogError, func,
            "invalid size! dstW = %d, dstH = %d, dstStride = %d, srcW = %d, srcH = %d, srcStride = %d, "
            "channels = %d\n",
            dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
}

// Stores truncated sums as bytes into a strided destination; counts the
// stored 255s when kCount.
template <bool kCount>
struct ByteStore {
    uint8_t* dst;
    size_t rowBytes;  // dstStride * channels
    // Resample takes the sink by value; counting through a pointer lets every copy add to the
    // caller's one total. Null in the form that does not count.
    int64_t* count;
    // Runs once per row of each strip, so a row wider than one strip arrives in several calls and
    // the count has to accumulate.
    void operator()(int i, int64_t e0, int n, const Blend& blend) const {
        // e0 counts elements, not pixels, so it is already a byte offset. With rowBytes = 30, row
        // 2 and e0 = 6 start at byte 66.
        uint8_t* o = dst + static_cast<size_t>(i) * rowBytes + static_cast<size_t>(e0);
        // The blend's arrays start at the strip's first element, hence offset 0 here although o is
        // advanced by e0.
        const int c = BlendRowToBytes<kCount>(o, blend, 0, n);
        if (kCount) {
            *count += c;
        }
    }
};

}  // namespace

// Opens the straight three-channel path of Resample to the plain store only. That path bypasses
// the sink and BlendDirect3 returns no count, so a counting store sent through it would miss
// pixels. The specialization must stay ahead of the first Resample call that uses this store.
template <>
struct DirectRow<ByteStore<false>> {
    static constexpr bool kAble = true;
    // Must give the same address as the store's operator(), since one image may mix rows written
    // by either route.
    static uint8_t* Of(const ByteStore<false>& s, int i, int64_t e0) {
        return s.dst + static_cast<size_t>(i) * s.rowBytes + static_cast<size_t>(e0);
    }
};

namespace {

// The uniform-scale members without a crop.
template <bool kCount>
void ResampleFloat(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                   int srcStride, int channels, int64_t* count) {
    // Source pixels per destination pixel. Going from 8 to 4 columns gives 2, and column 0 samples
    // at 2 * 0.5 - 0.5 = 0.5, halfway between source columns 0 and 1. Going from 2 to 4 gives 0.5
    // and position -0.25, where EdgeTap sets both indices to 0.
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    ByteStore<kCount> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), count};
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return EdgeTap(PosFloat(i, sy), srcH); },
        [&](int j) { return EdgeTap(PosFloat(j, sx), srcW); }, store);
}

// The 2% test shared by the two mask members.
constexpr float kMinValidRatio = 0.02f;

}  // namespace

}  // namespace vimora::bilinear

using vimora::bilinear::ByteStore;
using vimora::bilinear::CropTap;
using vimora::bilinear::EdgeTap;
using vimora::bilinear::kMinValidRatio;
using vimora::bilinear::LogInvalidSizes;
using vimora::bilinear::PosFloat;
using vimora::bilinear::PosWidened;
using vimora::bilinear::Resample;
using vimora::bilinear::ResampleFloat;
using vimora::bilinear::SizesValid;

long BilinearChl_uint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                       int srcStride, int channels) {
    // Refused arguments leave dst untouched and return the same 0 as a finished resize, without a
    // log line.
    if (dst == nullptr || src == nullptr || !SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        return 0;
    }
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    ByteStore<false> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), nullptr};
    // Differs from ResampleFloat only in computing positions in double before narrowing. The
    // rounding can differ, and as sums are truncated, so can a stored byte; the two position
    // functions are not interchangeable.
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return EdgeTap(PosWidened(i, sy), srcH); },
        [&](int j) { return EdgeTap(PosWidened(j, sx), srcW); }, store);
    return 0;
}

TRetCode BilinearChlUint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                          int srcStride, int channels) {
    // Tested before the sizes, so a call with both faults reports RC_NullPointer.
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        LogInvalidSizes(__func__, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    ResampleFloat<false>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, nullptr);
    return RC_OK;
}

TRetCode BilinearChlUint8AndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                                           int srcW, int srcH, int srcStride, int channels) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        LogInvalidSizes(__func__, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    int64_t count = 0;
    ResampleFloat<true>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, &count);
    // The product is widened first so that large dimensions do not overflow int. For a
    // single-channel 100 x 100 mask, 200 values of 255 give 0.02 and pass, while 199 fail. Only
    // bytes stored as exactly 255 count; a sum of 254.9 truncates to 254.
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(dstW) * dstH);
    VLOGI("validPixelRatio = %f, validPixelNum = %d", ratio, static_cast<int>(count));
    // Shares its return code with invalid sizes; in this case dst holds the complete resized mask.
    if (ratio < kMinValidRatio) {
        VLOGE("the Mask is not valid!, validPixelRatio = %f < 0.02f", ratio);
        return RC_InvalidArgument;
    }
    return RC_OK;
}

TRetCode BilinearChlUint8CropAndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                                               int srcW, int srcH, int srcStride, int channels, int cropX, int cropY,
                                               int cropW, int cropH) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        LogInvalidSizes(__func__, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    // The scale comes from the crop, while SizesValid has checked only the image sizes. The crop
    // may reach past the image, because CropTap clamps each index to the source.
    const float sx = static_cast<float>(cropW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(cropH) / static_cast<float>(dstH);
    int64_t count = 0;
    ByteStore<true> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), &count};
    // Clamping is to the source, not to the crop, so samples at the crop's border can blend in a
    // neighbour outside it. With cropX = 10, cropW = 2 and dstW = 4, column 0 lies at -0.25 and
    // blends columns 9 and 10 with fraction 0.75.
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return CropTap(PosFloat(i, sy), cropY, srcH); },
        [&](int j) { return CropTap(PosFloat(j, sx), cropX, srcW); }, store);
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(dstW) * dstH);
    if (ratio < kMinValidRatio) {
        VLOGE("the Mask is not valid!, validPixelRatio = %f < 0.02f", ratio);
        return RC_InvalidArgument;
    }
    return RC_OK;
}


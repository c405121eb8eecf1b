// The uniform-scale and crop members of the bilinear resampling (the
// geometry in bilinear_cpu.h; the engine in bilinear_resample.h).
#include "stages/bilinear/bilinear_cpu.h"

#include <cstddef>
#include <cstdint>

#include "log/log.h"
#include "stages/bilinear/bilinear_args.h"
#include "stages/bilinear/bilinear_resample.h"
#include "stages/bilinear/bilinear_taps.h"

namespace vimora::bilinear {

namespace {

// Stores truncated sums as bytes into a strided destination; counts the
// stored 255s when kCount.
template <bool kCount>
struct ByteStore {
    uint8_t* dst;
    size_t rowBytes;  // dstStride * channels
    // Read only when kCount is true, so the members that don't count pass null.
    int64_t* count;
    // Takes destination row i and the n elements from e0 on, where e0 counts bytes, not pixels.
    // With a stride of 4 pixels and 3 channels rowBytes is 12, so row 2 with e0 = 6 starts at byte
    // 30.
    void operator()(int i, int64_t e0, int n, const Blend& blend) const {
        uint8_t* o = dst + static_cast<size_t>(i) * rowBytes + static_cast<size_t>(e0);
        // The strip's position is already in the pointer o, so the blend itself is read from its
        // element 0.
        const int c = BlendRowToBytes<kCount>(o, blend, 0, n);
        if (kCount) {
            *count += c;
        }
    }
};

}  // namespace

// Lets rows of the non-counting store be written straight to their destination. ByteStore<true>
// has no such specialisation here because it needs the count from BlendRowToBytes, which
// BlendDirect3 does not return. It stands outside the unnamed namespace, as a specialisation must
// be declared in a namespace enclosing its primary template.
template <>
struct DirectRow<ByteStore<false>> {
    static constexpr bool kAble = true;
    // Must give the same address as ByteStore::operator(), or direct and gathered strips would
    // land in different places.
    static uint8_t* Of(const ByteStore<false>& s, int i, int64_t e0) {
        return s.dst + static_cast<size_t>(i) * s.rowBytes + static_cast<size_t>(e0);
    }
};

namespace {

// The uniform-scale members without a crop; Pos places the samples.
template <bool kCount, float (*Pos)(int, float)>
void ResampleUniform(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                     int srcStride, int channels, int64_t* count) {
    // Source pixels per destination pixel. Shrinking 8 columns to 4 gives sx = 2, so column 1
    // samples at 1.5 * 2 - 0.5 = 2.5, halfway between source columns 2 and 3. The callers have
    // already refused a zero dstW or dstH.
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    ByteStore<kCount> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), count};
    // The first callback places rows (sy, srcH), the second columns (sx, srcW).
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return EdgeTap(Pos(i, sy), srcH); },
        [&](int j) { return EdgeTap(Pos(j, sx), srcW); }, store);
}

// The 2% test shared by the two mask members.
constexpr float kMinValidRatio = 0.02f;

}  // namespace

}  // namespace vimora::bilinear

// The exported members are put together from the parts in vimora::bilinear.
using namespace vimora::bilinear;

long BilinearChl_uint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                       int srcStride, int channels) {
    // Tests the arguments directly rather than through CheckArgs, so a refusal is silent: nothing
    // is logged and the result is the same 0 as on success.
    if (dst == nullptr || src == nullptr || !SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        return 0;
    }
    // PosWidened is what sets this member apart from BilinearChlUint8; with PosFloat some samples
    // could shift slightly.
    ResampleUniform<false, PosWidened>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, nullptr);
    return 0;
}

TRetCode BilinearChlUint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                          int srcStride, int channels) {
    const TRetCode checked = CheckArgs(__func__, dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
    if (checked != RC_OK) {
        return checked;
    }
    ResampleUniform<false, PosFloat>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, nullptr);
    return RC_OK;
}

TRetCode BilinearChlUint8AndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                                           int srcW, int srcH, int srcStride, int channels) {
    const TRetCode checked = CheckArgs(__func__, dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
    if (checked != RC_OK) {
        return checked;
    }
    // ByteStore adds each strip's count to this total, so it must start at zero.
    int64_t count = 0;
    ResampleUniform<true, PosFloat>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, &count);
    // Stored 255 elements are divided by pixels, so with several channels the ratio can exceed 1.
    // The product is taken in 64 bits because dstW * dstH can pass the int range.
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(dstW) * dstH);
    VLOGI("validPixelRatio = %f, validPixelNum = %d", ratio, static_cast<int>(count));
    // For a one-channel 100 x 100 mask, 200 stored 255s just pass and 199 fail. The destination is
    // already fully written by then, so a failure does not undo the resize.
    if (ratio < kMinValidRatio) {
        VLOGE("the Mask is not valid!, validPixelRatio = %f < 0.02f", ratio);
        return RC_InvalidArgument;
    }
    return RC_OK;
}

TRetCode BilinearChlUint8CropAndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                                               int srcW, int srcH, int srcStride, int channels, int cropX, int cropY,
                                               int cropW, int cropH) {
    const TRetCode checked = CheckArgs(__func__, dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
    if (checked != RC_OK) {
        return checked;
    }
    // The scale comes from the crop, not the source: a crop 50 wide into 100 columns gives 0.5,
    // and column 0 lies at 0.5 * 0.5 - 0.5 = -0.25 from the crop's left edge. CheckArgs does not
    // look at the crop values.
    const float sx = static_cast<float>(cropW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(cropH) / static_cast<float>(dstH);
    int64_t count = 0;
    ByteStore<true> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), &count};
    // Clamping uses srcH and srcW rather than the crop's size, so samples at the crop's border can
    // blend in source pixels just outside it.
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

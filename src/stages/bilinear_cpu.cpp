// Bilinear resampling.
//
// Every member computes, per destination element, the single-precision sum
// w00*a + w01*b + w10*c + w11*d (in this order) with w00 = (1-fy)(1-fx),
// w01 = (1-fy)fx, w10 = fy(1-fx), w11 = fy*fx. The members differ only in how
// a destination row or column maps to its two source rows or columns and
// fraction, and in how the sum is stored.
//
// For speed the destination is processed in column strips: for each strip
// the column taps are computed once, and each source row the strip needs is
// gathered once into float arrays (the values at the left and the right
// sample column), which all destination rows sampling that source row
// reuse. The inner loop is then plain float arithmetic on contiguous arrays.
#include "stages/bilinear_cpu.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "diag/log.h"
#include "stages/stage_math.h"

namespace {

using vimora::ClampI64;
using vimora::TruncToInt64;

// Two source indices (already inside 0..n-1) and the fraction between them.
struct Tap {
    int64_t i0;
    int64_t i1;
    float f;
};

// Clamping of BilinearChl_uint8 and BilinearChlUint8: the second index is 0
// left of the image, the next index inside, the last index at the far edge.
inline Tap EdgeTap(float pos, int n) {
    const float fl = std::floor(pos);
    const int64_t p0 = TruncToInt64(fl);
    const int64_t last = n - 1;
    Tap t;
    t.i0 = ClampI64(p0, 0, last);
    t.i1 = p0 < 0 ? 0 : (p0 < last ? p0 + 1 : last);
    t.f = pos - fl;
    return t;
}

// Clamping of the crop members: both indices offset by the crop origin and
// clamped to the whole source.
inline Tap CropTap(float pos, int64_t origin, int n) {
    const float fl = std::floor(pos);
    const int64_t p0 = origin + TruncToInt64(fl);
    Tap t;
    t.i0 = ClampI64(p0, 0, n - 1);
    t.i1 = ClampI64(p0 + 1, 0, n - 1);
    t.f = pos - fl;
    return t;
}

// Position in double precision with the float scale widened, narrowed.
inline float PosWidened(int d, float scale) {
    return static_cast<float>((static_cast<double>(d) + 0.5) * static_cast<double>(scale) - 0.5);
}

// Position in single precision throughout.
inline float PosFloat(int d, float scale) { return scale * (static_cast<float>(d) + 0.5f) - 0.5f; }

constexpr int kStrip = 512;  // destination elements per column strip

struct GatheredRow {
    int64_t row = -1;
    float a[kStrip];  // value at the left sample column
    float b[kStrip];  // value at the right sample column
};

// Resamples a dstW x dstH grid. rowTap(i) and colTap(j) give the taps;
// store(i, e0, n, sums) receives the sums of elements e0 .. e0 + n - 1 of
// destination row i (element = column * channels + channel).
template <class RowTapFn, class ColTapFn, class StoreFn>
void Resample(const uint8_t* src, int srcStride, int channels, int dstW, int dstH, RowTapFn rowTap, ColTapFn colTap,
              StoreFn store) {
    const int64_t ch = channels;
    const int64_t rowElems = static_cast<int64_t>(dstW) * ch;
    const size_t srcRowBytes = static_cast<size_t>(srcStride) * static_cast<size_t>(channels);

    int64_t off0[kStrip];
    int64_t off1[kStrip];
    float fx[kStrip];
    float omfx[kStrip];
    float sums[kStrip];
    GatheredRow slotA;
    GatheredRow slotB;

    for (int64_t e0 = 0; e0 < rowElems; e0 += kStrip) {
        const int n = static_cast<int>(rowElems - e0 < kStrip ? rowElems - e0 : kStrip);
        {
            int64_t j = e0 / ch;
            int64_t k = e0 % ch;
            Tap t = colTap(static_cast<int>(j));
            for (int e = 0; e < n; ++e) {
                off0[e] = t.i0 * ch + k;
                off1[e] = t.i1 * ch + k;
                fx[e] = t.f;
                omfx[e] = 1.0f - t.f;
                if (++k == ch && e + 1 < n) {
                    k = 0;
                    t = colTap(static_cast<int>(++j));
                }
            }
        }
        GatheredRow* r0 = &slotA;
        GatheredRow* r1 = &slotB;
        r0->row = -1;
        r1->row = -1;
        auto gather = [&](GatheredRow* g, int64_t row) {
            const uint8_t* p = src + static_cast<size_t>(row) * srcRowBytes;
            for (int e = 0; e < n; ++e) {
                g->a[e] = static_cast<float>(p[off0[e]]);
                g->b[e] = static_cast<float>(p[off1[e]]);
            }
            g->row = row;
        };
        for (int i = 0; i < dstH; ++i) {
            const Tap t = rowTap(i);
            if (r0->row != t.i0) {
                if (r1->row == t.i0) {
                    std::swap(r0, r1);
                } else {
                    gather(r0, t.i0);
                }
            }
            if (r1->row != t.i1) {
                gather(r1, t.i1);
            }
            const float fy = t.f;
            const float omfy = 1.0f - fy;
            const float* __restrict a0 = r0->a;
            const float* __restrict b0 = r0->b;
            const float* __restrict a1 = r1->a;
            const float* __restrict b1 = r1->b;
            for (int e = 0; e < n; ++e) {
                const float w00 = omfy * omfx[e];
                const float w01 = omfy * fx[e];
                const float w10 = fy * omfx[e];
                const float w11 = fy * fx[e];
                sums[e] = w00 * a0[e] + w01 * b0[e] + w10 * a1[e] + w11 * b1[e];
            }
            store(i, e0, n, sums);
        }
    }
}

bool SizesValid(int dstW, int dstH, int dstStride, int srcW, int srcH, int srcStride, int channels) {
    return dstW > 0 && dstH > 0 && dstStride >= dstW && srcW > 0 && srcH > 0 && srcStride >= srcW && channels > 0;
}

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
    int64_t* count;
    void operator()(int i, int64_t e0, int n, const float* sums) const {
        uint8_t* __restrict o = dst + static_cast<size_t>(i) * rowBytes + static_cast<size_t>(e0);
        int c = 0;
        for (int e = 0; e < n; ++e) {
            const uint8_t v = static_cast<uint8_t>(static_cast<int>(sums[e]));
            o[e] = v;
            if (kCount) {
                c += (v == 255) ? 1 : 0;
            }
        }
        if (kCount) {
            *count += c;
        }
    }
};

// The uniform-scale members without a crop.
template <bool kCount>
void ResampleFloat(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                   int srcStride, int channels, int64_t* count) {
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

long BilinearChl_uint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                       int srcStride, int channels) {
    if (dst == nullptr || src == nullptr || !SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        return 0;
    }
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    ByteStore<false> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), nullptr};
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return EdgeTap(PosWidened(i, sy), srcH); },
        [&](int j) { return EdgeTap(PosWidened(j, sx), srcW); }, store);
    return 0;
}

TRetCode BilinearChlUint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                          int srcStride, int channels) {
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
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(dstW) * dstH);
    VLOGI("validPixelRatio = %f, validPixelNum = %d", ratio, static_cast<int>(count));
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
    const float sx = static_cast<float>(cropW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(cropH) / static_cast<float>(dstH);
    int64_t count = 0;
    ByteStore<true> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), &count};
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

TRetCode BilinearChlUint8CropAndBackToDstROI(uint16_t* dst, const uint8_t* src, int roiX, int roiY, int roiW,
                                             int roiH, int side, int srcW, int srcH, int srcStride, int channels,
                                             int cropX, int cropY, int cropW, int cropH, int phoneAngle) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (side < 1 || srcW < 1 || srcH < 1 || srcStride < srcW || channels < 1) {
        VLOGE("invalid size! side = %d, srcW = %d, srcH = %d, srcStride = %d, channels = %d\n", side, srcW, srcH,
              srcStride, channels);
        return RC_InvalidArgument;
    }
    if (phoneAngle != 0 && phoneAngle != 90 && phoneAngle != 180 && phoneAngle != 270) {
        return RC_OK;
    }
    if (roiW < 1 || roiH < 1) {
        return RC_OK;  // an empty window: nothing to write
    }
    // Every window pixel must land in the side x side grid whatever the turn,
    // so the whole unturned window must lie inside it.
    const int64_t x0 = roiX;
    const int64_t y0 = roiY;
    if (x0 < 0 || y0 < 0 || x0 + roiW > side || y0 + roiH > side) {
        VLOGW("AddFaceToNetInput downsample idx out of net input!");
        return RC_NoImplementation;
    }
    const int64_t s = side;
    const int64_t ch = channels;
    // P = base + x * dx + y * dy for the turned grid.
    int64_t base = 0, dx = 0, dy = 0;
    switch (phoneAngle) {
        case 0:
            base = 0, dx = 1, dy = s;
            break;
        case 90:
            base = s - 1, dx = s, dy = -1;
            break;
        case 180:
            base = s * (s - 1) + (s - 1), dx = -1, dy = -s;
            break;
        default:  // 270
            base = s * (s - 1), dx = -s, dy = 1;
            break;
    }
    const float sx = static_cast<float>(cropW) / static_cast<float>(roiW);
    const float sy = static_cast<float>(cropH) / static_cast<float>(roiH);
    auto store = [&](int i, int64_t e0, int n, const float* sums) {
        const int64_t rowBase = base + (y0 + i) * dy;
        int64_t j = e0 / ch;
        int64_t k = e0 % ch;
        for (int e = 0; e < n; ++e) {
            const int64_t p = rowBase + (x0 + j) * dx;
            dst[k + ch * p] = static_cast<uint16_t>(static_cast<int>(sums[e] * 255.0f));
            if (++k == ch) {
                k = 0;
                ++j;
            }
        }
    };
    Resample(
        src, srcStride, channels, roiW, roiH, [&](int i) { return CropTap(PosFloat(i, sy), cropY, srcH); },
        [&](int j) { return CropTap(PosFloat(j, sx), cropX, srcW); }, store);
    return RC_OK;
}

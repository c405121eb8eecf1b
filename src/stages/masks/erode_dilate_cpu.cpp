// Erosion / dilation by counting: the column counters hold, per column, how
// many pixels of the vertical window equal the spreading value, and an
// output pixel takes the value when the counters of its columns x - hRadius
// .. x + hRadius sum to non-zero, that is when any of them is non-zero.
// Each row costs one counter update and one pass along the row. The row
// pass finds "any non-zero counter in the window" for all columns at once:
// the flags counter != 0 (padded with hRadius zeros on both sides, which
// is the clipping) are combined by OR over windows of doubling length, so
// a window of 2 * hRadius + 1 columns takes about log2 of that many
// vector passes, and no pass depends on the previous column. Counters are
// 16-bit: the vertical window has up to 511 rows.
#include "stages/masks/erode_dilate_cpu.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "bounded/securec.h"
#include "log/log.h"
#include "stages/stage_math.h"

namespace vimora {
namespace {

constexpr int kMaxRadius = 255;
constexpr int kCounterPad = 8;  // spare counters behind the row

const uint8_t* SrcRow(const uint8_t* pSrc, int srcStride, int y) {
    return pSrc + static_cast<size_t>(y) * static_cast<size_t>(srcStride);
}

// counter[x] += (add[x] == value) - (sub[x] == value); either row may be null.
VIMORA_SIMD_CLONES
void UpdateCounters(ErodeDilateCounter* __restrict counter, const uint8_t* __restrict add,
                    const uint8_t* __restrict sub, int width, uint8_t value) {
    if (add != nullptr && sub != nullptr) {
        for (int x = 0; x < width; ++x) {
            counter[x] = static_cast<ErodeDilateCounter>(counter[x] + (add[x] == value) - (sub[x] == value));
        }
    } else if (add != nullptr) {
        for (int x = 0; x < width; ++x) {
            counter[x] = static_cast<ErodeDilateCounter>(counter[x] + (add[x] == value));
        }
    } else if (sub != nullptr) {
        for (int x = 0; x < width; ++x) {
            counter[x] = static_cast<ErodeDilateCounter>(counter[x] - (sub[x] == value));
        }
    }
}

}  // namespace

// Working memory of one pass: the counters and two rows of window flags.
struct ErodeDilateRows {
    ErodeDilateCounter* counter;  // width + kCounterPad
    uint8_t* flagsA;              // width + 2 * hRadius each
    uint8_t* flagsB;
};

namespace {

// One output row from the counters of its vertical window.
VIMORA_SIMD_CLONES
void WriteRow(uint8_t* __restrict out, const uint8_t* __restrict in, const ErodeDilateRows& rows, int width,
              int hRadius, uint8_t value) {
    const ErodeDilateCounter* __restrict counter = rows.counter;
    uint8_t* __restrict cur = rows.flagsA;
    uint8_t* __restrict next = rows.flagsB;
    const int n = width + 2 * hRadius;
    for (int x = 0; x < hRadius; ++x) {
        cur[x] = 0;
        cur[hRadius + width + x] = 0;
    }
    for (int x = 0; x < width; ++x) {
        cur[hRadius + x] = counter[x] != 0 ? 0xFF : 0;
    }
    // cur[x] = OR of the flags x .. x + len - 1; double len while it fits the window.
    const int window = 2 * hRadius + 1;
    int len = 1;
    while (2 * len <= window) {
        const int m = n - 2 * len + 1;  // the starts whose doubled run fits
        for (int x = 0; x < m; ++x) {
            next[x] = static_cast<uint8_t>(cur[x] | cur[x + len]);
        }
        uint8_t* t = cur;
        cur = next;
        next = t;
        len *= 2;
    }
    // The window x .. x + window - 1 is the union of two runs of len flags;
    // the flags are 0 or 0xFF, so they select between the value and the input.
    const int tail = window - len;
    for (int x = 0; x < width; ++x) {
        const uint8_t hit = static_cast<uint8_t>(cur[x] | cur[x + tail]);
        out[x] = static_cast<uint8_t>((value & hit) | (in[x] & static_cast<uint8_t>(~hit)));
    }
}

// Rows [y0, y1): write each row, then move the window down one row.
void RowRange(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride, int srcStride, int hRadius,
              int vRadius, uint8_t value, const ErodeDilateRows& rows, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        WriteRow(pDst + static_cast<size_t>(y) * static_cast<size_t>(dstStride), SrcRow(pSrc, srcStride, y), rows,
                 width, hRadius, value);
        const int enter = y + vRadius + 1;
        const int leave = y - vRadius;
        UpdateCounters(rows.counter, enter < height ? SrcRow(pSrc, srcStride, enter) : nullptr,
                       leave >= 0 ? SrcRow(pSrc, srcStride, leave) : nullptr, width, value);
    }
}

}  // namespace

void CalcFirstLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                           int srcStride, int hRadius, int vRadius, uint8_t value,
                                           const ErodeDilateRows& rows) {
    RowRange(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value, rows, 0, vRadius);
}

void CalcMiddleLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                            int srcStride, int hRadius, int vRadius, uint8_t value,
                                            const ErodeDilateRows& rows) {
    RowRange(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value, rows, vRadius, height - vRadius);
}

void CalcLastLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                          int srcStride, int hRadius, int vRadius, uint8_t value,
                                          const ErodeDilateRows& rows) {
    RowRange(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value, rows, height - vRadius, height);
}

TRetCode ImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride, int srcStride,
                               int hRadius, int vRadius, uint8_t value) {
    // One block: the counters, then the two flag rows.
    const size_t counterBytes = (static_cast<size_t>(width) + kCounterPad) * sizeof(ErodeDilateCounter);
    const size_t flagBytes = static_cast<size_t>(width) + 2 * static_cast<size_t>(hRadius) + kCounterPad;
    std::unique_ptr<uint8_t[]> sumUnq(new (std::nothrow) uint8_t[counterBytes + 2 * flagBytes]());
    if (!sumUnq) {
        VLOGE("Malloc sumUnq failed!!!");
        if (height <= 0) {
            return RC_NoImplementation;
        }
        for (int y = 0; y < height; ++y) {
            if (memcpy_s(pDst + static_cast<size_t>(y) * static_cast<size_t>(dstStride), static_cast<size_t>(width),
                         SrcRow(pSrc, srcStride, y), static_cast<size_t>(width)) != EOK) {
                VLOGE("memcpy failed!");
                return RC_OutOfMemory;
            }
        }
        return RC_NoImplementation;
    }
    ErodeDilateRows rows;
    rows.counter = reinterpret_cast<ErodeDilateCounter*>(sumUnq.get());
    rows.flagsA = sumUnq.get() + counterBytes;
    rows.flagsB = rows.flagsA + flagBytes;
    for (int y = 0; y <= vRadius; ++y) {
        UpdateCounters(rows.counter, SrcRow(pSrc, srcStride, y), nullptr, width, value);
    }
    CalcFirstLinesInImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value,
                                          rows);
    CalcMiddleLinesInImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value,
                                           rows);
    CalcLastLinesInImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value,
                                         rows);
    return RC_OK;
}

}  // namespace vimora

namespace {

// The row pass indexes width + 2 * hRadius + kCounterPad flags and the
// window moves to row height + vRadius with int indices: sizes whose sums
// leave int are refused (computed in 64 bits).
bool SizesFitRowPass(int width, int height, int hRadius, int vRadius) {
    return static_cast<int64_t>(width) + 2 * static_cast<int64_t>(hRadius) + vimora::kCounterPad <= INT32_MAX &&
           static_cast<int64_t>(height) + vRadius + 1 <= INT32_MAX;
}

}  // namespace

TRetCode ImgErodeDilate(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride, int srcStride,
                        int hRadius, int vRadius, uint8_t isErosion, int times) {
    using vimora::kMaxRadius;
    const bool valid = pDst != nullptr && pSrc != nullptr && hRadius >= 0 && hRadius <= kMaxRadius && vRadius >= 0 &&
                       vRadius <= kMaxRadius && hRadius + vRadius >= 1 && width >= 2 * hRadius + 1 &&
                       height >= 2 * vRadius + 1 && dstStride >= width && srcStride >= width && times >= 1 &&
                       SizesFitRowPass(width, height, hRadius, vRadius);
    if (!valid) {
        VLOGE(
            "invalid parameters: pDst[%p] pSrc[%p] width[%d] height[%d] dstStride[%d] srcStride[%d] hRadius[%d] "
            "vRadius[%d] isErosion[%d] times[%d]",
            static_cast<void*>(pDst), static_cast<const void*>(pSrc), width, height, dstStride, srcStride, hRadius,
            vRadius, isErosion, times);
        return RC_InvalidArgument;
    }
    const TRetCode rc =
        vimora::ImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, isErosion);
    return rc == RC_OK ? RC_OK : RC_Error;
}

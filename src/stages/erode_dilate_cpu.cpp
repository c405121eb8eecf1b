// Erosion / dilation by counting: the column counters hold, per column, how
// many pixels of the vertical window equal the spreading value; a running
// sum of the counters along the row tells whether the whole window holds
// one. Each row costs one counter update and one pass along the row
// whatever the radii. Counters are 16-bit: the vertical window has up to
// 511 rows.
#include "stages/erode_dilate_cpu.h"

#include <cstddef>
#include <memory>
#include <new>

#include "bounded/securec.h"
#include "diag/log.h"

namespace vimora {
namespace {

// A radius of 255 gives a window of 511 x 511, so a row sum reaches at most 261121 and fits an
// int.
constexpr int kMaxRadius = 255;
constexpr int kCounterPad = 8;  // spare counters behind the row

// The product is formed in size_t, since row times stride can exceed an int on large images.
const uint8_t* SrcRow(const uint8_t* pSrc, int srcStride, int y) {
    return pSrc + static_cast<size_t>(y) * static_cast<size_t>(srcStride);
}

// counter[x] += (add[x] == value) - (sub[x] == value); either row may be null.
void UpdateCounters(ErodeDilateCounter* __restrict counter, const uint8_t* __restrict add,
                    const uint8_t* __restrict sub, int width, uint8_t value) {
    // The null tests stay outside the loops, so the pixel loops carry no branch for them. A
    // missing add row means the window has reached past the bottom, a missing sub row that it
    // still hangs over the top.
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
            // This cannot drop below zero as long as each row leaving the window was counted when
            // it entered.
            counter[x] = static_cast<ErodeDilateCounter>(counter[x] - (sub[x] == value));
        }
    }
}

// One output row from the counters of its vertical window.
void WriteRow(uint8_t* __restrict out, const uint8_t* __restrict in, const ErodeDilateCounter* __restrict counter,
              int width, int hRadius, uint8_t value) {
    // The sum starts as the window of column 0, clipped to columns 0 .. hRadius. With hRadius 1
    // and counters 0 0 2 0 0, the sums at columns 0 to 4 are 0, 2, 2, 2, 0, so columns 1 to 3 take
    // the value and the outer two keep their input.
    int sum = 0;
    for (int x = 0; x <= hRadius; ++x) {
        sum += counter[x];
    }
    // Columns whose window is clipped on the left: nothing leaves the sum.
    int x = 0;
    for (; x < hRadius; ++x) {
        out[x] = sum != 0 ? value : in[x];
        sum += counter[x + hRadius + 1];
    }
    // Full windows: one column enters, one leaves.
    const int fullEnd = width - hRadius - 1;
    for (; x < fullEnd; ++x) {
        out[x] = sum != 0 ? value : in[x];
        sum += static_cast<int>(counter[x + hRadius + 1]) - static_cast<int>(counter[x - hRadius]);
    }
    // Clipped on the right: nothing enters.
    for (; x < width; ++x) {
        out[x] = sum != 0 ? value : in[x];
        sum -= counter[x - hRadius];
    }
}

// Rows [y0, y1): write each row, then move the window down one row.
void RowRange(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride, int srcStride, int hRadius,
              int vRadius, uint8_t value, ErodeDilateCounter* counter, int y0, int y1) {
    // On entry the counters must describe the window of row y0; on exit they describe that of row
    // y1, which lets consecutive ranges share them. A source row is read again when it leaves the
    // window, after its output row was written, so pDst must not overlap pSrc.
    for (int y = y0; y < y1; ++y) {
        WriteRow(pDst + static_cast<size_t>(y) * static_cast<size_t>(dstStride), SrcRow(pSrc, srcStride, y),
                 counter, width, hRadius, value);
        // With vRadius 2, row 5 uses rows 3 .. 7; for row 6, row 8 enters and row 3 leaves.
        const int enter = y + vRadius + 1;
        const int leave = y - vRadius;
        UpdateCounters(counter, enter < height ? SrcRow(pSrc, srcStride, enter) : nullptr,
                       leave >= 0 ? SrcRow(pSrc, srcStride, leave) : nullptr, width, value);
    }
}

}  // namespace

// In these rows the window is clipped at the top: rows enter and none leaves.
void CalcFirstLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height,
                                           int dstStride, int srcStride, int hRadius, int vRadius, uint8_t value,
                                           ErodeDilateCounter* counter) {
    RowRange(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value, counter, 0, vRadius);
}

// Here the window lies wholly inside the image. With the smallest height, 2 * vRadius + 1, this is
// a single row.
void CalcMiddleLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height,
                                            int dstStride, int srcStride, int hRadius, int vRadius, uint8_t value,
                                            ErodeDilateCounter* counter) {
    RowRange(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value, counter, vRadius,
             height - vRadius);
}

// The window is clipped at the bottom: rows only leave.
void CalcLastLinesInImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                                          int srcStride, int hRadius, int vRadius, uint8_t value,
                                          ErodeDilateCounter* counter) {
    RowRange(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value, counter, height - vRadius,
             height);
}

// Relies on the caller for valid sizes and radii. RC_OK means the filter ran; RC_NoImplementation
// means it did not.
TRetCode ImgErodeDilateOneTime(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride,
                               int srcStride, int hRadius, int vRadius, uint8_t value) {
    // The trailing () zeroes the counters, which the counting needs as its start; nothrow turns a
    // failed allocation into a null pointer.
    std::unique_ptr<ErodeDilateCounter[]> sumUnq(new (std::nothrow)
                                                     ErodeDilateCounter[static_cast<size_t>(width) + kCounterPad]());
    if (!sumUnq) {
        VLOGE("Malloc sumUnq failed!!!");
        if (height <= 0) {
            return RC_NoImplementation;
        }
        // Without counters the input is passed through unfiltered, width bytes per row, leaving
        // the padding between width and dstStride untouched.
        for (int y = 0; y < height; ++y) {
            if (memcpy_s(pDst + static_cast<size_t>(y) * static_cast<size_t>(dstStride), static_cast<size_t>(width),
                         SrcRow(pSrc, srcStride, y), static_cast<size_t>(width)) != EOK) {
                VLOGE("memcpy failed!");
                return RC_OutOfMemory;
            }
        }
        return RC_NoImplementation;
    }
    ErodeDilateCounter* counter = sumUnq.get();
    // Loads the window of row 0, clipped at the top: with vRadius 2, rows 0, 1 and 2.
    for (int y = 0; y <= vRadius; ++y) {
        UpdateCounters(counter, SrcRow(pSrc, srcStride, y), nullptr, width, value);
    }
    // The three calls must run in this order, because each continues from the counters the
    // previous one left.
    CalcFirstLinesInImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value,
                                          counter);
    CalcMiddleLinesInImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value,
                                           counter);
    CalcLastLinesInImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, value,
                                         counter);
    return RC_OK;
}

}  // namespace vimora

// isErosion is handed on as the spreading value itself: with 0, pixels whose window holds a 0
// become 0; with 255, those near a 255 become 255.
TRetCode ImgErodeDilate(uint8_t* pDst, const uint8_t* pSrc, int width, int height, int dstStride, int srcStride,
                        int hRadius, int vRadius, uint8_t isErosion, int times) {
    using vimora::kMaxRadius;
    // The minimum sizes keep the row loops and the preload within the image: hRadius 3 needs at
    // least 7 columns. Both radii zero is refused.
    const bool valid = pDst != nullptr && pSrc != nullptr && hRadius >= 0 && hRadius <= kMaxRadius &&
                       vRadius >= 0 && vRadius <= kMaxRadius && hRadius + vRadius >= 1 &&
                       width >= 2 * hRadius + 1 && height >= 2 * vRadius + 1 && dstStride >= width &&
                       srcStride >= width && times >= 1;
    if (!valid) {
        VLOGE("invalid parameters: pDst[%p] pSrc[%p] width[%d] height[%d] dstStride[%d] srcStride[%d] hRadius[%d] "
              "vRadius[%d] isErosion[%d] times[%d]",
              static_cast<void*>(pDst), static_cast<const void*>(pSrc), width, height, dstStride, srcStride, hRadius,
              vRadius, isErosion, times);
        return RC_InvalidArgument;
    }
    const TRetCode rc =
        vimora::ImgErodeDilateOneTime(pDst, pSrc, width, height, dstStride, srcStride, hRadius, vRadius, isErosion);
    // Every failure of the pass becomes RC_Error, even when pDst received the plain copy.
    return rc == RC_OK ? RC_OK : RC_Error;
}

/*
 * Turns the network's interval logits into rising vertex positions, then into lookup maps from
 * 8-bit levels to table cells. Softmax makes the 32 widths of a row positive with a sum of about
 * 1, and their running sum gives the positions. BuildLutCoordMaps expects such ascending rows,
 * because its binary search depends on the order.
 */
#include "model/adaptive_intervals.h"

#include <cmath>

#include "log/log.h"
#include "model/lut_geometry.h"

namespace vimora {

int SoftmaxAndCumsum(const float* inp, int inpIndex, float* out, int outIndex) {
    if (inp == nullptr || out == nullptr) {
        VLOGE("nullptr! inp = %p, out = %p\n", static_cast<const void*>(inp), static_cast<void*>(out));
        return -1;
    }
    // No maximum is subtracted: the logits stay in the network's small range.
    float e[kLutIntervals];
    float sum = 0.0f;
    for (int j = 0; j < kLutIntervals; ++j) {
        e[j] = expf(inp[inpIndex + j]);
        sum += e[j];
    }
    // The row's leading zero sits one slot before outIndex, so outIndex must be at least 1.
    out[outIndex - 1] = 0.0f;
    float position = 0.0f;
    for (int j = 0; j < kLutIntervals; ++j) {
        position += e[j] / sum;
        out[outIndex + j] = position;
    }
    return 0;
}

int IntervalsPostProc(const float* inp, float* out) {
    if (inp == nullptr || out == nullptr) {
        VLOGE("nullptr! inp = %p, out = %p\n", static_cast<const void*>(inp), static_cast<void*>(out));
        return -1;
    }
    for (int c = 0; c < kLutChannels; ++c) {
        // Input rows are 32 apart and output rows 33: channel 1 reads from 32, puts its zero in
        // out[33] and its sums in out[34] to out[65].
        const int ret = SoftmaxAndCumsum(inp, kLutIntervals * c, out, kLutDim * c + 1);
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

int LowerBoundIndex(const float* values, int first, int last, float x) {
    int lo = first;
    int hi = last;
    while (lo < hi) {
        const int mid = lo + ((hi - lo) >> 1);
        if (!(values[mid] >= x)) {  // below x, or unordered
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // The result is relative to first. With positions j / 32 and x = 128 / 255, the first position
    // not below x is 17, so the cell is 16; x = 0 gives -1, raised to 0.
    int idx = lo - first - 1;
    if (idx < 0) {
        idx = 0;
    }
    // When rounding leaves the last position just under 1, level 255 finds nothing and gives 32;
    // the limit puts it in cell 31, which still has a vertex above it.
    if (idx > last - first - 2) {
        idx = last - first - 2;
    }
    return idx;
}

int LowerBound(float* values, int first, int last, float x) { return LowerBoundIndex(values, first, last, x); }

int BuildLutCoordMaps(const float* lutCoordF, const float* lutCoordB, const float* lutCoordSkin, int32_t* lutCoordMapF,
                      int32_t* lutCoordMapB, int32_t* lutCoordMapSkin) {
    if (lutCoordF == nullptr || lutCoordB == nullptr || lutCoordSkin == nullptr || lutCoordMapF == nullptr ||
        lutCoordMapB == nullptr || lutCoordMapSkin == nullptr) {
        VLOGE(
            "nullptr! lutCoordF = %p, lutCoordB = %p, lutCoordSkin = %p, lutCoordMapF = %p, lutCoordMapB = %p, "
            "lutCoordMapSkin = %p",
            static_cast<const void*>(lutCoordF), static_cast<const void*>(lutCoordB),
            static_cast<const void*>(lutCoordSkin), static_cast<void*>(lutCoordMapF), static_cast<void*>(lutCoordMapB),
            static_cast<void*>(lutCoordMapSkin));
        return -1;
    }
    const float* coords[] = {lutCoordF, lutCoordB, lutCoordSkin};
    int32_t* maps[] = {lutCoordMapF, lutCoordMapB, lutCoordMapSkin};
    for (int level = 0; level < kLevels; ++level) {
        const float x = static_cast<float>(level) / 255.0f;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < kLutChannels; ++c) {
                maps[r][kLevels * c + level] = LowerBoundIndex(coords[r], kLutDim * c, kLutDim * c + kLutDim, x);
            }
        }
    }
    return 0;
}

}  // namespace vimora

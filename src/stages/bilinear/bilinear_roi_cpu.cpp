// The crop resampled into a window of the turned 16-bit network grid (the
// face boxes of the network input).
#include <cstddef>
#include <cstdint>

#include "log/log.h"
#include "stages/bilinear/bilinear_args.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/bilinear/bilinear_resample.h"
#include "stages/bilinear/bilinear_taps.h"

// The exported members are put together from the parts in vimora::bilinear.
using namespace vimora::bilinear;

TRetCode BilinearChlUint8CropAndBackToDstROI(uint16_t* dst, const uint8_t* src, int roiX, int roiY, int roiW, int roiH,
                                             int side, int srcW, int srcH, int srcStride, int channels, int cropX,
                                             int cropY, int cropW, int cropH, int phoneAngle) {
    if (NullRefused(__func__, dst, src)) {
        return RC_NullPointer;
    }
    if (side < 1 || srcW < 1 || srcH < 1 || srcStride < srcW || channels < 1 || !SourceRowFits(srcStride, channels)) {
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
    auto store = [&](int i, int64_t e0, int n, const Blend& blend) {
        const int64_t rowBase = base + (y0 + i) * dy;
        int64_t j = e0 / ch;
        int64_t k = e0 % ch;
        constexpr int kChunk = 256;
        float sums[kChunk];
        for (int c0 = 0; c0 < n; c0 += kChunk) {
            const int m = n - c0 < kChunk ? n - c0 : kChunk;
            BlendRowToFloats(sums, blend, c0, m);
            for (int e = 0; e < m; ++e) {
                const int64_t p = rowBase + (x0 + j) * dx;
                dst[k + ch * p] = static_cast<uint16_t>(static_cast<int>(sums[e] * 255.0f));
                if (++k == ch) {
                    k = 0;
                    ++j;
                }
            }
        }
    };
    Resample(
        src, srcStride, channels, roiW, roiH, [&](int i) { return CropTap(PosFloat(i, sy), cropY, srcH); },
        [&](int j) { return CropTap(PosFloat(j, sx), cropX, srcW); }, store);
    return RC_OK;
}

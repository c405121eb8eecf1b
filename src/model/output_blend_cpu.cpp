/*
 * Mixes three colour versions of a picture, and blends an enhanced 4:2:0 picture into the
 * original, by the same split of a pixel: skin weighs S, the rest of the portrait M - S, the
 * background 1 - M. The three weights sum to 1, so equal inputs pass through the mix unchanged.
 * The float mix works pixel by pixel; the YUV blend works on 2 x 2 blocks, because four luma bytes
 * share one chroma pair, and writes over its own input, so original values must be read before
 * they are replaced.
 */
#include "model/output_blend_cpu.h"

#include <cstddef>

#include "base/clamp.h"
#include "log/log.h"
#include "model/byte_to_float.h"

namespace vimora {
namespace {

// Truncation to a byte. With weights in [0, 1] the value is already in
// [0, 255]; a blending table outside that range must not make the
// conversion undefined, so it saturates (a NaN gives 0).
inline uint8_t TruncToByte(float v) {
    // The negated test also catches a NaN, which v < 0 would let through to the cast.
    if (!(v >= 0.0f)) {
        return 0;
    }
    if (v >= 255.0f) {
        return 255;
    }
    // The fraction is dropped, not rounded: 254.9 gives 254.
    return static_cast<uint8_t>(v);
}

// The field order matters: the aggregates in YUVPostProcess are filled by position as portrait,
// background, skin.
struct Strengths {
    float portrait;
    float background;
    float skin;
};

// The strength of a pixel (or a block) with masks M and S.
inline float RegionStrength(const Strengths& r, float m, float s) {
    // With M = 0.75, S = 0.25 and strengths portrait 0.5, background 0, skin 1: 0 + (0.25 + 0.25)
    // = 0.5. Where S exceeds M the portrait share turns negative, and the clamp keeps the strength
    // usable.
    return Clamp01((1.0f - m) * r.background + (s * r.skin + (m - s) * r.portrait));
}

// Widened before the multiplication, so that a large picture cannot overflow int.
inline size_t Idx(int row, int col, int stride) {
    return static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(col);
}

}  // namespace
}  // namespace vimora

using namespace vimora;

int MergeFBSkin(const float* inRgbF, const float* inRgbB, const float* inRgbSkin, const uint8_t* weightM,
                const uint8_t* weightSkin, float* outRgb, int width, int height) {
    if (inRgbF == nullptr || inRgbB == nullptr || inRgbSkin == nullptr || weightM == nullptr || weightSkin == nullptr ||
        outRgb == nullptr) {
        VLOGE("nullptr! inRgbF = %p, inRgbB = %p, inRgbSkin = %p, weightM = %p, weightSkin = %p, outRgb = %p\n",
              static_cast<const void*>(inRgbF), static_cast<const void*>(inRgbB), static_cast<const void*>(inRgbSkin),
              static_cast<const void*>(weightM), static_cast<const void*>(weightSkin), static_cast<void*>(outRgb));
        return -1;
    }
    if (width < 0 || height < 0) {
        VLOGE("invalid size! width = %d, height = %d\n", width, height);
        return -1;
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t p = 0; p < pixels; ++p) {
        const float m = MaskWeight(weightM[p]);
        const float s = MaskWeight(weightSkin[p]);
        for (size_t c = 0; c < 3; ++c) {
            const size_t i = 3 * p + c;
            // M = 1 and S = 0.25 take a quarter of skin, three quarters of F and no B.
            outRgb[i] = Clamp01((inRgbSkin[i] * s + inRgbF[i] * (m - s)) + inRgbB[i] * (1.0f - m));
        }
    }
    return 0;
}

int YUVPostProcess(uint8_t* inYuv, const uint8_t* outYuv, int width, int height, int stride,
                   const uint8_t* portraitMask, const uint8_t* skinMask, float ratioBright, float ratioColor,
                   float ratioBrightB, float ratioColorB, float ratioBrightSkin, float ratioColorSkin,
                   const float* blendTable) {
    if (inYuv == nullptr || outYuv == nullptr) {
        VLOGE("nullptr! inYuv = %p, outYuv = %p\n", static_cast<void*>(inYuv), static_cast<const void*>(outYuv));
        return -1;
    }
    // The masks and the table are read at every pixel; odd sizes or a row
    // wider than the stride would reach past the chroma plane.
    if (portraitMask == nullptr || skinMask == nullptr || blendTable == nullptr) {
        VLOGE("nullptr! portraitMask = %p, skinMask = %p, blendTable = %p\n", static_cast<const void*>(portraitMask),
              static_cast<const void*>(skinMask), static_cast<const void*>(blendTable));
        return -1;
    }
    if (width < 0 || height < 0 || (width % 2) != 0 || (height % 2) != 0 || stride < width) {
        VLOGE("invalid size! width = %d, height = %d, stride = %d\n", width, height, stride);
        return -1;
    }
    const Strengths bright = {ratioBright, ratioBrightB, ratioBrightSkin};
    const Strengths color = {ratioColor, ratioColorB, ratioColorSkin};

    for (int i = 0; i < height; i += 2) {
        for (int j = 0; j < width; j += 2) {
            const int rows[4] = {i, i, i + 1, i + 1};
            const int cols[4] = {j, j + 1, j, j + 1};
            // Copies of the block's original luma and mask weights; the chroma step below still
            // needs the luma after the bytes have been overwritten.
            float y[4];
            float m[4];
            float s[4];
            for (int q = 0; q < 4; ++q) {
                const size_t at = Idx(rows[q], cols[q], stride);
                const size_t maskAt = Idx(rows[q], cols[q], width);
                y[q] = static_cast<float>(inYuv[at]);
                m[q] = MaskWeight(portraitMask[maskAt]);
                s[q] = MaskWeight(skinMask[maskAt]);
            }
            for (int q = 0; q < 4; ++q) {
                const size_t at = Idx(rows[q], cols[q], stride);
                const float e = static_cast<float>(outYuv[at]);
                const float strength = RegionStrength(bright, m[q], s[q]);
                // Must be read before the next statement replaces the byte, since the fade depends
                // on the original level.
                const float t = blendTable[inYuv[at]];
                // The enhanced value ends up with weight t * strength: y = 100, e = 200, t = 0.5
                // and strength 0.5 give 0.5 * 100 + 0.5 * 150 = 125.
                inYuv[at] = TruncToByte((1.0f - t) * y[q] + t * ((1.0f - strength) * y[q] + strength * e));
            }
            const float yAvg = ((y[0] * 0.25f + y[1] * 0.25f) + y[2] * 0.25f) + y[3] * 0.25f;
            // The average of original levels is truncated to an index: 10, 11, 12 and 14 average
            // 11.75 and read entry 11. Levels run to 255, so the table needs 256 entries.
            const float tv = blendTable[static_cast<int>(yAvg)];
            const float mAvg = (((m[0] + m[1]) + m[2]) + m[3]) * 0.25f;
            const float sAvg = (((s[0] + s[1]) + s[2]) + s[3]) * 0.25f;
            const float l = RegionStrength(color, mAvg, sAvg);
            for (int q = 0; q < 2; ++q) {
                // Chroma rows follow the `height` luma rows, one for every two of them: height
                // 480, i = 6, j = 10 address row 483, bytes 10 and 11. Both bytes get the same
                // weights, so their U and V order does not matter.
                const size_t at = Idx(height + i / 2, j + q, stride);
                const float c = static_cast<float>(inYuv[at]);
                const float ce = static_cast<float>(outYuv[at]);
                inYuv[at] = TruncToByte((1.0f - tv) * c + tv * (l * ce + (1.0f - l) * c));
            }
        }
    }
    return 0;
}

/*
 * Gives a test two results to compare for the same FusionInputs: RunFusion calls GenFusionMask on
 * guarded buffers, and CpuFusionChain shrinks, blurs and enlarges the masks on the CPU. KernelsOf
 * derives from the landmarks the window sizes that the chain takes.
 */
#include "support/fusion_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "camalloc.h"
#include "support/resample_test_util.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/masks/fusion_mask.h"
#include "stages/masks/mean_blur_cpu.h"

namespace resample_test {

FusionResult RunFusion(vimora::OpenCLHandle* handle, const FusionInputs& in) {
    // Sizes below 1 count as 1, so a test can pass zero or negative sizes on to the call and still
    // have buffers to hand over. maskBufferShortBy must not exceed maskBytes, as the unsigned
    // subtraction would wrap.
    const size_t maskBytes = static_cast<size_t>(in.maskW > 0 ? in.maskW : 1) * (in.maskH > 0 ? in.maskH : 1);
    const size_t outBytes =
        static_cast<size_t>(in.width > 0 ? in.width : 1) * static_cast<size_t>(in.height > 0 ? in.height : 1);
    CallerBuffer mask(maskBytes - in.maskBufferShortBy), skin(maskBytes - in.maskBufferShortBy),
        maskBlur(outBytes, kBlurFill), skinBlur(outBytes, kBlurFill);
    // With a shortened buffer the sizes differ and both buffers keep their default fill. When the
    // mask does fit, the skin must have the same size, or Fill throws.
    if (in.mask.size() == mask.size()) {
        mask.Fill(in.mask);
        skin.Fill(in.skin);
    }
    AiLutInput param{};
    param.width = in.width;
    param.height = in.height;
    param.faceNum = in.faceNum;
    param.allocator = camalloc::Allocator();
    vimora::FaceDetection faces{};
    faces.faceNum = in.faceNum;
    // Only the first face gets landmarks, whatever faceNum says. The copy takes the whole vector,
    // which must not be longer than the record's array.
    std::copy(in.landmarks.begin(), in.landmarks.end(), faces.faces[0].landmarks);
    FusionResult res;
    float* first = reinterpret_cast<float*>(&res.first);
    std::fill(first, first + sizeof(FaceInfo) / sizeof(float), kFaceFill);
    vimora::GenFusionMask(handle, &param, &faces, mask.data(), in.maskW, in.maskH, skin.data(), in.maskW, in.maskH,
                          in.lowResFactor, maskBlur.data(), skinBlur.data(), &res.status, &res.reason, &res.first);
    res.maskBlur = maskBlur.Bytes();
    res.skinBlur = skinBlur.Bytes();
    EXPECT_TRUE(mask.SurroundIntact() && skin.SurroundIntact() && maskBlur.SurroundIntact() &&
                skinBlur.SurroundIntact());
    return res;
}

// Reads ten floats: the first two points and the fourth and fifth. If the first two lie 110 apart
// and the two midpoints 100 apart, the larger of 220 and 180 gives r = 264; with a factor of 8, k
// = int(6.6) = 6, so blurLR is 13 and skinLR is 7.
FusionKernels KernelsOf(const std::vector<float>& lm, int lowResFactor) {
    auto dist = [](float ax, float ay, float bx, float by) {
        const float dx = bx - ax, dy = by - ay;
        return std::sqrt(dx * dx + dy * dy);
    };
    const float ex = (lm[0] + lm[2]) * 0.5f, ey = (lm[1] + lm[3]) * 0.5f;
    const float mx = (lm[6] + lm[8]) * 0.5f, my = (lm[7] + lm[9]) * 0.5f;
    const float r = 1.2f * std::max(2.0f * dist(lm[0], lm[1], lm[2], lm[3]), 1.8f * dist(ex, ey, mx, my));
    const int k = static_cast<int>((r + r) * 0.2f / static_cast<float>(lowResFactor) * 0.5f);
    return FusionKernels{r, 2 * k + 1, (2 * k + 1) / 2 + 1};
}

void CpuFusionChain(const FusionInputs& in, int blurLR, int skinLR, std::vector<uint8_t>* maskBlur,
                    std::vector<uint8_t>* skinBlur) {
    const int wLR = in.width / in.lowResFactor, hLR = in.height / in.lowResFactor;
    const size_t n = static_cast<size_t>(wLR) * hLR;
    std::vector<uint8_t> lr(n), skinLr(n), blur(n), skinBlurLr(n);
    // A failed ASSERT_EQ returns from this function only, which is why it must be void; the caller
    // runs on, with outputs that may not be filled.
    ASSERT_EQ(BilinearChlUint8(lr.data(), in.mask.data(), wLR, hLR, wLR, in.maskW, in.maskH, in.maskW, 1), 0);
    ASSERT_EQ(BilinearChlUint8(skinLr.data(), in.skin.data(), wLR, hLR, wLR, in.maskW, in.maskH, in.maskW, 1), 0);
    ASSERT_EQ(vimora::ImgMeanBlur(lr.data(), lr.data(), blur.data(), wLR, hLR, blurLR, camalloc::Allocator()), 0);
    ASSERT_EQ(
        vimora::ImgMeanBlur(skinLr.data(), skinLr.data(), skinBlurLr.data(), wLR, hLR, skinLR, camalloc::Allocator()),
        0);
    const size_t out = static_cast<size_t>(in.width) * in.height;
    maskBlur->assign(out, 0);
    skinBlur->assign(out, 0);
    ASSERT_EQ(BilinearChlUint8(maskBlur->data(), blur.data(), in.width, in.height, in.width, wLR, hLR, wLR, 1), 0);
    ASSERT_EQ(BilinearChlUint8(skinBlur->data(), skinBlurLr.data(), in.width, in.height, in.width, wLR, hLR, wLR, 1),
              0);
}

}  // namespace resample_test

// Fusion masks: GPU shrink, valid-pixel check, box filter on the CPU, GPU
// enlargement. Every failure sets the status to -1 and returns; the pooled
// buffers are owners, so each exit returns them to the allocator.
#include "stages/masks/fusion_mask.h"

#include <cmath>
#include <cstddef>

#include "shared/pool_buffer.h"
#include "diag/dump.h"
#include "log/log.h"
#include "log/timed_section.h"
#include "stages/bilinear/bilinear_gpu.h"
#include "stages/masks/mean_blur_cpu.h"

namespace vimora {

namespace {

constexpr float kMinValidRatio = 0.002f;  // the message names 0.02f; the test is 0.002
constexpr const char* kTag = "GenFusionMask";

struct Point {
    float x;
    float y;
};

Point Landmark(const FaceInfo& face, int i) { return Point{face.landmarks[2 * i], face.landmarks[2 * i + 1]}; }

Point Midpoint(Point a, Point b) { return Point{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

float Distance(Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The two masks, portrait and skin, and the names of their low-resolution
// buffers in the failure messages.
constexpr int kMasks = 2;
constexpr const char* kLowResNames[kMasks] = {"maskNoStrideLRUnq", "skinMaskNoStrideLRUnq"};
constexpr const char* kBlurredNames[kMasks] = {"maskNoStrideBlurLRUnq", "skinMaskNoStrideBlurLRUnq"};

// Allocates the portrait's buffer, then the skin's; stops at the first that
// fails (logged under its name).
bool AllocateBoth(size_t n, const zla_algo_mem_allocator_t* allocator, const char* const (&names)[kMasks],
                  PoolBufferOwner<uint8_t> (&out)[kMasks]) {
    for (int i = 0; i < kMasks; ++i) {
        out[i] = PooledOrLog<uint8_t>(n, allocator, kTag, kTag, names[i]);
        if (!out[i]) {
            return false;
        }
    }
    return true;
}

// Pixels equal to 255.
int CountFull(const uint8_t* p, size_t n) {
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        count += p[i] == 255 ? 1 : 0;
    }
    return count;
}

}  // namespace

void GenFusionMask(OpenCLHandle* clHandle, AiLutInput* iParam, FaceDetection* faceValid, uint8_t* iMask, int maskW,
                   int maskH, uint8_t* skinMask, int /*skinMaskW*/, int /*skinMaskH*/, int lowResFactor,
                   uint8_t* maskBlur, uint8_t* skinMaskBlur, int* statusOut, int* reasonOut, FaceInfo* firstFaceInfo) {
    VIMORA_TIMED_BEGIN(section, "GenFusionMask");
    if (iParam == nullptr || faceValid == nullptr || iMask == nullptr || skinMask == nullptr || maskBlur == nullptr ||
        skinMaskBlur == nullptr || statusOut == nullptr || firstFaceInfo == nullptr) {
        VLOGE("nullptr! iParam=%p, faceValid=%p, iMask=%p, skinMask=%p, maskBlur=%p, ret=%p, firstFaceInforet=%p;",
              static_cast<void*>(iParam), static_cast<void*>(faceValid), static_cast<void*>(iMask),
              static_cast<void*>(skinMask), static_cast<void*>(maskBlur), static_cast<void*>(statusOut),
              static_cast<void*>(firstFaceInfo));
        if (statusOut != nullptr) {
            *statusOut = -1;
        }
        return;
    }
    auto fail = [statusOut]() { *statusOut = -1; };

    // Face size from the eyes (points 0, 1) and the mouth corners (3, 4).
    const FaceInfo& face = faceValid->faces[0];
    const Point p0 = Landmark(face, 0);
    const Point p1 = Landmark(face, 1);
    const Point e = Midpoint(p0, p1);
    const Point m = Midpoint(Landmark(face, 3), Landmark(face, 4));
    const float d01 = Distance(p0, p1);
    const float dEM = Distance(e, m);
    const float twiceD01 = 2.0f * d01;
    const float scaledEM = 1.8f * dEM;
    const float r = 1.2f * (twiceD01 > scaledEM ? twiceD01 : scaledEM);
    // A NaN or infinite size has no window (its kernel size would not be an
    // integer); a zero size gives the 1 x 1 window below.
    if (!std::isfinite(r)) {
        VLOGE("invalid face size! R = %f", r);
        fail();
        return;
    }

    const float width = static_cast<float>(iParam->width);
    const float height = static_cast<float>(iParam->height);
    if (iParam->faceNum == 1) {
        const Point c{e.x + 0.2f * (m.x - e.x), e.y + 0.2f * (m.y - e.y)};
        if (c.y + r >= height || c.x + r >= width || c.x - r < 0.0f || c.y - r < 0.0f) {
            VLOGW("the face is nearby the edge, skip update firstFaceInfo!");
        } else {
            firstFaceInfo->left = c.x - r;
            firstFaceInfo->top = c.y - r;
            firstFaceInfo->right = c.x + r;
            firstFaceInfo->bottom = c.y + r;
        }
    }

    // The factor divides the photo's sizes and the kernel size.
    if (lowResFactor < 1) {
        VLOGE("invalid lowResFactor = %d", lowResFactor);
        fail();
        return;
    }
    const float blurKernelSize = (r + r) * 0.2f;
    const float halfLR = blurKernelSize / static_cast<float>(lowResFactor) * 0.5f;
    // Larger windows are clamped to the image by the filter; keep 2k + 1 an int.
    constexpr float kMaxHalf = 1.0e9f;
    const int k = static_cast<int>(halfLR < kMaxHalf ? halfLR : kMaxHalf);
    const int blurKernelSizeLR = 2 * k + 1;
    const int erodeKernelSizeLR = blurKernelSizeLR / 4;
    VLOGI("blurKernelSize = %f; blurKernelSizeLR = %d; erodeKernelSizeLR = %d", blurKernelSize, blurKernelSizeLR,
          erodeKernelSizeLR);

    const int widthLR = iParam->width / lowResFactor;
    const int heightLR = iParam->height / lowResFactor;
    // Negative photo sizes would multiply to a positive count.
    const size_t n = (widthLR > 0 && heightLR > 0) ? static_cast<size_t>(widthLR) * static_cast<size_t>(heightLR) : 0;
    const zla_algo_mem_allocator_t* allocator = iParam->allocator;
    // Without an allocator the first buffer fails as if allocated.
    if (allocator == nullptr) {
        VLOGE("nullptr! allocator = %p", static_cast<const void*>(allocator));
        VLOGE("Error! buffer failed, %s = %p", kLowResNames[0], static_cast<void*>(nullptr));
        fail();
        return;
    }

    // Portrait, then skin: each mask's buffers are allocated in that order.
    PoolBufferOwner<uint8_t> lowRes[kMasks];
    if (!AllocateBoth(n, allocator, kLowResNames, lowRes)) {
        fail();
        return;
    }
    uint8_t* maskLR = lowRes[0].get();
    uint8_t* skinLR = lowRes[1].get();

    VIMORA_TIMED_BEGIN(checkSection, "BilinearChlUint8AndCheckMaskValidGpu");
    if (BilinearChlUint8Gpu(clHandle, allocator, maskLR, iMask, skinLR, skinMask, widthLR, heightLR, widthLR, maskW,
                            maskH, maskW) != 0) {
        VLOGE(" maskNoStrideLR resize failed!");
        fail();
        return;
    }
    VIMORA_TIMED_BEGIN(countSection, "calcnum");
    const int maskNum = CountFull(maskLR, n);
    const int maskSkinNum = CountFull(skinLR, n);
    VIMORA_TIMED_END(countSection);
    const float validPixelRatio = static_cast<float>(maskNum) / static_cast<float>(n);
    const float validPixelRatioMaskSkin = static_cast<float>(maskSkinNum) / static_cast<float>(n);
    VLOGI("maskNum = %d, maskSkinNum = %d, validPixelRatio = %f, validPixelRatioMaskSkin = %f, validPixelNum = %d",
          maskNum, maskSkinNum, validPixelRatio, validPixelRatioMaskSkin, static_cast<int>(n));
    if (validPixelRatioMaskSkin < kMinValidRatio || validPixelRatio < kMinValidRatio) {
        VLOGE(
            "the Mask or skinMask is not valid!, validPixelRatioMask = %f < 0.02f,  validPixelRatioMaskSkin = %f < "
            "0.02f",
            validPixelRatio, validPixelRatioMaskSkin);
        if (reasonOut != nullptr) {
            *reasonOut = 2;
        }
        fail();
        return;
    }
    VIMORA_TIMED_END(checkSection);

    CDump& dump = CDump::GetSingleton();
    dump.DumpRawData("maskNoStrideLR.dat", maskLR, widthLR, heightLR, widthLR, 1.0f, false);
    dump.DumpRawData("skinMaskNoStrideLR.dat", skinLR, widthLR, heightLR, widthLR, 1.0f, false);

    PoolBufferOwner<uint8_t> blurredLowRes[kMasks];
    if (!AllocateBoth(n, allocator, kBlurredNames, blurredLowRes)) {
        fail();
        return;
    }
    uint8_t* maskBlurLR = blurredLowRes[0].get();
    uint8_t* skinBlurLR = blurredLowRes[1].get();

    VIMORA_TIMED_BEGIN(blurSection, "ImgMeanBlur");
    if (ImgMeanBlur(maskLR, maskLR, maskBlurLR, widthLR, heightLR, blurKernelSizeLR, allocator) != 0) {
        VLOGE("ImgMeanBlur run failed!");
        fail();
        return;
    }
    if (ImgMeanBlur(skinLR, skinLR, skinBlurLR, widthLR, heightLR, blurKernelSizeLR / 2 + 1, allocator) != 0) {
        VLOGE("skinMask ImgMeanBlur run failed!");
        fail();
        return;
    }
    VIMORA_TIMED_END(blurSection);
    dump.DumpRawData("maskNoStrideBlurLR.dat", maskBlurLR, widthLR, heightLR, widthLR, 1.0f, false);
    dump.DumpRawData("skinMaskNoStrideBlurLR.dat", skinBlurLR, widthLR, heightLR, widthLR, 1.0f, false);

    VIMORA_TIMED_BEGIN(upSection, "BilinearChlUint8Gpu");
    if (BilinearChlUint8Gpu(clHandle, allocator, maskBlur, maskBlurLR, skinMaskBlur, skinBlurLR, iParam->width,
                            iParam->height, iParam->width, widthLR, heightLR, widthLR) != 0) {
        VLOGE("BilinearChlUint8 upSample resize failed!");
        fail();
        return;
    }
    VIMORA_TIMED_END(upSection);
    dump.DumpRawData("maskBlurrFace.dat", maskBlur, iParam->width, iParam->height, iParam->width, 1.0f, false);
    dump.DumpRawData("skinMaskBlur.dat", skinMaskBlur, iParam->width, iParam->height, iParam->width, 1.0f, false);

    *statusOut = 0;
    VIMORA_TIMED_END(section);
    if (reasonOut != nullptr) {
        *reasonOut = 0;
    }
}

}  // namespace vimora

// Running GenFusionMask on caller buffers, and the same chain built from the
// CPU forms (BilinearChlUint8, ImgMeanBlur, BilinearChlUint8).
#pragma once

#include <cstdint>
#include <vector>

#include "shared/records.h"
#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace resample_test {

struct FusionInputs {
    int width = 0, height = 0;  // the photo
    int maskW = 0, maskH = 0;
    std::vector<uint8_t> mask, skin;  // maskW x maskH each
    std::vector<float> landmarks;     // six x, y pairs of the first face
    int faceNum = 1;
    int lowResFactor = 8;
    size_t maskBufferShortBy = 0;  // caller mask buffers this many bytes below maskW x maskH
};

constexpr uint8_t kBlurFill = 0xD7;
constexpr float kFaceFill = -7.5f;  // every float of the first-face record before the call

struct FusionResult {
    int status = 99;
    int reason = 77;
    FaceInfo first{};
    std::vector<uint8_t> maskBlur, skinBlur;
};

// GenFusionMask on caller buffers (pooled allocator as the record's).
FusionResult RunFusion(vimora::OpenCLHandle* handle, const FusionInputs& in);

// The window sizes of the face, written out from their definition.
struct FusionKernels {
    float r;
    int blurLR;
    int skinLR;
};
FusionKernels KernelsOf(const std::vector<float>& landmarks, int lowResFactor);

// The chain of CPU forms with the given window sizes.
void CpuFusionChain(const FusionInputs& in, int blurLR, int skinLR, std::vector<uint8_t>* maskBlur,
                    std::vector<uint8_t>* skinBlur);

}  // namespace resample_test

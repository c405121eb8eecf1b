// Scene gating before anything expensive is created: masks against the
// image, faces against the image and the tuning limits, and the dynamic-range
// attenuation of the strengths.
#include "core/input_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/clamp.h"
#include "core/vimora_core.h"
#include "log/log.h"

namespace vimora {
namespace {

constexpr float kMaxAspectDiff = 0.1f;
constexpr float kIouEpsilon = 1.1920929e-07f;  // 2^-23
constexpr double kMinStrength = 0.001;

// The value truncated to an int; 0 for values an int cannot hold (the
// tuning file may hold anything).
int TruncatedInt(float v) { return (v > -2147483648.0f && v < 2147483648.0f) ? static_cast<int>(v) : 0; }

void SetFaceCheck(TestInfos* testInfos, int32_t v) {
    if (testInfos != nullptr) {
        testInfos->faceCheckRet = v;
    }
}

void SetMaskCheck(TestInfos* testInfos, int32_t v) {
    if (testInfos != nullptr) {
        testInfos->maskCheckRet = v;
    }
}

bool SizesPositive(const AiLutInput& in) {
    return in.width > 0 && in.height > 0 && in.mask.width > 0 && in.mask.height > 0;
}

void LogInvalidSizes(const AiLutInput& in) {
    VLOG_AS(kLogError, "CheckInputParams", "error! invalid size! image %dx%d, mask %dx%d\n", in.width, in.height,
            in.mask.width, in.mask.height);
}

void LogFace(int i, const FaceInfo& f) {
    float l[12];  // copied: the packed record's floats may be unaligned
    memcpy(l, f.landmarks, sizeof(l));
    VLOG_AS(kLogInfo, "CheckInputParams",
            "the %d-th face info: (%f, %f, %f, %f), (%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f), (%f, %f, %f)", i,
            f.left, f.top, f.right, f.bottom, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11],
            f.extra[0], f.extra[1], f.extra[2]);
}

}  // namespace

bool JudgeLmAndBbox(const FaceInfo* faceInfo, float width, float height) {
    if (faceInfo == nullptr) {
        VLOGE("nullptr! faceInfo = %p\n", static_cast<const void*>(faceInfo));
        return false;
    }
    float lm[12];  // copied: the packed record's floats may be unaligned
    memcpy(lm, faceInfo->landmarks, sizeof(lm));
    float minX = lm[0];
    float maxX = lm[0];
    float minY = lm[1];
    float maxY = lm[1];
    for (int p = 1; p < 6; ++p) {
        minX = std::min(minX, lm[2 * p]);
        maxX = std::max(maxX, lm[2 * p]);
        minY = std::min(minY, lm[2 * p + 1]);
        maxY = std::max(maxY, lm[2 * p + 1]);
    }
    // std::min and std::max pass over a NaN after the first point, so every
    // coordinate is also tested on its own: a NaN or infinite landmark lies
    // nowhere inside the image.
    bool finite = true;
    for (float v : lm) {
        finite = finite && std::isfinite(v);
    }
    const bool inside = finite && minX > 0.0f && minX < width && maxX > 0.0f && maxX < width && minY > 0.0f &&
                        minY < height && maxY > 0.0f && maxY < height;
    if (!inside) {
        VLOGE("the face landmark is out of Image!! (%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)\n", lm[0], lm[1],
              lm[2], lm[3], lm[4], lm[5], lm[6], lm[7], lm[8], lm[9], lm[10], lm[11]);
        return false;
    }
    const float ix0 = std::max(faceInfo->left, minX);
    const float iy0 = std::max(faceInfo->top, minY);
    const float ix1 = std::min(faceInfo->right, maxX);
    const float iy1 = std::min(faceInfo->bottom, maxY);
    if (!(ix0 < ix1) || !(iy0 < iy1)) {
        VLOGE("Error! the param is invalid!");
        return false;
    }
    const float inter = (ix1 - ix0) * (iy1 - iy0);
    const float faceArea = (faceInfo->right - faceInfo->left) * (faceInfo->bottom - faceInfo->top);
    const float iou = inter / ((maxX - minX) * (maxY - minY) + faceArea - inter + kIouEpsilon);
    if (iou < kMinLandmarkIou) {
        // The message has always named 0.25; the threshold is kMinLandmarkIou.
        VLOGE("the face landmark is not valid!, IOU < 0.25");
    }
    return iou >= kMinLandmarkIou;
}

TRetCode VimoraCore::CheckInputParams(AiLutInput* iParam, CfgParams* cfgParams, FaceDetection* faceValid,
                                      TestInfos* testInfos) {
    if (iParam == nullptr || cfgParams == nullptr || faceValid == nullptr) {
        VLOGE("nullptr! iParam = %p, cfgParams = %p, faceValid = %p\n", static_cast<void*>(iParam),
              static_cast<void*>(cfgParams), static_cast<void*>(faceValid));
        return RC_NullPointer;
    }
    const AiLutInput& in = *iParam;
    VLOGI("input type = %p", reinterpret_cast<void*>(static_cast<uintptr_t>(in.inputType)));
    VLOGI("luxIdx = %d; DR = %d; phone angle = %d", in.luxIdx, in.DR, in.phoneAngle);
    VLOGI("isLowLight = %d", cfgParams->isLowLight ? 1 : 0);
    VLOGI("isOpenAddFaceToNetIn = %d", TruncatedInt(cfgParams->isOpenAddFaceToNetIn));
    VLOGI("image info: width=%d height=%d wStride=%d hStride=%d", in.width, in.height, in.wStride, in.hStride);
    VLOGI("mask  info: width=%d height=%d wStride=%d hStride=%d", in.mask.width, in.mask.height, in.mask.wStride,
          in.mask.hStride);
    VLOGI("mask crop info: (%d, %d, %d, %d)", in.maskCropRect.x, in.maskCropRect.y, in.maskCropRect.w,
          in.maskCropRect.h);
    // Never past the 16 entries of faceInfo, whatever faceNum says.
    const int logged = std::min(in.faceNum, static_cast<int32_t>(VIMORA_MAX_FACES));
    for (int i = 0; i < logged; ++i) {
        LogFace(i, in.faceInfo[i]);
    }

    if (in.maskCropRect.valid == 0) {
        VLOGI("maskCropRect info is not valid! then check mask W/H ratio.");
        // Sizes of zero or below have no ratio: a division by zero, and 0/0
        // is NaN, which would pass the comparison. They are refused as an
        // aspect mismatch, the result the ratios give every such size but 0/0.
        if (!SizesPositive(in)) {
            LogInvalidSizes(in);
            SetMaskCheck(testInfos, 1);
            return RC_Error;
        }
        const float yuvWHRatio = static_cast<float>(in.width) / static_cast<float>(in.height);
        // The two masks are stacked: twice the width over the full height.
        // In float, so that no mask width can overflow the doubling.
        const float maskWHRatio = 2.0f * static_cast<float>(in.mask.width) / static_cast<float>(in.mask.height);
        if (std::fabs(yuvWHRatio / maskWHRatio - 1.0f) > kMaxAspectDiff) {
            VLOGE("error! yuvWHRatio != maskWHRatio! yuvWHRatio = %f, maskWHRatio = %f\n", yuvWHRatio, maskWHRatio);
            SetMaskCheck(testInfos, 1);
            return RC_Error;
        }
        VLOGI("mask W/H ratio is equal to YUV");
    }

    if (in.faceNum < 1) {
        VLOGE("no face or facenum invalid! skip algo!\n");
        SetFaceCheck(testInfos, 2);
        return RC_Error;
    }
    const float maxFaceNum = cfgParams->maxFaceNum;
    if (static_cast<float>(in.faceNum) > maxFaceNum || in.faceNum > VIMORA_MAX_FACES) {
        VLOGE("face num large than %f! skip algo!\n",
              static_cast<double>(std::min(maxFaceNum, static_cast<float>(VIMORA_MAX_FACES))));
        SetFaceCheck(testInfos, 3);
        return RC_Error;
    }

    const float width = static_cast<float>(in.width);
    const float height = static_cast<float>(in.height);
    int k = 0;
    for (int i = 0; i < in.faceNum; ++i) {
        if (JudgeLmAndBbox(&in.faceInfo[i], width, height)) {
            faceValid->faces[k++] = in.faceInfo[i];
        } else {
            VLOGI("the %d-th face JudgeLmAndBbox is not valid!", i);
        }
    }
    if (k == 0) {
        VLOGE("validFace num is Zero! skip algo!\n");
        SetFaceCheck(testInfos, 4);
        return RC_Error;
    }
    faceValid->faceNum = k;

    const float minFaceSize = cfgParams->minFaceSize;
    for (int i = 0; i < k; ++i) {
        const FaceInfo& f = faceValid->faces[i];
        const float side = std::max(f.bottom - f.top, f.right - f.left);
        const float size = std::trunc(side);  // towards zero, as an int cast would, without its range limit
        if (size > minFaceSize) {
            SetFaceCheck(testInfos, 0);
            // A valid crop skipped the aspect test, so the mask's own size is
            // checked here, after the face checks that come first. (An image
            // size of zero or below never gets here: no landmark lies inside.)
            if (!SizesPositive(in)) {
                LogInvalidSizes(in);
                SetMaskCheck(testInfos, 1);
                return RC_Error;
            }
            VLOGI("exist face is large than MIN_FACE_SIZE, algo will run!\n");
            return RC_OK;
        }
    }
    SetFaceCheck(testInfos, 5);
    VLOGE("face is too small! skip algo!\n");
    return RC_Error;
}

int VimoraCore::CheckEnvInfo(int dr, CfgParams& cfgParams) {
    float w = 1.0f;
    if (cfgParams.isOpenDR == 1.0f) {
        const float d = static_cast<float>(dr);
        const float lowTh = cfgParams.drLowTh;
        const float highTh = cfgParams.drHighTh;
        const float minW = cfgParams.drMinW;
        if (d <= lowTh) {
            w = 1.0f;
        } else if (d >= highTh) {
            w = minW;
        } else {
            w = minW + (highTh - d) * (1.0f - minW) / (highTh - lowTh);
        }
        VLOGI("CheckEnvInfo DRweight=%f\n", static_cast<double>(w));
        if (observer != nullptr) {
            observer->OnDynamicRangeWeight(w);
        }
        if (cfgParams.drWeightL == 1.0f) {
            cfgParams.ratioBright = Clamp01(w * cfgParams.ratioBright);
            cfgParams.ratioBrightB = Clamp01(w * cfgParams.ratioBrightB);
        }
        if (cfgParams.drWeightC == 1.0f) {
            cfgParams.ratioColor = Clamp01(w * cfgParams.ratioColor);
            cfgParams.ratioColorB = Clamp01(w * cfgParams.ratioColorB);
        }
    }
    const CfgParams& c = cfgParams;
    const bool negligible =
        static_cast<double>(c.ratioBright) < kMinStrength && static_cast<double>(c.ratioColor) < kMinStrength &&
        static_cast<double>(c.ratioBrightB) < kMinStrength && static_cast<double>(c.ratioColorB) < kMinStrength;
    if (observer != nullptr) {
        observer->OnStrengths(
            {c.ratioBright, c.ratioColor, c.ratioBrightB, c.ratioColorB, c.ratioBrightSkin, c.ratioColorSkin},
            negligible);
    }
    if (negligible) {
        VLOGE("ratioBright and ratioColor is too small, skip algo!\n");
        return -1;
    }
    return 0;
}

}  // namespace vimora

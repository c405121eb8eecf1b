/*
 * Pastes a small first face back into the network input at up to twice its size there. The face
 * rectangle is measured in the photo and scaled to the 448 grid to decide whether a paste is
 * needed, and the target is a square around the same centre. The pixels themselves are written by
 * the bilinear crop, which gets the square in grid coordinates and the face in photo coordinates.
 */
#include "stages/tables/face_to_net_input_cpu.h"

#include <algorithm>

#include "log/log.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/stage_math.h"

namespace {
constexpr int kNetSide = 448;
constexpr float kNetSideF = 448.0f;
constexpr float kLargeFace = 150.0f;  // faces at least this big in the grid are left alone
}  // namespace

TRetCode AddFaceToNetInput(const uint8_t* iRgb, int width, int height, int stride, uint16_t* netInputImg,
                           const FaceInfo* firstFaceInfo, int phoneAngle) {
    using vimora::TruncToInt;
    if (iRgb == nullptr || netInputImg == nullptr || firstFaceInfo == nullptr) {
        VLOGE("nullptr! iRgb = %p, netInputImg = %p, firstFaceInfo = %p\n", static_cast<const void*>(iRgb),
              static_cast<void*>(netInputImg), static_cast<const void*>(firstFaceInfo));
        return RC_NullPointer;
    }
    const FaceInfo& face = *firstFaceInfo;
    if (face.right == 0.0f || face.bottom == 0.0f) {
        VLOGW("face info is invalid, skip AddFaceToNetInput!");
        return RC_NoImplementation;
    }
    if (width < 1 || height < 1 || stride < width) {
        VLOGE("invalid size! width = %d, height = %d, stride = %d\n", width, height, stride);
        return RC_InvalidArgument;
    }
    const int faceH = TruncToInt(face.bottom - face.top);
    const int faceW = TruncToInt(face.right - face.left);
    const float faceHeight448 = kNetSideF / static_cast<float>(height) * static_cast<float>(faceH);
    const float faceWidth448 = kNetSideF / static_cast<float>(width) * static_cast<float>(faceW);
    const float size = std::max(faceHeight448, faceWidth448);
    // A 600 x 600 face in a 4000 x 3000 photo is 67.2 wide and 89.6 high on the grid, so the
    // larger side is below 150 and the paste goes on.
    if (!(size < kLargeFace)) {
        return RC_OK;
    }
    VLOGI("faceHeight448=%f, faceWidth448=%f, start AddFaceToNetInput", faceHeight448, faceWidth448);

    const int t = TruncToInt(std::min(2.0f * size, kLargeFace));
    const int u = t / 2;
    int cx = TruncToInt(kNetSideF / static_cast<float>(width) * (face.left + face.right) * 0.5f);
    int cy = TruncToInt(kNetSideF / static_cast<float>(height) * (face.top + face.bottom) * 0.5f);
    // Keeps the whole square inside the grid: with t = 150 and u = 75 the centre stays in 75..371,
    // so the square starts at 296 at most and ends before 446.
    cx = std::min(std::max(cx, u), kNetSide - 2 - u);
    cy = std::min(std::max(cy, u), kNetSide - 2 - u);

    const TRetCode rc =
        BilinearChlUint8CropAndBackToDstROI(netInputImg, iRgb, cx - u, cy - u, t, t, kNetSide, width, height, stride, 3,
                                            TruncToInt(face.left), TruncToInt(face.top), faceW, faceH, phoneAngle);
    if (rc != RC_OK) {
        VLOGW("AddFaceToNetInput failed!");
        return RC_NoImplementation;
    }
    VLOGI("AddFaceToNetInput done!");
    return RC_OK;
}

// Face blobs in the blurred mask, all arithmetic in single precision.
//
// Geometry: E = midpoint of the eyes (landmarks 0, 1), M = midpoint of the
// mouth corners (3, 4), centre C = E + 0.2 (M - E), half side R = 1.2 *
// max(2 |l1 - l0|, 1.8 |M - E|). The blob is a Gaussian over the box
// C +- R, cut at 0.1 and normalised so that it saturates at the level P the
// nose (landmark 5) distance allows, then raised to the power 1.5 and
// screen-blended: new = w + m - w m.
#include "stages/masks/face_mask_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "log/log.h"
#include "stages/stage_math.h"

namespace {

using vimora::TruncToInt;

constexpr float kPoseLimit = 45.0f;  // first and second pose values
constexpr float kRollLimit = 30.0f;  // third pose value after the phone-angle correction
constexpr float kBlobFloor = 0.1f;   // Gaussian values below this add nothing

// Integer division by the reduction factor; a factor of 0 gives 0.
inline int64_t DivFactor(int64_t v, int factor) { return factor == 0 ? 0 : v / factor; }
inline float DivFactorF(float v, int factor) { return factor == 0 ? 0.0f : v / static_cast<float>(factor); }

struct Point {
    float x;
    float y;
};

inline Point Landmark(const FaceInfo& f, int k) { return Point{f.landmarks[2 * k], f.landmarks[2 * k + 1]}; }

struct FaceGeometry {
    Point c;       // blob centre
    float r;       // half side of the box
    float eyeMax;  // max(|dx|, |dy|) between the eyes
    float noseQ;   // max(|dx|, |dy|) from the centre to the nose
};

FaceGeometry GeometryOf(const FaceInfo& f) {
    const Point l0 = Landmark(f, 0), l1 = Landmark(f, 1), l3 = Landmark(f, 3), l4 = Landmark(f, 4);
    const Point l5 = Landmark(f, 5);
    const Point e{(l0.x + l1.x) * 0.5f, (l0.y + l1.y) * 0.5f};
    const Point m{(l3.x + l4.x) * 0.5f, (l3.y + l4.y) * 0.5f};
    FaceGeometry g;
    g.c = Point{e.x + 0.2f * (m.x - e.x), e.y + 0.2f * (m.y - e.y)};
    const float dx = l1.x - l0.x, dy = l1.y - l0.y;
    const float d01 = std::sqrt(dx * dx + dy * dy);
    const float mx = m.x - e.x, my = m.y - e.y;
    const float dEM = std::sqrt(mx * mx + my * my);
    g.r = 1.2f * std::max(2.0f * d01, 1.8f * dEM);
    g.eyeMax = std::max(std::fabs(dx), std::fabs(dy));
    g.noseQ = std::max(std::fabs(l5.x - g.c.x), std::fabs(l5.y - g.c.y));
    return g;
}

struct Box {
    int x0, y0, x1, y1;
};

// The box in photo pixels; false (and the warning) when it leaves the photo.
bool BoxInPhoto(const FaceGeometry& g, int width, int height, Box* box) {
    box->x1 = TruncToInt(g.c.x + g.r);
    box->y1 = TruncToInt(g.c.y + g.r);
    box->x0 = TruncToInt(g.c.x - g.r);
    box->y0 = TruncToInt(g.c.y - g.r);
    if (box->y1 >= height || box->x1 >= width || box->x0 < 0 || box->y0 < 0) {
        VLOGW("the face is nearby the edge, skip face mask!");
        return false;
    }
    return true;
}

// Screen-blends the blob into rows x cols pixels at (x0, y0) of a mask with
// `stride` bytes per row. a and b are the blob widths along the face's
// columns and rows, q the nose distance, all on the mask's grid.
void BlendBlob(uint8_t* mask, int stride, int x0, int y0, int cols, int rows, float a, float b, float q,
               int phoneAngle) {
    const float d = std::min(1.6f * a, q);
    const float p = std::exp(-(d * d) / (2.0f * b * b));
    if (!(p > kBlobFloor) || !(a > 0.0f)) {
        // The normalisation by P - 0.1 needs a positive divisor and the
        // Gaussian a positive width; such a face gets no blob.
        VLOGW("the face blob is degenerate (P = %f, a = %f, b = %f), skip face mask!", p, a, b);
        return;
    }
    if (rows < 1 || cols < 1) {
        return;
    }
    const bool turned = phoneAngle == 90 || phoneAngle == 270;
    const float sr = turned ? a : b;
    const float sc = turned ? b : a;
    const float twoSr2 = 2.0f * sr * sr;
    const float twoSc2 = 2.0f * sc * sc;
    const float span = p - kBlobFloor;
    for (int i = 0; i < rows; ++i) {
        const float di = static_cast<float>(i - rows / 2);
        const float rowTerm = di * di / twoSr2;
        uint8_t* out = mask + static_cast<size_t>(y0 + i) * static_cast<size_t>(stride) + static_cast<size_t>(x0);
        for (int j = 0; j < cols; ++j) {
            const float dj = static_cast<float>(j - cols / 2);
            const float ct = dj * dj / twoSc2;
            const float g = std::exp(-(rowTerm + ct));
            const float v = std::min(std::max(g - kBlobFloor, 0.0f), span) / span;
            const float w = std::pow(v, 1.5f);
            const float m = static_cast<float>(out[j]) / 255.0f;
            const int blended = TruncToInt((w + m - w * m) * 255.0f);
            // The blend never lowers the mask; rounding of w + m - w m just
            // below m (for w around 1e-7) must not take a level off.
            out[j] = static_cast<uint8_t>(std::min(255, std::max(blended, static_cast<int>(out[j]))));
        }
    }
}

// The phone-angle correction of the third pose value.
float CorrectedRoll(float r, int phoneAngle) {
    switch (phoneAngle) {
        case 270:
            return r - 90.0f;
        case 180:
            return r > 0.0f ? r - 180.0f : r + 180.0f;
        case 90:
            return r + 90.0f;
        default:
            return r;
    }
}

int FaceCount(const vimora::FaceDetection& fv) { return std::min(std::max(fv.faceNum, 0), VIMORA_MAX_FACES); }

// Landmark test on a grid reduced by `factor` (1 for the full-size grid).
int LandmarksInMask(const FaceInfo* faceInfo, const uint8_t* mask, int width, int height, int factor) {
    if (faceInfo == nullptr || mask == nullptr) {
        VLOGE("nullptr! faceInfo = %p, src = %p\n", static_cast<const void*>(faceInfo), static_cast<const void*>(mask));
        return 0;
    }
    int64_t c[12];
    for (int k = 0; k < 12; ++k) {
        c[k] = DivFactor(TruncToInt(faceInfo->landmarks[k]), factor);
    }
    const int64_t n = static_cast<int64_t>(width) * height;
    int64_t idx[6];
    bool inside = true;
    for (int k = 0; k < 6; ++k) {
        idx[k] = c[2 * k] + static_cast<int64_t>(width) * c[2 * k + 1];
        inside = inside && idx[k] > 0 && idx[k] < n;
    }
    if (!inside) {
        VLOGE("the face landmark Idx is out of Mask!! (%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)\n",
              static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]), static_cast<int>(c[3]),
              static_cast<int>(c[4]), static_cast<int>(c[5]), static_cast<int>(c[6]), static_cast<int>(c[7]),
              static_cast<int>(c[8]), static_cast<int>(c[9]), static_cast<int>(c[10]), static_cast<int>(c[11]));
        return 0;
    }
    for (int k = 0; k < 6; ++k) {
        if (mask[idx[k]] == 0) {
            VLOGE("the face landmark donot in the Mask!");
            return 0;
        }
    }
    return 1;
}

bool NullArgs(const char* func, const AiLutInput* iParam, const vimora::FaceDetection* faceValid, const uint8_t* mask) {
    if (faceValid == nullptr || iParam == nullptr || mask == nullptr) {
        VLOG_AS(vimora::kLogError, func, "nullptr! mask = %p, inputPara = %p, faceValid = %p\n",
                static_cast<const void*>(mask), static_cast<const void*>(iParam), static_cast<const void*>(faceValid));
        return true;
    }
    return false;
}

bool FaceIndexValid(const char* func, int faceIdx) {
    if (faceIdx < 0 || faceIdx >= VIMORA_MAX_FACES) {
        VLOG_AS(vimora::kLogError, func, "invalid face index! faceIdx = %d\n", faceIdx);
        return false;
    }
    return true;
}

// The face loop shared by both forms: the landmark check (check), the pose
// check, then the blob (blob). -1 when a blob fails.
template <class CheckFn, class BlobFn>
int AddFaces(const vimora::FaceDetection& fv, CheckFn check, BlobFn blob) {
    const int count = FaceCount(fv);
    for (int i = 0; i < count; ++i) {
        const FaceInfo& face = fv.faces[i];
        if (check(face) == 0) {
            VLOGI("the %d-th face CheckLmInBlurMask is not valid!", i);
            continue;
        }
        const float roll = CorrectedRoll(face.extra[2], fv.phoneAngle);
        if (std::fabs(face.extra[0]) > kPoseLimit || std::fabs(face.extra[1]) > kPoseLimit ||
            std::fabs(roll) > kRollLimit) {
            VLOGI("the %d-th face pose is not valid! %.3f %.3f %.3f", i, face.extra[0], face.extra[1], roll);
            continue;
        }
        if (blob(i) != 0) {
            VLOGE("Error! CalcFaceMaskRot failed!\n");
            return -1;
        }
    }
    return 0;
}

}  // namespace

int CheckLmInBlurMask(const FaceInfo* faceInfo, const uint8_t* mask, int width, int height) {
    return LandmarksInMask(faceInfo, mask, width, height, 1);
}

int CheckLmInBlurMaskLR(const FaceInfo* faceInfo, const uint8_t* mask, int width, int height, int lowResFactor) {
    return LandmarksInMask(faceInfo, mask, width, height, lowResFactor);
}

int CalcFaceMaskRot(const AiLutInput* iParam, const vimora::FaceDetection* faceValid, uint8_t* mask, int faceIdx) {
    if (NullArgs(__func__, iParam, faceValid, mask) || !FaceIndexValid(__func__, faceIdx)) {
        return -1;
    }
    const FaceGeometry g = GeometryOf(faceValid->faces[faceIdx]);
    Box box;
    if (!BoxInPhoto(g, iParam->width, iParam->height, &box)) {
        return 0;
    }
    const int cols = box.x1 - box.x0;
    const int rows = box.y1 - box.y0;
    const float a = std::min(static_cast<float>(cols) / 4.8f, 0.75f * g.eyeMax);
    const float b = std::min(static_cast<float>(rows) / 4.8f, g.noseQ);
    BlendBlob(mask, iParam->width, box.x0, box.y0, cols, rows, a, b, g.noseQ, faceValid->phoneAngle);
    return 0;
}

int CalcFaceMaskRotLR(const AiLutInput* iParam, const vimora::FaceDetection* faceValid, uint8_t* mask, int faceIdx,
                      int width, int height, int lowResFactor) {
    if (NullArgs(__func__, iParam, faceValid, mask) || !FaceIndexValid(__func__, faceIdx)) {
        return -1;
    }
    const FaceGeometry g = GeometryOf(faceValid->faces[faceIdx]);
    Box box;
    if (!BoxInPhoto(g, iParam->width, iParam->height, &box)) {
        return 0;
    }
    const int64_t cols = DivFactor(box.x1 - box.x0, lowResFactor);
    const int64_t rows = DivFactor(box.y1 - box.y0, lowResFactor);
    const int64_t x0 = DivFactor(box.x0, lowResFactor);
    const int64_t y0 = DivFactor(box.y0, lowResFactor);
    const int64_t last = x0 + cols - 1 + static_cast<int64_t>(width) * (y0 + rows - 1);
    // Beyond the last-pixel test, a box must not wrap past the row end or
    // start before the mask (a negative factor), or it would write outside.
    const bool outside = last >= static_cast<int64_t>(width) * height ||
                         (rows >= 1 && cols >= 1 && (x0 < 0 || y0 < 0 || x0 + cols > width || y0 + rows > height));
    if (outside) {
        VLOGW("the face Mask is out of Mask, skip face mask!");
        return 0;
    }
    const float a = std::min(static_cast<float>(cols) / 4.8f, DivFactorF(0.75f * g.eyeMax, lowResFactor));
    const float q = DivFactorF(g.noseQ, lowResFactor);
    const float b = std::min(static_cast<float>(rows) / 4.8f, q);
    BlendBlob(mask, width, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(cols), static_cast<int>(rows),
              a, b, q, faceValid->phoneAngle);
    return 0;
}

int AddFaceMaskToBlurredMask(const AiLutInput* iParam, const vimora::FaceDetection* faceValid, uint8_t* mask) {
    if (NullArgs(__func__, iParam, faceValid, mask)) {
        return -1;
    }
    return AddFaces(
        *faceValid, [&](const FaceInfo& f) { return CheckLmInBlurMask(&f, mask, iParam->width, iParam->height); },
        [&](int i) { return CalcFaceMaskRot(iParam, faceValid, mask, i); });
}

int AddFaceMaskToBlurredMaskLR(const AiLutInput* iParam, const vimora::FaceDetection* faceValid, uint8_t* mask,
                               int width, int height, int lowResFactor) {
    if (NullArgs(__func__, iParam, faceValid, mask)) {
        return -1;
    }
    return AddFaces(
        *faceValid, [&](const FaceInfo& f) { return CheckLmInBlurMaskLR(&f, mask, width, height, lowResFactor); },
        [&](int i) { return CalcFaceMaskRotLR(iParam, faceValid, mask, i, width, height, lowResFactor); });
}

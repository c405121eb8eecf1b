// One face as the enhancer reads it from a faces file or finds it itself:
// the box, six landmarks and three pose values, all in photo pixels/degrees.
#pragma once

#include <array>
#include <vector>

namespace enhance {

// Order of the six landmarks, the order FaceInfo.landmarks keeps.
enum LandmarkIndex { kLeftEye = 0, kRightEye, kNoseTip, kMouthLeft, kMouthRight, kChin, kLandmarkCount };

struct FaceRecord {
    float left = 0, top = 0, right = 0, bottom = 0;
    std::array<float, 12> landmarks{};  // x0, y0, x1, y1, ...
    std::array<float, 3> extra{};       // yaw, pitch, roll in degrees
};

using FaceList = std::vector<FaceRecord>;

// Largest number of faces a capture carries (FaceInfo[16] in AiLutInput).
constexpr int kMaxFaces = 16;

}  // namespace enhance

// Whether one face is plausible: its landmarks lie inside the image and
// agree with its box.
#pragma once

#include "vimora/vimora.h"

namespace vimora {

// Landmark boxes overlapping the face box by less than this are refused.
constexpr float kMinLandmarkIou = 0.15f;

bool JudgeLmAndBbox(const FaceInfo* faceInfo, float width, float height);

}  // namespace vimora

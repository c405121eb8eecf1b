// The masks and faces of --auto in one call (FindAutoMasks): faces by dlib,
// the person mask by the selfie segmentation model of the data bundle
// (GrabCut without it), the skin mask from the faces' cheek colours. Shared
// by the enhancer and the Python package.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "auto/auto_masks.h"
#include "capture/face_record.h"

namespace enhance {

struct FoundMasks {
    cv::Mat portrait, skin;  // 0/255, the photo's size
    FaceList faces;          // largest first
    std::string from;        // "auto:selfie-segmentation" or "auto:grabcut"
};

// Throws std::runtime_error when a model cannot be read.
FoundMasks FindMasks(const cv::Mat& photo, ChannelOrder order, const std::string& dataDir);

}  // namespace enhance

// The masks and faces of a capture in one call: found in the photo
// (FindMasks: faces by dlib, the person mask by the selfie segmentation
// model of the data bundle, GrabCut without it, the skin mask from the
// faces' cheek colours), or read from the files beside it. Shared by the
// enhancer and the Python package.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "auto/auto_masks.h"
#include "capture/capture_files.h"
#include "capture/face_record.h"

namespace enhance {

struct FoundMasks {
    cv::Mat portrait, skin;  // 0/255, the photo's size
    FaceList faces;          // largest first
    std::string from;        // "auto:selfie-segmentation" or "auto:grabcut"
};

// Throws std::runtime_error when a model cannot be read.
FoundMasks FindMasks(const cv::Mat& photo, ChannelOrder order, const std::string& dataDir);

// Where a capture's masks and faces come from.
enum class MaskSource {
    kBeside,  // the files beside the photo where its masks lie there, else found in it (the default)
    kFiles,   // files only (--no-auto, auto=False): a photo without them fails
    kFound,   // found in the photo even where files lie beside it (--auto)
};

// Mask and faces files named instead of those beside the photo (empty: beside it).
struct MaskFiles {
    std::string mask, skin, faces;
};

// Whether the capture's masks are found rather than read: kFound, or
// kBeside with no file named and neither mask file beside the photo.
bool MasksAreFound(const std::string& photoPath, const MaskFiles& given, MaskSource source);

// The photo, its masks and faces. from: "files" or FoundMasks::from.
// Throws InputError naming the file and the fault (for a photo without
// masks under kFiles, with what to change), std::runtime_error for a model
// that cannot be read.
CaptureFiles ReadCaptureWithMasks(const std::string& photoPath, const MaskFiles& given, MaskSource source,
                                  const std::string& dataDir, std::string* from);

}  // namespace enhance

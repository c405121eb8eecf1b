/*
 * Faces are found first because both ways of making the portrait mask take them, and the skin mask
 * then needs that portrait and the cheek regions.
 */
#include "found_masks.h"

#include <filesystem>
#include <vector>

#include "auto/auto_faces.h"
#include "auto/auto_masks.h"

namespace enhance {

FoundMasks FindMasks(const cv::Mat& bgr, const std::string& dataDir) {
    FoundMasks m;
    std::vector<CheekRegions> cheeks;
    m.faces = DetectFaces(bgr, &cheeks);
    const std::string model = dataDir + "/enhance/selfie_segmentation.onnx";
    std::error_code ec;
    // A failed lookup counts as a missing model and leads to GrabCut instead of an exception.
    if (std::filesystem::exists(model, ec)) {
        m.portrait = PersonMaskSelfie(bgr, m.faces, model);
        m.from = "auto:selfie-segmentation";
    } else {
        m.portrait = PersonMaskGrabCut(bgr, m.faces);
        m.from = "auto:grabcut";
    }
    m.skin = SkinMask(bgr, m.portrait, cheeks);
    return m;
}

}  // namespace enhance

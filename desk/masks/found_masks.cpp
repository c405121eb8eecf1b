#include "found_masks.h"

#include <filesystem>

namespace enhance {

FoundMasks FindMasks(const cv::Mat& photo, ChannelOrder order, const std::string& dataDir) {
    const std::string model = dataDir + "/enhance/selfie_segmentation.onnx";
    std::error_code ec;
    AutoMasks found = FindAutoMasks(photo, order, std::filesystem::exists(model, ec) ? model : std::string());
    FoundMasks m;
    m.faces = std::move(found.faces);
    m.portrait = std::move(found.portrait);
    m.skin = std::move(found.skin);
    m.from = std::move(found.method);
    return m;
}

}  // namespace enhance

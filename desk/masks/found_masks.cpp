#include "found_masks.h"

#include <filesystem>

#include "capture/capture_files.h"

namespace enhance {

FoundMasks FindMasks(const cv::Mat& photo, ChannelOrder order, const std::string& dataDir) {
    // A data folder that is not there is a mistake, not a request for the
    // fallback that a bundle without the person model gets.
    std::error_code ec;
    if (!std::filesystem::is_directory(dataDir, ec))
        throw InputError(dataDir + ": the data folder does not exist or is not a directory");
    const std::string model = dataDir + "/enhance/selfie_segmentation.onnx";
    AutoMasks found = FindAutoMasks(photo, order, std::filesystem::exists(model, ec) ? model : std::string());
    FoundMasks m;
    m.faces = std::move(found.faces);
    m.portrait = std::move(found.portrait);
    m.skin = std::move(found.skin);
    m.from = std::move(found.method);
    return m;
}

}  // namespace enhance

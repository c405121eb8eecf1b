/*
 * Checks the size of photos and masks and reads a mask that must go with a given photo. Reading
 * and decoding are left to ReadRegularFile and DecodeImage; ReadMask then compares the decoded
 * size with the photo's through MaskFitsPhoto. ImageSizeProblem returns its reason as text, so
 * that decoders can call it before they allocate pixels.
 */
#include "capture_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "photo_file.h"

namespace enhance {
namespace {

std::string Stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "a.b/photo" is returned whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

}  // namespace

cv::Mat ReadPhoto(const std::string& path) { return ReadPhotoFile(path).image; }

std::string ImageSizeProblem(cv::Size s) {
    if (s.width <= 0 || s.height <= 0)
        return "image has no pixels (" + std::to_string(s.width) + " x " + std::to_string(s.height) + ")";
    // Both limits are inclusive: 16384 x 4096 is exactly kMaxPixels and passes.
    if (s.width > kMaxSide || s.height > kMaxSide || static_cast<long long>(s.width) * s.height > kMaxPixels)
        return "image of " + std::to_string(s.width) + " x " + std::to_string(s.height) +
               " is above the limit (each side at most " + std::to_string(kMaxSide) + ", at most " +
               std::to_string(kMaxPixels) + " pixels)";
    return "";
}

bool MaskFitsPhoto(cv::Size mask, cv::Size photo) {
    if (mask == photo) return true;
    // A smaller mask is fine when it has the photo's shape: its other side,
    // scaled, lands within a pixel.
    const double scaledH = static_cast<double>(photo.height) * mask.width / photo.width;
    // For a photo of 4000 x 3000, a mask 1000 wide scales to 750, so heights 749 to 751 pass.
    return mask.width > 0 && mask.height > 0 && mask.width <= photo.width && mask.height <= photo.height &&
           std::fabs(scaledH - mask.height) <= 1.0;
}

cv::Mat ReadMask(const std::string& path, cv::Size photo, const std::string& what, std::vector<std::string>* warnings) {
    // The flags ask for grey pixels, no turning and no metadata.
    DecodedPhoto d = DecodeImage(path, ReadRegularFile(path, kMaxImageFileBytes, what), true, false, false);
    const cv::Size s = d.image.size();
    if (!MaskFitsPhoto(s, photo))
        throw InputError(path + ": " + what + " of " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                         " does not match the photo (" + std::to_string(photo.width) + " x " +
                         std::to_string(photo.height) + ")");
    if (warnings) warnings->insert(warnings->end(), d.warnings.begin(), d.warnings.end());
    return d.image;
}

SidecarPaths SidecarsOf(const std::string& photoPath) {
    const std::string stem = Stem(photoPath);
    return {stem + ".mask.png", stem + ".skin.png", stem + ".faces.json"};
}

}  // namespace enhance

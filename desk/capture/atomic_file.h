// Output files written whole or not at all: the bytes go to a temporary name
// in the target's directory, which is renamed over the target at the end.
#pragma once

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace enhance {

struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws OutputError naming the path and the reason.
void WriteFileAtomic(const std::string& path, const std::string& bytes);
// Throws OutputError unless the path ends in .png, .jpg or .jpeg.
void CheckImageExtension(const std::string& path);
struct PhotoMetadata;

// Encodes by the path's extension (.png, .jpg, .jpeg) and writes atomically;
// with metadata, the input photo's EXIF, XMP and ICC profile go in too (parts
// that cannot are named in warnings). PNG at zlib level pngCompression: 9 is
// the smallest file; 1 takes a fraction of its time for a slightly larger one
// (the before/after image, mask overlays).
constexpr int kPngSmallest = 9, kPngFast = 1;
void WriteImageAtomic(const std::string& path, const cv::Mat& image, const PhotoMetadata* metadata = nullptr,
                      std::vector<std::string>* warnings = nullptr, int pngCompression = kPngSmallest);
// Creates a directory (one level) if missing; throws OutputError otherwise.
void EnsureDirectory(const std::string& path);

}  // namespace enhance

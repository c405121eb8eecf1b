// The files of one capture as the enhancer reads them: the photo, its two
// masks and its faces, checked against each other before anything large is
// allocated.
#pragma once

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "face_record.h"
#include "photo_file.h"

namespace enhance {

// Largest photo the enhancer takes: each side at most kMaxSide pixels and at
// most kMaxPixels in all (64 megapixels; a 12 MP capture needs about 200 MB
// of working memory in the library and the tool together).
constexpr int kMaxSide = 16384;
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

// Thrown for input that cannot be used; what() names the file and the fault.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why a photo or mask of this size is refused: no pixels, or above the
// limits; empty when it is not.
std::string ImageSizeProblem(cv::Size s);
// Whether a mask of this size goes with the photo: the same size, or smaller
// with the photo's aspect ratio (the other side within one pixel).
bool MaskFitsPhoto(cv::Size mask, cv::Size photo);

// Reads a colour photo (BGR), upright by its EXIF orientation (see
// photo_file.h for the whole record). Refuses files that are not regular,
// sizes above the limits and undecodable, truncated or damaged files. Odd
// sizes are read as they are (the capture widens them to even for the YUV
// layouts).
cv::Mat ReadPhoto(const std::string& path);
// Reads a mask as 8-bit grey (as stored: masks are made for the upright
// photo) and checks it against the photo: the same size, or a smaller mask
// of the photo's aspect ratio (within one pixel). Decoder warnings that lost
// nothing go into warnings when given.
cv::Mat ReadMask(const std::string& path, cv::Size photo, const std::string& what,
                 std::vector<std::string>* warnings = nullptr);

struct CaptureFiles {
    std::string photoPath;
    cv::Mat bgr;                        // the photo, upright
    PhotoMetadata metadata;             // what the enhanced photo carries on
    std::vector<std::string> warnings;  // decoder and metadata messages for the photo's log
    cv::Mat portrait;                   // portrait mask, 8-bit
    cv::Mat skin;                       // skin mask, 8-bit, same size as the portrait mask
    FaceList faces;
};

// Paths of the masks and faces beside a photo: NAME.mask.png, NAME.skin.png,
// NAME.faces.json for a photo NAME.jpg (or .png, .jpeg).
struct SidecarPaths {
    std::string mask, skin, faces;
};
SidecarPaths SidecarsOf(const std::string& photoPath);

}  // namespace enhance

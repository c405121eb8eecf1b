// Reduced copies of a photo that faces are searched on and masks are cleaned
// on: the models need far fewer pixels than a camera delivers, so the work is
// done at under a megapixel and only the result is brought back to the
// photo's size.
#pragma once

#include <opencv2/core.hpp>

namespace enhance {

// Order of the three channels of an 8-bit photo.
enum class ChannelOrder { kBgr, kRgb };

// Longest sides of the two reduced copies: faces are searched on the first,
// masks are cleaned and the skin test is run on the second. Photos up to
// these sizes are used as they are, so small photos (the sample among them)
// give what they gave before the reduction existed.
constexpr int kDetectionSide = 800;
constexpr int kMaskSide = 1024;

struct WorkImage {
    cv::Mat image;                  // the reduced photo, or the photo itself (not copied)
    double scaleX = 1, scaleY = 1;  // work pixels per photo pixel, at most 1
};

// The photo reduced by the smallest whole factor that brings its longer side
// to `maxSide` or below, each pixel the mean of a block of the photo (a whole
// factor keeps this a few milliseconds at 12 megapixels).
WorkImage MakeWorkImage(const cv::Mat& photo, int maxSide);

// A 0/255 mask of the work image's size brought to the photo's size: linear
// interpolation cut at the middle, so edges stay smooth rather than blocky.
// Returns the mask itself when the sizes agree.
cv::Mat ToPhotoSize(const cv::Mat& workMask, cv::Size photoSize);

}  // namespace enhance

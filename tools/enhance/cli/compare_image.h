// The --compare image: before and after side by side, the two blurred masks
// the library mixed the regions with as small insets on the after half.
#pragma once

#include <opencv2/core.hpp>

namespace enhance {

// maskBlur and skinMaskBlur may be empty (not available): the insets are then left out.
cv::Mat CompareImage(const cv::Mat& before, const cv::Mat& after, const cv::Mat& maskBlur, const cv::Mat& skinMaskBlur);

}  // namespace enhance

// The photos the automatic-mask benchmarks run on: the sample portrait and
// enlargements of it to a given pixel count.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace automask_bench {

// samples/portrait.jpg (BGR). Throws std::runtime_error when missing.
cv::Mat Sample();

// The sample enlarged (bicubic) to about `megapixels` million pixels, both
// sides even, aspect kept.
cv::Mat SampleAt(double megapixels);

// The person model the build converts, or "" when it was not built.
std::string PersonModel();

}  // namespace automask_bench

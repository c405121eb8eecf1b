/*
 * Reads the sample from a path fixed at build time, enlarges it on request and looks up the person
 * model. Nothing is cached, so each call reads the disk again.
 */
#include "bench_photos.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace automask_bench {

cv::Mat Sample() {
    const std::string path = std::string(AUTOMASK_SAMPLES) + "/portrait.jpg";
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) throw std::runtime_error("cannot read " + path);
    return bgr;
}

cv::Mat SampleAt(double megapixels) {
    const cv::Mat s = Sample();
    const double k = std::sqrt(megapixels * 1e6 / static_cast<double>(s.total()));
    // Rounding half the side and doubling keeps it even: 1000 x 1500 at 3.3 megapixels becomes
    // 1484 x 2224.
    const int w = static_cast<int>(std::lround(s.cols * k / 2)) * 2,
              h = static_cast<int>(std::lround(s.rows * k / 2)) * 2;
    cv::Mat out;
    cv::resize(s, out, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    return out;
}

std::string PersonModel() {
    const std::string path = std::string(AUTOMASK_DATA_DIR) + "/enhance/selfie_segmentation.onnx";
    return std::filesystem::exists(path) ? path : std::string();
}

}  // namespace automask_bench

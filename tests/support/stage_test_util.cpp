/*
 * Supplies the CPU stage tests with sample photos, random bytes and masks, and a slow reference
 * for bilinear sampling. The reference works on one destination value at a time: each axis is
 * turned into two source taps and a fraction, then the four pixels are weighted and summed. The
 * random helpers advance the caller's generator, so the order of calls decides the data.
 */
#include "support/stage_test_util.h"

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "support/test_support.h"

namespace stage_test {

std::vector<uint8_t> LoadAstronautRgb(int* width, int* height) { return LoadSampleRgb("astronaut.png", width, height); }

std::vector<uint8_t> LoadSampleRgb(const std::string& name, int* width, int* height) {
    const std::string path = vimora_test::SourceDir() + "/samples/" + name;
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    *width = rgb.cols;
    *height = rgb.rows;
    // The plain copy needs rows without gaps, which holds because cvtColor allocated this Mat
    // itself.
    return std::vector<uint8_t>(rgb.data, rgb.data + rgb.total() * 3);
}

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    std::uniform_int_distribution<int> d(0, 255);
    for (auto& b : v) {
        b = static_cast<uint8_t>(d(rng));
    }
    return v;
}

std::vector<uint8_t> RandomMask(size_t n, double fraction, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    std::bernoulli_distribution d(fraction);
    for (auto& b : v) {
        b = d(rng) ? 255 : 0;
    }
    return v;
}

}  // namespace stage_test

#include <cmath>

namespace stage_test {

namespace {
struct RefTap {
    long long a, b;
    float f;
};

RefTap RefAxis(const SampleGrid& s, int d, bool rows) {
    const int n = rows ? s.srcH : s.srcW;
    const int dn = rows ? s.dstH : s.dstW;
    float pos;
    if (s.geometry == SampleGeometry::kDoubleWidened) {
        const float scale = static_cast<float>(n) / static_cast<float>(dn);
        // Only the scale is rounded to float before this; the sum runs in double and is narrowed
        // once, which can differ in the last bit from the all-float branch.
        pos = static_cast<float>((d + 0.5) * static_cast<double>(scale) - 0.5);
    } else {
        const int extent = s.geometry == SampleGeometry::kCrop ? (rows ? s.cropH : s.cropW) : n;
        const float scale = static_cast<float>(extent) / static_cast<float>(dn);
        pos = scale * (static_cast<float>(d) + 0.5f) - 0.5f;
    }
    const float fl = std::floor(pos);
    const long long p0 = static_cast<long long>(fl);
    RefTap t;
    t.f = pos - fl;
    auto clamp = [n](long long v) { return v < 0 ? 0 : (v > n - 1 ? n - 1 : v); };
    // Crop taps clamp to the whole source, not to the crop, so an edge sample may blend in a pixel
    // just outside it. With origin 10 and position -0.25 the taps are 9 and 10 and the fraction is
    // 0.75.
    if (s.geometry == SampleGeometry::kCrop) {
        const long long origin = rows ? s.cropY : s.cropX;
        t.a = clamp(origin + p0);
        t.b = clamp(origin + p0 + 1);
    } else {
        t.a = clamp(p0);
        // Both taps meet at a border, so the fraction stops mattering there. Stretching 2 pixels
        // to 4, d = 0 gives position -0.25 and taps 0 and 0; d = 3 gives 1.25 and taps 1 and 1.
        t.b = p0 < 0 ? 0 : (p0 < n - 1 ? p0 + 1 : n - 1);
    }
    return t;
}
}  // namespace

float RefBilinearSum(const SampleGrid& s, int i, int j, int k) {
    const RefTap ty = RefAxis(s, i, true);
    const RefTap tx = RefAxis(s, j, false);
    auto px = [&](long long r, long long c) {
        // The stride counts pixels, not bytes, hence the multiplication by channels after it is
        // added.
        return static_cast<float>(s.src[(r * s.srcStride + c) * s.channels + k]);
    };
    const float fy = ty.f, fx = tx.f;
    const float w00 = (1 - fy) * (1 - fx), w01 = (1 - fy) * fx, w10 = fy * (1 - fx), w11 = fy * fx;
    return w00 * px(ty.a, tx.a) + w01 * px(ty.a, tx.b) + w10 * px(ty.b, tx.a) + w11 * px(ty.b, tx.b);
}

}  // namespace stage_test

#include "capture_files.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace enhance {
namespace {

std::vector<uint8_t> ReadHead(const std::string& path, size_t max) {
    // A directory opens as a stream that reads nothing: name the cause.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw InputError(path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": cannot open the file");
    std::vector<uint8_t> buf(max);
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(max));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
}

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

cv::Size JpegSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": cannot open the file");
    auto byte = [&]() {
        const int c = in.get();
        if (c == EOF) throw InputError(path + ": truncated JPEG (no frame header)");
        return c;
    };
    byte();
    byte();  // SOI
    for (;;) {
        int c = byte();
        if (c != 0xFF) throw InputError(path + ": corrupt JPEG (marker expected)");
        while (c == 0xFF) c = byte();
        if (c == 0xD8 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // markers without length
        if (c == 0xD9 || c == 0xDA) throw InputError(path + ": JPEG without a frame header");
        const int len = (byte() << 8) | byte();
        if (len < 2) throw InputError(path + ": corrupt JPEG segment length");
        const bool sof = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (sof) {
            byte();  // precision
            const int h = (byte() << 8) | byte();
            const int w = (byte() << 8) | byte();
            return {w, h};
        }
        in.seekg(len - 2, std::ios::cur);
        if (!in) throw InputError(path + ": truncated JPEG");
    }
}

void CheckLimits(const std::string& path, cv::Size s) {
    const std::string problem = ImageSizeProblem(s);
    if (!problem.empty()) throw InputError(path + ": " + problem);
}

std::string Stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// libjpeg decodes a cut-off JPEG with a grey bottom and only a warning, so a
// complete file is recognised by its end-of-image marker near the end.
void CheckJpegComplete(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= 0) throw InputError(path + ": empty file");
    const std::streamoff tail = std::min<std::streamoff>(size, 4096);
    in.seekg(size - tail);
    std::vector<char> buf(static_cast<size_t>(tail));
    in.read(buf.data(), tail);
    for (std::streamoff i = tail - 2; i >= 0; --i)
        if (static_cast<uint8_t>(buf[static_cast<size_t>(i)]) == 0xFF &&
            static_cast<uint8_t>(buf[static_cast<size_t>(i) + 1]) == 0xD9)
            return;
    throw InputError(path + ": truncated JPEG (no end-of-image marker)");
}

bool IsJpeg(const std::string& path) {
    const std::vector<uint8_t> h = ReadHead(path, 3);
    return h.size() == 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

}  // namespace

cv::Size ProbeImageSize(const std::string& path) {
    const std::vector<uint8_t> h = ReadHead(path, 32);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (h.size() >= 8 && std::equal(kPng, kPng + 8, h.begin())) {
        if (h.size() < 24 || std::string(h.begin() + 12, h.begin() + 16) != "IHDR")
            throw InputError(path + ": truncated PNG (no image header)");
        const uint32_t w = Be32(&h[16]), ht = Be32(&h[20]);
        if (w > 0x7FFFFFFF || ht > 0x7FFFFFFF) throw InputError(path + ": PNG header gives an impossible size");
        return {static_cast<int>(w), static_cast<int>(ht)};
    }
    if (h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return JpegSize(path);
    if (h.empty()) throw InputError(path + ": empty file");
    throw InputError(path + ": not a PNG or JPEG file");
}

cv::Mat ReadPhoto(const std::string& path) {
    const cv::Size s = ProbeImageSize(path);
    CheckLimits(path, s);
    if (IsJpeg(path)) CheckJpegComplete(path);
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) throw InputError(path + ": cannot decode the image (corrupt or truncated)");
    if (bgr.size() != s) throw InputError(path + ": decoded size differs from the header");
    return bgr;
}

std::string ImageSizeProblem(cv::Size s) {
    if (s.width <= 0 || s.height <= 0)
        return "image has no pixels (" + std::to_string(s.width) + " x " + std::to_string(s.height) + ")";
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
    return mask.width > 0 && mask.height > 0 && mask.width <= photo.width && mask.height <= photo.height &&
           std::fabs(scaledH - mask.height) <= 1.0;
}

cv::Mat ReadMask(const std::string& path, cv::Size photo, const std::string& what) {
    const cv::Size s = ProbeImageSize(path);
    CheckLimits(path, s);
    if (!MaskFitsPhoto(s, photo))
        throw InputError(path + ": " + what + " of " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                         " does not match the photo (" + std::to_string(photo.width) + " x " +
                         std::to_string(photo.height) + ")");
    if (IsJpeg(path)) CheckJpegComplete(path);
    cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (m.empty()) throw InputError(path + ": cannot decode the " + what + " (corrupt or truncated)");
    if (m.size() != s) throw InputError(path + ": decoded size differs from the header");
    return m;
}

SidecarPaths SidecarsOf(const std::string& photoPath) {
    const std::string stem = Stem(photoPath);
    return {stem + ".mask.png", stem + ".skin.png", stem + ".faces.json"};
}

}  // namespace enhance

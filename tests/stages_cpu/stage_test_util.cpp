/*
 * Gives the CPU stage tests memory that exposes stray accesses, image data to work on and a slow
 * reference for bilinear sampling. A guarded buffer lies between inaccessible pages; the
 * accessible bytes left over carry a sentinel that a test checks after the stage has run. The
 * random fillers draw from the caller's generator, so seed and call order together fix the data.
 * For the reference, each axis is resolved on its own into two source positions and a fraction,
 * and the four pixels are then weighted.
 */
#include "stage_test_util.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "support/test_support.h"

namespace stage_test {

GuardedBuffer::GuardedBuffer(size_t bytes, uint8_t fill, Place place) : mBytes(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and adds one, so there is slack even when bytes is an exact
    // multiple. With pages of 4096 bytes, 4096 bytes take 2 pages, and the line below adds a guard
    // page on each side.
    const size_t dataPages = (bytes + page - 1) / page + 1;  // at least one spare byte of slack room
    mMapBytes = (dataPages + 2) * page;
    void* m = mmap(nullptr, mMapBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    mMap = static_cast<uint8_t*>(m);
    uint8_t* usable = mMap + page;
    const size_t usableBytes = dataPages * page;
    if (mprotect(usable, usableBytes, PROT_READ | PROT_WRITE) != 0) {
        throw std::runtime_error("mprotect failed");
    }
    // The sentinel goes over the whole accessible range first and the fill over the buffer
    // afterwards; the other order would wipe out the fill.
    std::memset(usable, kSentinel, usableBytes);
    // With 100 bytes and 4096-byte pages the accessible range is 8192 bytes. At the end, the data
    // starts at 8092 and the slack is everything before it; at the start, the slack is the 8092
    // bytes after it.
    mData = place == Place::kAtEnd ? usable + usableBytes - bytes : usable;
    mSlackBegin = place == Place::kAtEnd ? usable : usable + bytes;
    mSlackEnd = place == Place::kAtEnd ? mData : usable + usableBytes;
    std::memset(mData, fill, bytes);
}

GuardedBuffer::~GuardedBuffer() {
    if (mMap != nullptr) {
        munmap(mMap, mMapBytes);
    }
}

bool GuardedBuffer::SentinelsIntact() const {
    for (const uint8_t* p = mSlackBegin; p < mSlackEnd; ++p) {
        if (*p != kSentinel) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> LoadAstronautRgb(int* width, int* height) {
    const std::string path = vimora_test::SourceDir() + "/samples/astronaut.png";
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    cv::Mat rgb;
    // OpenCV decodes to BGR, while the stages take RGB. The converted image is newly allocated
    // without row gaps, so one copy of total() * 3 bytes takes all of it.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    *width = rgb.cols;
    *height = rgb.rows;
    return std::vector<uint8_t>(rgb.data, rgb.data + rgb.total() * 3);
}

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    // Draws int because the standard does not allow a byte type for this distribution.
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
// a and b are source rows or columns already clamped to the image, and f is the weight of b.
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
        // The scale is rounded to float before the double product. Both roundings must stay, since
        // tests compare the result exactly.
        pos = static_cast<float>((d + 0.5) * static_cast<double>(scale) - 0.5);
    } else {
        const int extent = s.geometry == SampleGeometry::kCrop ? (rows ? s.cropH : s.cropW) : n;
        const float scale = static_cast<float>(extent) / static_cast<float>(dn);
        pos = scale * (static_cast<float>(d) + 0.5f) - 0.5f;
    }
    const float fl = std::floor(pos);
    const long long p0 = static_cast<long long>(fl);
    RefTap t;
    // The fraction comes from the unclamped position. From 4 pixels to 2, d = 1 gives 2 * 1.5 -
    // 0.5 = 2.5, so the taps are 2 and 3 with f = 0.5.
    t.f = pos - fl;
    auto clamp = [n](long long v) { return v < 0 ? 0 : (v > n - 1 ? n - 1 : v); };
    if (s.geometry == SampleGeometry::kCrop) {
        const long long origin = rows ? s.cropY : s.cropX;
        // Clamps to the whole source and not to the crop, so a tap may read just outside the crop:
        // origin 7 with p0 = -1 reads column 6.
        t.a = clamp(origin + p0);
        t.b = clamp(origin + p0 + 1);
    } else {
        t.a = clamp(p0);
        t.b = p0 < 0 ? 0 : (p0 < n - 1 ? p0 + 1 : n - 1);
    }
    return t;
}
}  // namespace

float RefBilinearSum(const SampleGrid& s, int i, int j, int k) {
    const RefTap ty = RefAxis(s, i, true);
    const RefTap tx = RefAxis(s, j, false);
    auto px = [&](long long r, long long c) {
        return static_cast<float>(s.src[(r * s.srcStride + c) * s.channels + k]);
    };
    const float fy = ty.f, fx = tx.f;
    const float w00 = (1 - fy) * (1 - fx), w01 = (1 - fy) * fx, w10 = fy * (1 - fx), w11 = fy * fx;
    return w00 * px(ty.a, tx.a) + w01 * px(ty.a, tx.b) + w10 * px(ty.b, tx.a) + w11 * px(ty.b, tx.b);
}

}  // namespace stage_test

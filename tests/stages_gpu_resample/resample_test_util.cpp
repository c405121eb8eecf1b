/*
 * Places test images in shared allocations between sentinel bytes, brackets each fixture test with
 * leak checks, and supplies input images and an image comparison. CallerBuffer writes the sentinel
 * over its whole allocation before the data area gets its own fill, and SurroundIntact later
 * rescans what lies outside that area. GpuStageTest notes the pooled-buffer count before it starts
 * the GPU and expects the same count before it shuts the GPU down. The image loaders throw when a
 * sample cannot be read, so a test does not go on with an empty image.
 */
#include "resample_test_util.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "gpu/gpu_bringup.h"
#include "gpu_test_support.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace resample_test {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kSubBufferAlign = 128;

size_t RoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

std::vector<uint8_t> LoadGray(const std::string& name, int w, int h) {
    const std::string path = vimora_test::SourceDir() + "/samples/" + name;
    cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (m.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    cv::Mat out;
    cv::resize(m, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    return std::vector<uint8_t>(out.data, out.data + out.total());
}

}  // namespace

CallerBuffer::CallerBuffer(size_t bytes, uint8_t fill) : mBytes(bytes) {
    // For bytes = 192 the span is 256, the allocation 8192 and the offset 7936, which leaves 64
    // sentinel bytes behind the data. Counting zero bytes as one keeps the offset inside the
    // allocation.
    const size_t span = RoundUp(bytes == 0 ? 1 : bytes, kSubBufferAlign);
    mAllocBytes = RoundUp(kPage + span, kPage);
    mId = camalloc::CreateAllocation(mAllocBytes);
    // At least one page in, since the allocation is no smaller than kPage + span, and a multiple
    // of 128 because the allocation size and the span both are.
    const size_t offset = mAllocBytes - span;
    mData = static_cast<uint8_t*>(camalloc::AddBuffer(mId, offset, bytes));
    if (mData == nullptr) {
        throw std::runtime_error("caller buffer failed");
    }
    mBase = mData - offset;
    // The sentinel must go first, as it covers the data area too and would wipe out the fill.
    std::memset(mBase, kSentinel, mAllocBytes);
    std::memset(mData, fill, bytes);
}

CallerBuffer::~CallerBuffer() { camalloc::ReleaseAllocation(mId); }

void CallerBuffer::Fill(const std::vector<uint8_t>& bytes) {
    // A wrong size records a fatal failure and returns from Fill alone, before the copy; the
    // buffer then keeps its old bytes.
    ASSERT_EQ(bytes.size(), mBytes);
    std::memcpy(mData, bytes.data(), mBytes);
}

bool CallerBuffer::SurroundIntact() const {
    for (const uint8_t* p = mBase; p < mData; ++p) {
        if (*p != kSentinel) {
            return false;
        }
    }
    for (const uint8_t* p = mData + mBytes; p < mBase + mAllocBytes; ++p) {
        if (*p != kSentinel) {
            return false;
        }
    }
    return true;
}

void GpuStageTest::SetUp() {
    // Taken before Init, so TearDown compares against what was already live and not against zero.
    livePooledAtStart = camalloc::GetStats().liveBuffers;
    ASSERT_EQ(handle.Init(false), 0);
    ASSERT_EQ(handle.BuildCLFile(gpu_test::KernelBinaryPath()), 0);
}

void GpuStageTest::TearDown() {
    // The pooled count is read while the GPU is still up, so the teardown cannot hide a buffer
    // that a stage kept. The OpenCL counts can only be checked after DeinitGPU has released the
    // handle's own objects.
    EXPECT_EQ(camalloc::GetStats().liveBuffers, livePooledAtStart) << "pooled buffers left behind";
    vimora::DeinitGPU(&handle);
    EXPECT_EQ(VimoraClLayerLiveObjects(), 0u) << "OpenCL objects left behind";
    EXPECT_EQ(VimoraClLayerLiveImports(), 0u);
}

std::vector<uint8_t> PortraitMask(int w, int h) { return LoadGray("portrait.mask.png", w, h); }
std::vector<uint8_t> PortraitSkinMask(int w, int h) { return LoadGray("portrait.skin.png", w, h); }

std::vector<uint8_t> PortraitRgb(int* w, int* h) {
    const std::string path = vimora_test::SourceDir() + "/samples/portrait.jpg";
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    *w = rgb.cols;
    *h = rgb.rows;
    // total() counts pixels, not bytes, hence the factor of three channels.
    return std::vector<uint8_t>(rgb.data, rgb.data + rgb.total() * 3);
}

std::vector<float> PortraitLandmarks(int w, int h) {
    std::ifstream in(vimora_test::SourceDir() + "/samples/portrait.faces.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t at = text.find("\"landmarks\"");
    if (at == std::string::npos) {
        throw std::runtime_error("no landmarks in the faces file");
    }
    std::vector<float> v;
    const std::regex number("-?[0-9]+(\\.[0-9]+)?");
    const std::string rest = text.substr(at, text.find(']', text.find("]]", at)) - at);
    for (std::sregex_iterator it(rest.begin(), rest.end(), number), end; it != end && v.size() < 12; ++it) {
        v.push_back(std::stof(it->str()));
    }
    if (v.size() != 12) {
        throw std::runtime_error("six landmarks expected");
    }
    for (size_t i = 0; i < v.size(); i += 2) {
        v[i] = v[i] * static_cast<float>(w) / 512.0f;
        v[i + 1] = v[i + 1] * static_cast<float>(h) / 600.0f;
    }
    return v;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // Draws int because the standard does not allow uint8_t as the distribution's type. A seed
    // repeats its bytes within one standard library; another library may map the same generator
    // output differently.
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(d(rng));
    }
    return v;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width) {
    if (got.size() != want.size()) {
        return "sizes differ";
    }
    int maxDiff = 0;
    // The size serves as "no difference yet", since no valid index can equal it.
    size_t first = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i]));
        if (d != 0 && first == got.size()) {
            first = i;
        }
        maxDiff = d > maxDiff ? d : maxDiff;
    }
    if (first == got.size()) {
        return "";
    }
    std::ostringstream os;
    // Index 10 at width 8 prints as (x 2, y 1). The bytes are cast to int because a stream would
    // print uint8_t as a character.
    os << "max difference " << maxDiff << ", first at (x " << first % width << ", y " << first / width << "): got "
       << int(got[first]) << ", want " << int(want[first]);
    return os.str();
}

void WritePng(const std::string& name, const std::vector<uint8_t>& gray, int w, int h) {
    cv::Mat m(h, w, CV_8UC1, const_cast<uint8_t*>(gray.data()));
    cv::imwrite("/tmp/" + name, m);
}

}  // namespace resample_test

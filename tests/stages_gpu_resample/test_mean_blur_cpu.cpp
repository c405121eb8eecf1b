// ImgMeanBlur: constant images stay constant, the 1 x 1 kernel is the
// identity, an even kernel divides its smaller window by its square, and
// random images agree with a box sum written here from the mirrored-border
// definition, also where the window has to be lowered to fit the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camalloc.h"
#include "support/resample_test_util.h"
#include "stages/masks/mean_blur_cpu.h"
#include "support/test_support.h"
#include "support/stage_test_util.h"

namespace {

using stage_test::GuardedBuffer;

// The mirrored-border box mean, one output at a time: row -t reads row t,
// row h - 1 + t reads row h - t (columns likewise); radius per direction
// lowered to fit the image, divisor kernelSize^2 unless lowered.
std::vector<uint8_t> RefBoxMean(const std::vector<uint8_t>& in, int w, int h, int kernelSize) {
    const int r = (kernelSize - 1) / 2;
    const int rx = std::min(r, (w - 1) / 2);
    const int ry = std::min(r, (h - 1) / 2);
    const long d = (rx == r && ry == r) ? static_cast<long>(kernelSize) * kernelSize : (2L * rx + 1) * (2L * ry + 1);
    auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 1 - i : i); };
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            long s = 0;
            for (int dy = -ry; dy <= ry; ++dy) {
                for (int dx = -rx; dx <= rx; ++dx) {
                    s += in[static_cast<size_t>(mirror(y + dy, h)) * w + mirror(x + dx, w)];
                }
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(s / d);
        }
    }
    return out;
}

// Runs the filter on page-end guarded copies; the output's surroundings and
// the pooled column-sum row are checked.
std::vector<uint8_t> Blur(const std::vector<uint8_t>& in, int w, int h, int kernelSize) {
    GuardedBuffer src(in.size()), dst(in.size(), 0xEE);
    std::copy(in.begin(), in.end(), src.data());
    const size_t live = camalloc::GetStats().liveBuffers;
    EXPECT_EQ(vimora::ImgMeanBlur(src.data(), src.data(), dst.data(), w, h, kernelSize, camalloc::Allocator()), 0);
    EXPECT_EQ(camalloc::GetStats().liveBuffers, live);
    EXPECT_TRUE(dst.SentinelsIntact());
    return std::vector<uint8_t>(dst.data(), dst.data() + dst.size());
}

TEST(ImgMeanBlur, ConstantImageStaysConstantBordersIncluded) {
    for (int k : {5, 21, 4}) {
        const std::vector<uint8_t> in(37 * 23, 200);
        // An even kernel divides a (k-1)^2 window by k^2: 4 gives 200 * 9 / 16.
        const uint8_t want = k % 2 == 1 ? 200 : static_cast<uint8_t>(200 * (k - 1) * (k - 1) / (k * k));
        EXPECT_EQ(Blur(in, 37, 23, k), std::vector<uint8_t>(in.size(), want)) << "kernel " << k;
    }
}

TEST(ImgMeanBlur, OneByOneKernelIsTheIdentity) {
    const std::vector<uint8_t> in = resample_test::RandomBytes(31 * 17, 3);
    EXPECT_EQ(Blur(in, 31, 17, 1), in);
}

TEST(ImgMeanBlur, KernelTwoDividesEachValueByFour) {
    const std::vector<uint8_t> in = resample_test::RandomBytes(19 * 8, 4);
    std::vector<uint8_t> want(in.size());
    std::transform(in.begin(), in.end(), want.begin(), [](uint8_t v) { return static_cast<uint8_t>(v / 4); });
    EXPECT_EQ(Blur(in, 19, 8, 2), want);
}

struct BlurCase {
    int w, h, kernelSize;
};

// Odd kernels inside the image, even ones, and windows larger than the
// image in one or both directions (lowered to fit).
TEST(ImgMeanBlur, AgreesWithTheMirroredBoxSum) {
    const BlurCase cases[] = {{63, 47, 3}, {63, 47, 7}, {500, 375, 21}, {500, 375, 11}, {62, 47, 4},
                              {9, 40, 21}, {40, 9, 21}, {5, 5, 101},    {1, 1, 9},      {1, 30, 5},
                              {30, 1, 5},  {2, 2, 3},   {3, 64, 3}};
    uint32_t seed = 100;
    for (const BlurCase& c : cases) {
        const std::vector<uint8_t> in = resample_test::RandomBytes(static_cast<size_t>(c.w) * c.h, ++seed);
        EXPECT_EQ(Blur(in, c.w, c.h, c.kernelSize), RefBoxMean(in, c.w, c.h, c.kernelSize))
            << c.w << " x " << c.h << ", kernel " << c.kernelSize;
    }
}

// Every small size with every window up to twice its larger side: each
// border case and each lowered window, on guarded buffers.
TEST(ImgMeanBlur, AgreesWithTheMirroredBoxSumOnEverySmallSize) {
    uint32_t seed = 1000;
    for (int w = 1; w <= 9; ++w) {
        for (int h = 1; h <= 9; ++h) {
            for (int k = 1; k <= 2 * std::max(w, h) + 2; ++k) {
                const std::vector<uint8_t> in = resample_test::RandomBytes(static_cast<size_t>(w) * h, ++seed);
                ASSERT_EQ(Blur(in, w, h, k), RefBoxMean(in, w, h, k)) << w << " x " << h << ", kernel " << k;
            }
        }
    }
}

TEST(ImgMeanBlur, WindowLargerThanTheImageKeepsAConstantImageConstant) {
    const std::vector<uint8_t> in(6 * 4, 97);
    EXPECT_EQ(Blur(in, 6, 4, 51), in);
}

// Refusals: the code, the message, nothing written, nothing left allocated.
TEST(ImgMeanBlur, Refusals) {
    std::vector<uint8_t> in(16, 9), out(16, 0xEE);
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    struct Case {
        const char* what;
        const uint8_t* in;
        const uint8_t* guide;
        uint8_t* out;
        int w, h, k;
        const zla_algo_mem_allocator_t* alloc;
        TRetCode code;
        const char* message;
    };
    const char* kNull = "nullptr! inputData=";
    const Case cases[] = {
        {"null input", nullptr, in.data(), out.data(), 4, 4, 3, a, RC_NullPointer, kNull},
        {"null guide", in.data(), nullptr, out.data(), 4, 4, 3, a, RC_NullPointer, kNull},
        {"null output", in.data(), in.data(), nullptr, 4, 4, 3, a, RC_NullPointer, kNull},
        {"null allocator", in.data(), in.data(), out.data(), 4, 4, 3, nullptr, RC_NullPointer, kNull},
        {"zero width", in.data(), in.data(), out.data(), 0, 4, 3, a, RC_Error, "Error! buffer failed, Acol"},
        {"negative width", in.data(), in.data(), out.data(), -4, 4, 3, a, RC_InvalidArgument, "invalid size!"},
        {"zero kernel", in.data(), in.data(), out.data(), 4, 4, 0, a, RC_InvalidArgument, "invalid size!"},
        {"negative kernel", in.data(), in.data(), out.data(), 4, 4, -3, a, RC_InvalidArgument, "invalid size!"},
        {"zero height writes nothing", in.data(), in.data(), out.data(), 4, 0, 3, a, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vimora_test::LogCapture log;
        const size_t live = camalloc::GetStats().liveBuffers;
        EXPECT_EQ(vimora::ImgMeanBlur(c.in, c.guide, c.out, c.w, c.h, c.k, c.alloc), c.code);
        EXPECT_TRUE(c.message[0] == '\0' ? log.Lines().empty() : log.Contains(c.message));
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
        EXPECT_EQ(camalloc::GetStats().liveBuffers, live);
    }
    // The column-sum row that cannot be obtained.
    vimora_test::LogCapture log;
    camalloc::FailNthAllocation(1);
    EXPECT_EQ(vimora::ImgMeanBlur(in.data(), in.data(), out.data(), 4, 4, 3, a), RC_Error);
    camalloc::FailNthAllocation(0);
    EXPECT_TRUE(log.Contains("Error! buffer failed, Acol = (nil)"));
}

}  // namespace

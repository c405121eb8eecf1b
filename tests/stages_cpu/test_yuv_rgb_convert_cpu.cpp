// NV12/NV21 <-> RGB: colour cases, odd sizes against page guards, the byte
// order of the two layouts, and a round trip on the sample photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/stage_test_util.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/test_support.h"

namespace {

using stage_test::GuardedBuffer;

using ToRgbFn = int (*)(uint8_t*, const uint8_t*, int, int, int, int);
using ToYuvFn = int (*)(uint8_t*, const uint8_t*, uint16_t, uint16_t, uint16_t, uint16_t);

// The conversion written directly from its formulas, one pixel at a time.
void RefPixel(int y, int u, int v, uint8_t* rgb) {
    auto lim = [](int x) { return static_cast<uint8_t>(std::min(255, std::max(0, x))); };
    rgb[0] = lim((256 * y + 360 * (v - 128) + 128) >> 8);
    rgb[1] = lim((256 * y - 88 * (u - 128) - 183 * (v - 128) + 128) >> 8);
    rgb[2] = lim((256 * y + 454 * (u - 128) + 128) >> 8);
}

TEST(YuvToRgbCpu, ColourCases) {
    struct Case {
        int y, u, v;
        uint8_t r, g, b;
    };
    // Expected values worked out by hand from the formulas.
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128},  // grey stays grey
        {255, 128, 255, 255, 164, 255},  // R = 433 limited to 255
        {0, 0, 0, 0, 136, 0},            // negative R and B limited to 0
        {100, 128, 127, 99, 101, 100},   // (25368 >> 8): the shift floors the chroma term
        {16, 240, 16, 0, 58, 215},      {200, 30, 220, 255, 168, 26},
    };
    for (const auto& c : cases) {
        // One 2 x 2 block of equal luma, stride 4 with padding bytes.
        uint8_t nv12[12] = {};
        std::fill(nv12, nv12 + 8, static_cast<uint8_t>(c.y));
        nv12[8] = static_cast<uint8_t>(c.u);
        nv12[9] = static_cast<uint8_t>(c.v);
        uint8_t nv21[12];
        std::copy(nv12, nv12 + 12, nv21);
        std::swap(nv21[8], nv21[9]);
        for (ToRgbFn fn : {NV12ToRGBRemoveStride, NV21ToRGBRemoveStride}) {
            uint8_t rgb[12] = {};
            ASSERT_EQ(fn(rgb, fn == NV12ToRGBRemoveStride ? nv12 : nv21, 2, 2, 4, 0), 0);
            for (int p = 0; p < 4; ++p) {
                EXPECT_EQ(rgb[3 * p], c.r) << "Y U V " << c.y << " " << c.u << " " << c.v;
                EXPECT_EQ(rgb[3 * p + 1], c.g) << "Y U V " << c.y << " " << c.u << " " << c.v;
                EXPECT_EQ(rgb[3 * p + 2], c.b) << "Y U V " << c.y << " " << c.u << " " << c.v;
            }
        }
    }
}

TEST(RgbToYuvCpu, ColourCases) {
    struct Case {
        uint8_t r, g, b;
        uint8_t y, u, v;
    };
    const Case cases[] = {
        {255, 255, 255, 255, 128, 128},                             // raw luma 257 limited; chroma neutral
        {0, 0, 0, 0, 128, 128},         {255, 0, 0, 77, 85, 255},   // V = 128 limited to 127, then 0xFF
        {0, 255, 0, 150, 43, 21},       {0, 0, 255, 30, 255, 107},  // U limited to 127
        {10, 200, 30, 124, 75, 47},
    };
    for (const auto& c : cases) {
        const uint8_t rgb[12] = {c.r, c.g, c.b, c.r, c.g, c.b, c.r, c.g, c.b, c.r, c.g, c.b};
        uint8_t nv12[9] = {};
        uint8_t nv21[9] = {};
        ASSERT_EQ(RGBToNV12AddStride(nv12, rgb, 2, 2, 3, 0), 0);
        ASSERT_EQ(RGBToNV21AddStride(nv21, rgb, 2, 2, 3, 0), 0);
        const std::string what = "RGB " + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
        for (int k : {0, 1, 3, 4}) {  // luma at stride 3
            EXPECT_EQ(nv12[k], c.y) << what;
            EXPECT_EQ(nv21[k], c.y) << what;
        }
        EXPECT_EQ(nv12[2], 0) << "padding byte untouched";
        EXPECT_EQ(nv12[6], c.u) << what;
        EXPECT_EQ(nv12[7], c.v) << what;
        EXPECT_EQ(nv21[6], c.v) << what;
        EXPECT_EQ(nv21[7], c.u) << what;
    }
}

// Chroma of a block comes from its top-left pixel only.
TEST(RgbToYuvCpu, ChromaFromTopLeftPixel) {
    const uint8_t rgb[12] = {255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255};
    uint8_t nv12[6] = {};
    ASSERT_EQ(RGBToNV12AddStride(nv12, rgb, 2, 2, 2, 0), 0);
    EXPECT_EQ(nv12[4], 85);
    EXPECT_EQ(nv12[5], 255);
}

struct Size {
    int w, h, stride;
};
const Size kSizes[] = {{1, 1, 1},     {2, 2, 2},     {3, 3, 3},     {5, 4, 8}, {4, 5, 4},
                       {127, 3, 127}, {128, 2, 131}, {129, 7, 129}, {2, 1, 2}, {1, 6, 3}};

// Odd sizes: whole blocks converted exactly; the incomplete last row or
// column untouched; nothing read or written outside the buffers, with both
// buffers against a page end and then against a page start.
TEST(YuvToRgbCpu, OddSizesStayInsideTheImage) {
    std::mt19937 rng(7);
    for (auto place : {GuardedBuffer::Place::kAtEnd, GuardedBuffer::Place::kAtStart}) {
        for (const auto& s : kSizes) {
            const size_t yuvBytes = static_cast<size_t>(s.stride) * (s.h + s.h / 2);
            const auto bytes = stage_test::RandomBytes(yuvBytes, rng);
            for (bool nv21 : {false, true}) {
                GuardedBuffer in(yuvBytes, 0, place);
                std::copy(bytes.begin(), bytes.end(), in.data());
                GuardedBuffer out(static_cast<size_t>(s.w) * s.h * 3, 0xEE, place);
                ToRgbFn fn = nv21 ? NV21ToRGBRemoveStride : NV12ToRGBRemoveStride;
                ASSERT_EQ(fn(out.data(), in.data(), s.w, s.h, s.stride, 0), 0);
                EXPECT_TRUE(out.SentinelsIntact()) << s.w << "x" << s.h;
                for (int r = 0; r < s.h; ++r) {
                    for (int c = 0; c < s.w; ++c) {
                        const uint8_t* px = out.data() + (static_cast<size_t>(r) * s.w + c) * 3;
                        const bool inBlock = (r / 2) * 2 + 1 < s.h && (c / 2) * 2 + 1 < s.w;
                        uint8_t want[3] = {0xEE, 0xEE, 0xEE};
                        if (inBlock) {
                            const uint8_t* uv =
                                bytes.data() + static_cast<size_t>(s.h + r / 2) * s.stride + (c / 2) * 2;
                            RefPixel(bytes[static_cast<size_t>(r) * s.stride + c], nv21 ? uv[1] : uv[0],
                                     nv21 ? uv[0] : uv[1], want);
                        }
                        ASSERT_EQ(std::vector<uint8_t>(px, px + 3), std::vector<uint8_t>(want, want + 3))
                            << s.w << "x" << s.h << " stride " << s.stride << " nv21 " << nv21 << " at (" << r << ", "
                            << c << ")";
                    }
                }
            }
        }
    }
}

TEST(RgbToYuvCpu, OddSizesStayInsideTheImage) {
    std::mt19937 rng(8);
    for (auto place : {GuardedBuffer::Place::kAtEnd, GuardedBuffer::Place::kAtStart}) {
        for (const auto& s : kSizes) {
            const auto rgb = stage_test::RandomBytes(static_cast<size_t>(s.w) * s.h * 3, rng);
            GuardedBuffer in(rgb.size(), 0, place);
            std::copy(rgb.begin(), rgb.end(), in.data());
            const size_t yuvBytes = static_cast<size_t>(s.stride) * (s.h + s.h / 2);
            GuardedBuffer out(yuvBytes, 0xEE, place);
            ASSERT_EQ(RGBToNV12AddStride(out.data(), in.data(), static_cast<uint16_t>(s.w), static_cast<uint16_t>(s.h),
                                         static_cast<uint16_t>(s.stride), 0),
                      0);
            EXPECT_TRUE(out.SentinelsIntact());
            const int fullW = s.w / 2 * 2, fullH = s.h / 2 * 2;
            for (int r = 0; r < s.h; ++r) {
                for (int c = 0; c < s.stride; ++c) {
                    const uint8_t got = out.data()[static_cast<size_t>(r) * s.stride + c];
                    if (r < fullH && c < fullW) {
                        const uint8_t* p = rgb.data() + (static_cast<size_t>(r) * s.w + c) * 3;
                        EXPECT_EQ(got, std::min(255, (77 * p[0] + 151 * p[1] + 30 * p[2] + 128) >> 8));
                    } else {
                        ASSERT_EQ(got, 0xEE) << "luma outside the blocks written at (" << r << ", " << c << ")";
                    }
                }
            }
            for (size_t k = static_cast<size_t>(s.stride) * s.h; k < yuvBytes; ++k) {
                const size_t row = (k / s.stride) - s.h, col = k % s.stride;
                const bool written = static_cast<int>(row) < fullH / 2 && static_cast<int>(col) < fullW;
                if (!written) {
                    ASSERT_EQ(out.data()[k], 0xEE) << "chroma outside the blocks written at byte " << k;
                }
            }
        }
    }
}

// The two layouts differ only in the order of each chroma pair.
TEST(YuvRgbCpu, Nv12AndNv21AgreeAfterTheirByteSwap) {
    std::mt19937 rng(9);
    const int w = 34, h = 18, stride = 40;
    const size_t n = static_cast<size_t>(stride) * (h + h / 2);
    auto nv12 = stage_test::RandomBytes(n, rng);
    auto nv21 = nv12;
    for (size_t k = static_cast<size_t>(stride) * h; k + 1 < n; k += 2) {
        std::swap(nv21[k], nv21[k + 1]);
    }
    std::vector<uint8_t> a(static_cast<size_t>(w) * h * 3), b(a.size());
    ASSERT_EQ(NV12ToRGBRemoveStride(a.data(), nv12.data(), w, h, stride, 0), 0);
    ASSERT_EQ(NV21ToRGBRemoveStride(b.data(), nv21.data(), w, h, stride, 0), 0);
    EXPECT_EQ(a, b);

    std::vector<uint8_t> y12(n, 0), y21(n, 0);
    ASSERT_EQ(RGBToNV12AddStride(y12.data(), a.data(), w, h, stride, 0), 0);
    ASSERT_EQ(RGBToNV21AddStride(y21.data(), a.data(), w, h, stride, 0), 0);
    for (size_t k = static_cast<size_t>(stride) * h; k + 1 < n; k += 2) {
        std::swap(y21[k], y21[k + 1]);
    }
    EXPECT_EQ(y12, y21);
}

// RGB -> NV12 -> RGB on the sample photo. For the top-left pixel of a block,
// which gives the block its chroma, the error is bounded by the formulas:
// the luma weights add up to 258/256 (up to +2 levels), luma rounding 0.5,
// chroma rounding 0.5 times the largest back weight 454/256 (0.9), and the
// final floor (1): at most 4 levels. The other three pixels borrow that
// chroma, so their colour error depends on the picture and is not bounded.
TEST(YuvRgbCpu, RoundTripOnThePhoto) {
    int w = 0, h = 0;
    const auto rgb = stage_test::LoadAstronautRgb(&w, &h);
    const int stride = w + 8;
    std::vector<uint8_t> nv12(static_cast<size_t>(stride) * (h + h / 2));
    ASSERT_EQ(RGBToNV12AddStride(nv12.data(), rgb.data(), w, h, stride, 0), 0);
    std::vector<uint8_t> back(rgb.size());
    ASSERT_EQ(NV12ToRGBRemoveStride(back.data(), nv12.data(), w, h, stride, 0), 0);
    int worstTopLeft = 0;
    for (int r = 0; r < h; r += 2) {
        for (int c = 0; c < w; c += 2) {
            for (int k = 0; k < 3; ++k) {
                const size_t i = (static_cast<size_t>(r) * w + c) * 3 + k;
                worstTopLeft = std::max(worstTopLeft, std::abs(back[i] - rgb[i]));
            }
        }
    }
    EXPECT_LE(worstTopLeft, 4);
}

TEST(YuvRgbCpu, NullPointersAndShortStridesFail) {
    vimora_test::LogCapture log;
    uint8_t buf[64] = {};
    for (ToRgbFn fn : {NV12ToRGBRemoveStride, NV21ToRGBRemoveStride}) {
        EXPECT_EQ(fn(nullptr, buf, 2, 2, 2, 0), -1);
        EXPECT_EQ(fn(buf, nullptr, 2, 2, 2, 0), -1);
        EXPECT_EQ(fn(buf, buf + 32, 4, 2, 3, 0), -1);  // stride below the width
    }
    for (ToYuvFn fn : {RGBToNV12AddStride, RGBToNV21AddStride}) {
        EXPECT_EQ(fn(nullptr, buf, 2, 2, 2, 0), -1);
        EXPECT_EQ(fn(buf, nullptr, 2, 2, 2, 0), -1);
        EXPECT_EQ(fn(buf, buf + 32, 4, 2, 3, 0), -1);
    }
    EXPECT_EQ(log.Find("nullptr! oRgb = ").size(), 4u);
    EXPECT_EQ(log.Find("nullptr! oYuv = ").size(), 4u);
    EXPECT_EQ(log.Find("invalid size! width = 4, height = 2, stride = 3").size(), 4u);
}

}  // namespace

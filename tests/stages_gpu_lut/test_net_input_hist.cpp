// The CPU steps of the GPU pre-processing: histograms of the 16-bit network
// input, the face rectangle in network coordinates, the point test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stages/tables/net_input_hist.h"
#include "support/test_support.h"

namespace {

using vimora_test::LogCapture;

// Checks three CPU helpers against values worked out by hand: the skin and background histograms,
// the mapping of a face into the rotated 448-wide network input, and the inside test for a point.
// Each test feeds literal numbers straight to one helper, so the tests share no state and can run
// in any order. Where a helper logs, the log text is checked as well.
FaceInfo Face(float l, float t, float r, float b) {
    FaceInfo f{};
    f.left = l;
    f.top = t;
    f.right = r;
    f.bottom = b;
    return f;
}

TEST(NetInputHist, CountsLevelsOfTheScaledColours) {
    // Five pixels: skin and background, skin only, background only, neither,
    // and the scale edges (65535 is level 255, 514 level 2, 513 level 1).
    const std::vector<uint16_t> net = {
        257 * 10, 257 * 20, 257 * 30, 0,     300,  // skin (4 != 0) and background (3 == 0)
        65535,    514,      513,      0,     0,    // background only
        257 * 7,  257 * 7,  257 * 7,  65535, 1,    // skin only
        257 * 9,  257 * 9,  257 * 9,  1,     0,    // neither
    };
    // The -1 fill shows that each bin is written: one bin left alone would spoil the totals below.
    std::vector<float> hf(768, -1.0f), hb(768, -1.0f);
    LogCapture log;
    ASSERT_EQ(vimora::CalRgbHistNew(hf.data(), hb.data(), net.data(), Face(1, 2, 3, 4), 2, 2), 0);
    EXPECT_TRUE(log.Contains("sumF = 2 sumB = 2"));
    EXPECT_TRUE(log.Contains("firstFaceInfo = 1.000000 2.000000 3.000000 4.000000"));
    EXPECT_EQ(hf[10], 0.5f);
    EXPECT_EQ(hf[7], 0.5f);
    EXPECT_EQ(hf[256 + 20], 0.5f);
    EXPECT_EQ(hf[512 + 30], 0.5f);
    EXPECT_EQ(hb[10], 0.5f);
    EXPECT_EQ(hb[255], 0.5f);
    EXPECT_EQ(hb[256 + 2], 0.5f);
    // 513 / 257 is 1.996, so level 1 shows that the level is truncated, not rounded.
    EXPECT_EQ(hb[512 + 1], 0.5f);
    float totalF = 0.0f, totalB = 0.0f;
    for (int i = 0; i < 768; ++i) {
        totalF += hf[i];
        totalB += hb[i];
    }
    // Each of the three channels sums to 1. The exact comparison holds because the bins are
    // multiples of 0.5.
    EXPECT_EQ(totalF, 3.0f);
    EXPECT_EQ(totalB, 3.0f);
}

TEST(NetInputHist, EmptyRegionsAndNoRows) {
    const std::vector<uint16_t> net(5 * 6, 0);  // every pixel background, no skin
    std::vector<float> hf(768, -1.0f), hb(768, -1.0f);
    {
        LogCapture log;
        ASSERT_EQ(vimora::CalRgbHistNew(hf.data(), hb.data(), net.data(), FaceInfo{}, 3, 2), 0);
        // With no skin pixel the divisor is logged as 1, so the skin bins become 0 / 1 = 0 and not
        // NaN.
        EXPECT_TRUE(log.Contains("sumF = 1 sumB = 6"));
        EXPECT_EQ(hf, std::vector<float>(768, 0.0f));
        EXPECT_EQ(hb[0], 1.0f);
    }
    for (int h : {0, -3}) {
        LogCapture log;
        ASSERT_EQ(vimora::CalRgbHistNew(hf.data(), hb.data(), net.data(), FaceInfo{}, 3, h), 0);
        EXPECT_TRUE(log.Contains("sumF = 1 sumB = 1"));
        // hb[0] still holds 1.0 from the call above, so this also shows that the bins are cleared
        // when no row is visited.
        EXPECT_EQ(hb, std::vector<float>(768, 0.0f));
    }
    LogCapture log;
    EXPECT_EQ(vimora::CalRgbHistNew(hf.data(), nullptr, net.data(), FaceInfo{}, 3, 2), RC_NullPointer);
    EXPECT_TRUE(log.Contains("Error! nullptr! histF="));
}

TEST(NetInputHist, FaceInNetworkCoordinates) {
    // The (100, 200, 300, 400) face on 4480 x 3360: sX = 10, sY = 7.5.
    const float sX = 4480.0f / 448.0f;
    const float sY = 3360.0f / 448.0f;
    // At 90 degrees the axes swap and x is mirrored: left = 200 / 7.5 = 26.6667, top = 448 - 300 /
    // 10 = 418.
    const struct {
        int angle;
        float l, t, r, b;
    } cases[] = {
        {0, 10.0f, 26.6667f, 30.0f, 53.3333f},
        {90, 26.6667f, 418.0f, 53.3333f, 438.0f},
        {180, 418.0f, 394.6667f, 438.0f, 421.3333f},
        {270, 394.6667f, 10.0f, 421.3333f, 30.0f},
    };
    for (const auto& c : cases) {
        FaceInfo out;
        out.left = -1;
        ASSERT_TRUE(vimora::MapFaceToNetInput(Face(100, 200, 300, 400), c.angle, sX, sY, 448.0f, &out)) << c.angle;
        EXPECT_NEAR(out.left, c.l, 1e-3f) << c.angle;
        EXPECT_NEAR(out.top, c.t, 1e-3f) << c.angle;
        EXPECT_NEAR(out.right, c.r, 1e-3f) << c.angle;
        EXPECT_NEAR(out.bottom, c.b, 1e-3f) << c.angle;
        EXPECT_EQ(out.landmarks[0], 0.0f);
    }
    FaceInfo untouched = Face(1, 2, 3, 4);
    // An angle that is no multiple of 90 is refused and the output stays as it was.
    EXPECT_FALSE(vimora::MapFaceToNetInput(Face(100, 200, 300, 400), 45, sX, sY, 448.0f, &untouched));
    EXPECT_EQ(untouched.left, 1.0f);
}

TEST(NetInputHist, PointStrictlyInsideTheTruncatedRectangle) {
    // Truncation moves both edges: x = 11 is inside because 10.9 becomes 10, and x = 30 is outside
    // although it is below 30.7.
    const FaceInfo f = Face(10.9f, 20.2f, 30.7f, 40.0f);  // (10, 20, 30, 40) after truncation
    const struct {
        int x, y, inside;
    } cases[] = {{10, 30, 0}, {11, 30, 1}, {29, 30, 1}, {30, 30, 0},
                 {20, 20, 0}, {20, 21, 1}, {20, 39, 1}, {20, 40, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(vimora::CheckPointInFirstFaceGpu(c.x, c.y, f), c.inside) << c.x << "," << c.y;
    }
}

}  // namespace

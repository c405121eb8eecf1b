// Pasting a small first face into the 448 x 448 network input.
#include <gtest/gtest.h>

#include <vector>

#include "support/stage_test_util.h"
#include "stages/tables/face_to_net_input_cpu.h"
#include "support/test_support.h"

namespace {

// Exercises AddFaceToNetInput, which resamples the first face's rectangle from an RGB photo into a
// square window of a 448 x 448 grid with three 16-bit values per pixel. The grid is filled with a
// marker beforehand, so the tests can tell written pixels from skipped ones. They cover a face
// that is large enough to be left alone, small faces whose window must be placed and clamped, and
// arguments that are refused.
constexpr int kSide = 448;
constexpr uint16_t kUntouched = 0x1234;

// Only the rectangle is filled in; landmarks and pose stay zero.
FaceInfo Face(float l, float t, float r, float b) {
    FaceInfo f{};
    f.left = l, f.top = t, f.right = r, f.bottom = b;
    return f;
}

TEST(AddFaceToNetInputCpu, LargeFaceReturnsAtOnce) {
    vimora_test::LogCapture log;
    std::vector<uint8_t> rgb(448 * 448 * 3, 9);
    std::vector<uint16_t> net(kSide * kSide * 3, kUntouched);
    const FaceInfo face = Face(50, 60, 350, 200);  // 300 wide on a 448-wide photo
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 448, 448, 448, net.data(), &face, 0), RC_OK);
    EXPECT_EQ(net, std::vector<uint16_t>(net.size(), kUntouched));
    // The missing start line shows that the call returned before the paste began, not that it
    // pasted something unseen.
    EXPECT_FALSE(log.Contains("start AddFaceToNetInput"));
}

// A 100 x 80 face on an 896 x 672 photo is 50 x 53.33 in the network grid:
// the inset is t = 106 pixels centred on the face, clamped into the grid.
TEST(AddFaceToNetInputCpu, SmallFaceIsEnlargedIntoItsWindow) {
    std::mt19937 rng(21);
    // The stride is 4 pixels wider than the photo, so rows must be stepped by 900; stepping by 896
    // would shift the samples further with each row.
    const int w = 896, h = 672, stride = 900;
    const auto rgb = stage_test::RandomBytes(static_cast<size_t>(stride) * h * 3, rng);
    struct Case {
        FaceInfo face;
        int angle;
        int roiX, roiY;  // expected window origin in the unturned grid
    };
    // Network coordinates are photo coordinates times 448 / 896 = 0.5 across and 448 / 672 = 2/3
    // down. The first centre is (225, 226), so its window starts at (172, 173). The last centre,
    // (423, 421), is lowered to 446 - 53 = 393 on both axes, so its window covers 340..445.
    const Case cases[] = {
        {Face(400, 300, 500, 380), 0, 225 - 53, 226 - 53},  // cx = (int)(0.5 * 900 * 0.5), cy = (int)(2/3 * 680 * 0.5)
        {Face(0, 0, 100, 80), 0, 0, 0},                     // centre raised to u = 53
        {Face(796, 592, 896, 672), 0, 446 - 53 - 53, 446 - 53 - 53},  // lowered to 446 - u
    };
    for (const auto& c : cases) {
        vimora_test::LogCapture log;
        std::vector<uint16_t> net(kSide * kSide * 3, kUntouched);
        ASSERT_EQ(AddFaceToNetInput(rgb.data(), w, h, stride, net.data(), &c.face, c.angle), RC_OK);
        EXPECT_TRUE(log.Contains("faceHeight448=53.333336, faceWidth448=50.000000, start AddFaceToNetInput"));
        EXPECT_TRUE(log.Contains("AddFaceToNetInput done!"));
        const int t = 106;
        // The reference samples the face rectangle, 100 x 80 photo pixels, onto 106 x 106, so the
        // two axes are scaled by different factors.
        stage_test::SampleGrid grid{rgb.data(),
                                    w,
                                    h,
                                    stride,
                                    3,
                                    t,
                                    t,
                                    stage_test::SampleGeometry::kCrop,
                                    static_cast<int>(c.face.left),
                                    static_cast<int>(c.face.top),
                                    static_cast<int>(c.face.right - c.face.left),
                                    static_cast<int>(c.face.bottom - c.face.top)};
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const bool in = x >= c.roiX && x < c.roiX + t && y >= c.roiY && y < c.roiY + t;
                for (int k = 0; k < 3; ++k) {
                    // The product with 255 is truncated, not rounded, and the comparison is exact.
                    // Outside the window the marker must survive.
                    const int want =
                        in ? static_cast<int>(stage_test::RefBilinearSum(grid, y - c.roiY, x - c.roiX, k) * 255.0f)
                           : kUntouched;
                    ASSERT_EQ(net[(static_cast<size_t>(y) * kSide + x) * 3 + k], want)
                        << "face at " << c.face.left << " pixel (" << y << ", " << x << ")";
                }
            }
        }
    }
}

TEST(AddFaceToNetInputCpu, BadArgumentsAreRefused) {
    vimora_test::LogCapture log;
    std::vector<uint8_t> rgb(64 * 64 * 3, 9);
    std::vector<uint16_t> net(kSide * kSide * 3, kUntouched);
    const FaceInfo face = Face(10, 10, 20, 20);
    EXPECT_EQ(AddFaceToNetInput(nullptr, 64, 64, 64, net.data(), &face, 0), RC_NullPointer);
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 64, 64, 64, nullptr, &face, 0), RC_NullPointer);
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 64, 64, 64, net.data(), nullptr, 0), RC_NullPointer);
    EXPECT_EQ(log.Find("nullptr! iRgb = ").size(), 3u);
    // A right or bottom edge of 0 counts as no face and has its own return code, distinct from the
    // one for bad sizes.
    const FaceInfo noRight = Face(10, 10, 0, 20), noBottom = Face(10, 10, 20, 0);
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 64, 64, 64, net.data(), &noRight, 0), RC_NoImplementation);
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 64, 64, 64, net.data(), &noBottom, 0), RC_NoImplementation);
    EXPECT_EQ(log.Find("face info is invalid, skip AddFaceToNetInput!").size(), 2u);
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 0, 64, 64, net.data(), &face, 0), RC_InvalidArgument);
    // A stride of 63 cannot hold a row of 64 pixels.
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 64, 64, 63, net.data(), &face, 0), RC_InvalidArgument);
    // An unknown angle writes nothing and still succeeds.
    EXPECT_EQ(AddFaceToNetInput(rgb.data(), 64, 64, 64, net.data(), &face, 45), RC_OK);
    // Checked once after all the calls, so it covers the refused ones as well as the unknown
    // angle.
    EXPECT_EQ(net, std::vector<uint16_t>(net.size(), kUntouched));
}

}  // namespace

// Quarter-turn rotations and the choice by phone angle.
#include <gtest/gtest.h>

#include <numeric>
#include <opencv2/core.hpp>
#include <vector>

#include "support/stage_test_util.h"
#include "stages/colour/rotate_cpu.h"
#include "support/test_support.h"

namespace {

using RotFn = int (*)(const uint8_t*, uint8_t*, int, int);

// Returns n bytes counting 1, 2, 3 and so on, wrapping from 255 to 0. The largest image built from
// it here is 8 x 8 RGB, 192 bytes, so no value repeats within an image and a misplaced byte cannot
// match by chance.
std::vector<uint8_t> Iota(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(1));
    return v;
}

TEST(RotateCpu, Rot90OfThreeByTwo) {
    // 3 wide, 2 high; pixel (r, c) has R = 10 r + c, G = 100, B = 200.
    std::vector<uint8_t> in;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            in.insert(in.end(), {static_cast<uint8_t>(10 * r + c), 100, 200});
        }
    }
    std::vector<uint8_t> out(18, 0);
    ASSERT_EQ(RGBRot90(in.data(), out.data(), 3, 2), 0);
    // 2 wide, 3 high; the first row is the first input column bottom up.
    const uint8_t wantR[6] = {10, 0, 11, 1, 12, 2};
    // Input rows of R are 0 1 2 and 10 11 12, so output row 0 is column 0 read upwards: 10, 0. G
    // and B are constant, which makes a swap of channels show up apart from a wrong position.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(out[3 * k], wantR[k]) << "pixel " << k;
        EXPECT_EQ(out[3 * k + 1], 100);
        EXPECT_EQ(out[3 * k + 2], 200);
    }
    // The mask holds the same numbers as the R channel above, so the one-byte turn must give wantR
    // as it stands.
    std::vector<uint8_t> mask = {0, 1, 2, 10, 11, 12}, mout(6, 0);
    ASSERT_EQ(MaskRot90(mask.data(), mout.data(), 3, 2), 0);
    EXPECT_EQ(mout, std::vector<uint8_t>(wantR, wantR + 6));
}

// The turn sense checked against OpenCV's rotations, and the composition
// rules: four quarter turns give the input back, 180 = 90 + 90, 270 = 3 x 90.
TEST(RotateCpu, TurnsMatchOpenCvAndCompose) {
    // One row per pixel format, so the same checks run on the three-byte and the one-byte
    // functions.
    struct Form {
        const char* name;
        int bytes;
        RotFn r90, r180, r270;
    };
    const Form forms[] = {{"RGB", 3, RGBRot90, RGBRot180, RGBRot270}, {"Mask", 1, MaskRot90, MaskRot180, MaskRot270}};
    // Width and height: a wide image, a single column, a square and a single row. The non-square
    // ones expose a mix-up of width and height that the square would hide.
    const int sizes[][2] = {{5, 3}, {1, 7}, {8, 8}, {13, 1}};
    for (const auto& f : forms) {
        for (const auto& s : sizes) {
            const int w = s[0], h = s[1];
            const size_t n = static_cast<size_t>(w) * h * f.bytes;
            const auto in = Iota(n);
            std::vector<uint8_t> a(n), b(n), c(n), d(n), r180(n), r270(n);
            ASSERT_EQ(f.r90(in.data(), a.data(), w, h), 0);
            // Each quarter turn swaps the sides, so the size arguments alternate: 5 x 3 becomes 3
            // x 5, then 5 x 3 again. The buffers a, b, c and d hold the image after one, two,
            // three and four turns.
            ASSERT_EQ(f.r90(a.data(), b.data(), h, w), 0);
            ASSERT_EQ(f.r90(b.data(), c.data(), w, h), 0);
            ASSERT_EQ(f.r90(c.data(), d.data(), h, w), 0);
            EXPECT_EQ(d, in) << f.name << " four quarter turns " << w << "x" << h;
            ASSERT_EQ(f.r180(in.data(), r180.data(), w, h), 0);
            EXPECT_EQ(r180, b) << f.name << " 180 " << w << "x" << h;
            ASSERT_EQ(f.r270(in.data(), r270.data(), w, h), 0);
            EXPECT_EQ(r270, c) << f.name << " 270 " << w << "x" << h;

            // The Mat takes rows before columns and wraps the input without copying it. The cast
            // is needed because its constructor takes a non-const pointer; cv::rotate only reads
            // src.
            const cv::Mat src(h, w, f.bytes == 3 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(in.data()));
            cv::Mat cw, ccw;
            cv::rotate(src, cw, cv::ROTATE_90_CLOCKWISE);
            cv::rotate(src, ccw, cv::ROTATE_90_COUNTERCLOCKWISE);
            // cv::rotate allocates the result itself, without row padding, so its n bytes can be
            // compared as one run.
            EXPECT_EQ(std::vector<uint8_t>(cw.data, cw.data + n), a) << f.name << " 90 is clockwise";
            EXPECT_EQ(std::vector<uint8_t>(ccw.data, ccw.data + n), r270) << f.name << " 270 is counter-clockwise";
        }
    }
}

TEST(RotateCpu, NetInRotateByPhoneAngle) {
    const int w = 4, h = 3;
    auto rgbIn = Iota(static_cast<size_t>(w) * h * 3);
    auto maskIn = Iota(static_cast<size_t>(w) * h);
    struct Case {
        int angle;
        RotFn rgb, mask;
    };
    // The expected image comes from calling the matching turn directly, so this test covers only
    // the choice by angle; the turns themselves are checked above.
    for (const Case& c :
         {Case{90, RGBRot90, MaskRot90}, Case{180, RGBRot180, MaskRot180}, Case{270, RGBRot270, MaskRot270}}) {
        std::vector<uint8_t> outRgb(rgbIn.size(), 0), wantRgb(rgbIn.size());
        std::vector<uint8_t> outMask(maskIn.size(), 0), wantMask(maskIn.size());
        // The pointers are named variables because the call may redirect the output pointer, as it
        // does for angle 0. For a real turn op must still point at outRgb afterwards.
        uint8_t* ip = rgbIn.data();
        uint8_t* op = outRgb.data();
        ASSERT_EQ(netInRGBRotate(ip, op, c.angle, w, h), 0);
        EXPECT_EQ(op, outRgb.data());
        c.rgb(rgbIn.data(), wantRgb.data(), w, h);
        EXPECT_EQ(outRgb, wantRgb) << c.angle;
        uint8_t* im = maskIn.data();
        uint8_t* om = outMask.data();
        ASSERT_EQ(netInMaskRotate(im, om, c.angle, w, h), 0);
        c.mask(maskIn.data(), wantMask.data(), w, h);
        EXPECT_EQ(outMask, wantMask) << c.angle;
    }
    // Angle 0: nothing copied, the output points at the input.
    std::vector<uint8_t> untouched(rgbIn.size(), 0xEE);
    uint8_t* ip = rgbIn.data();
    uint8_t* op = untouched.data();
    ASSERT_EQ(netInRGBRotate(ip, op, 0, w, h), 0);
    EXPECT_EQ(op, rgbIn.data());
    EXPECT_EQ(untouched, std::vector<uint8_t>(rgbIn.size(), 0xEE));
    uint8_t* im = maskIn.data();
    // om starts at the RGB-sized buffer, which is larger than a mask needs; only the redirection
    // to maskIn is checked here.
    uint8_t* om = untouched.data();
    ASSERT_EQ(netInMaskRotate(im, om, 0, w, h), 0);
    EXPECT_EQ(om, maskIn.data());
}

TEST(RotateCpu, WrongAngleAndNullPointersFail) {
    vimora_test::LogCapture log;
    // 48 bytes are one 4 x 4 RGB image; the mask calls use the first 16.
    std::vector<uint8_t> in(48, 1), out(48, 0xEE);
    uint8_t* ip = in.data();
    uint8_t* op = out.data();
    // 45 is not a quarter turn, so both calls must fail, leave op where it was and write nothing
    // to out.
    EXPECT_EQ(netInRGBRotate(ip, op, 45, 4, 4), -1);
    EXPECT_EQ(netInMaskRotate(ip, op, 45, 4, 4), -1);
    EXPECT_EQ(op, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(48, 0xEE));
    // One message from each of the two calls above.
    EXPECT_EQ(log.Find("wrong phone angle! phoneAngle = 45").size(), 2u);

    uint8_t* null = nullptr;
    EXPECT_EQ(netInRGBRotate(null, op, 90, 4, 4), -1);
    EXPECT_EQ(netInMaskRotate(ip, null, 90, 4, 4), -1);
    EXPECT_TRUE(log.Contains("nullptr! iRGB = "));
    EXPECT_TRUE(log.Contains("nullptr! iMask = "));
    for (RotFn fn : {RGBRot90, RGBRot180, RGBRot270}) {
        EXPECT_EQ(fn(nullptr, out.data(), 4, 4), -1);
    }
    for (RotFn fn : {MaskRot90, MaskRot180, MaskRot270}) {
        EXPECT_EQ(fn(in.data(), nullptr, 4, 4), -1);
    }
    // The capture spans the whole test: one message from netInRGBRotate plus one from each of the
    // three RGB turns. The mask turns log under a different name, and netInMaskRotate under a
    // third, which is why the next count is 3.
    EXPECT_EQ(log.Find("nullptr! iRGB = ").size(), 4u);
    EXPECT_EQ(log.Find("nullptr! iYuv = ").size(), 3u);
}

}  // namespace

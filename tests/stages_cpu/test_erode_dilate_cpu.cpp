// Spreading a value over a rectangular window, against OpenCV's erode and
// dilate on 0/255 masks.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "support/stage_test_util.h"
#include "stages/masks/erode_dilate_cpu.h"
#include "support/test_support.h"

namespace {

// Checks ImgErodeDilate by building small byte masks, running the call and comparing the whole
// output. Arguments go output first, then input, width, height, output stride, input stride,
// horizontal radius, vertical radius, the value to spread and the number of passes. Outputs are
// mostly preset to a value the call should not produce, so a pixel left unwritten shows up as a
// mismatch. Expected results come from a hand-written distance rule, from an earlier run of the
// same call, or from OpenCV.
TEST(ErodeDilateCpu, SingleZeroGrowsIntoAClippedSquare) {
    const int w = 7, h = 6;
    struct Case {
        int r, c;
    };
    // One interior position, two opposite corners and a point on the top edge: the zero should
    // cover 9, 4, 4 and 6 pixels, because the part of the 3 x 3 window outside the image is
    // dropped.
    for (const Case& z : {Case{2, 3}, Case{0, 0}, Case{5, 6}, Case{0, 4}}) {
        std::vector<uint8_t> src(w * h, 255), dst(w * h, 1);
        src[z.r * w + z.c] = 0;
        ASSERT_EQ(ImgErodeDilate(dst.data(), src.data(), w, h, w, w, 1, 1, 0, 1), RC_OK);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const bool near = std::abs(r - z.r) <= 1 && std::abs(c - z.c) <= 1;
                EXPECT_EQ(dst[r * w + c], near ? 0 : 255)
                    << "zero at " << z.r << "," << z.c << " pixel " << r << "," << c;
            }
        }
    }
}

TEST(ErodeDilateCpu, AbsentValueChangesNothingAndTimesMakesOnePass) {
    std::mt19937 rng(31);
    const int w = 23, h = 17;
    const auto mask = stage_test::RandomMask(w * h, 0.7, rng);
    std::vector<uint8_t> dst(w * h, 9);
    // The output starts at 9, so equality with the mask also proves that every pixel is copied
    // when there is nothing to spread.
    ASSERT_EQ(ImgErodeDilate(dst.data(), mask.data(), w, h, w, w, 2, 1, 1, 1), RC_OK);
    EXPECT_EQ(dst, mask) << "v = 1 does not occur in a 0/255 mask";

    std::vector<uint8_t> once(w * h), thrice(w * h), twice(w * h);
    ASSERT_EQ(ImgErodeDilate(once.data(), mask.data(), w, h, w, w, 1, 1, 0, 1), RC_OK);
    // Three requested passes must give the result of one.
    ASSERT_EQ(ImgErodeDilate(thrice.data(), mask.data(), w, h, w, w, 1, 1, 0, 3), RC_OK);
    EXPECT_EQ(thrice, once);
    // Feeding the first result back in is a real second pass. It guards the check above: if one
    // pass had already settled the mask, equal results for 1 and 3 would prove nothing.
    ASSERT_EQ(ImgErodeDilate(twice.data(), once.data(), w, h, w, w, 1, 1, 0, 1), RC_OK);
    EXPECT_NE(thrice, twice) << "a second pass would erode further";
}

// Window counts of more than 255 rows: with byte counters a column holding
// exactly 256 zeros in the window would read as none. Column of 301 rows,
// vRadius 150: the window of row 150 is rows 0..300, 256 of them zero.
TEST(ErodeDilateCpu, TallWindowsCountBeyond255) {
    const int h = 301;
    std::vector<uint8_t> src(h, 0), dst(h, 9);
    // Sets rows 150..194, which is 45 rows, so 301 - 45 = 256 zeros remain.
    for (int r = 150; r < 195; ++r) {
        src[r] = 255;
    }
    // The image is exactly as large as the window: width 1 = 2 * 0 + 1 and height 301 = 2 * 150 +
    // 1.
    ASSERT_EQ(ImgErodeDilate(dst.data(), src.data(), 1, h, 1, 1, 0, 150, 0, 1), RC_OK);
    // All rows end at 0, since the window of any row up to 150 reaches row 0 and that of any row
    // from 150 on reaches row 300, and both are zero.
    EXPECT_EQ(dst, std::vector<uint8_t>(h, 0));
}

// OpenCV erode/dilate with a (2h+1) x (2v+1) rectangle and its default
// border (pixels outside the image never win) is exactly this window
// clipped to the image.
TEST(ErodeDilateCpu, MatchesOpenCvOnRandomMasks) {
    struct Case {
        int w, h, hr, vr, srcPad, dstPad;
        double fraction;
    };
    // Several sizes just fit their window, such as 511 x 9 with radii 255 and 4 (2 * 255 + 1 =
    // 511, 2 * 4 + 1 = 9). Others set one radius to 0 or give the two strides different padding.
    const Case cases[] = {
        {31, 29, 1, 1, 0, 0, 0.5},    {64, 48, 2, 3, 5, 0, 0.8},    {17, 40, 8, 0, 0, 3, 0.9},
        {40, 17, 0, 8, 1, 1, 0.1},    {511, 9, 255, 4, 0, 0, 0.99}, {9, 511, 4, 255, 2, 0, 0.995},
        {500, 375, 5, 5, 0, 0, 0.97}, {3, 3, 1, 1, 0, 0, 0.5},      {128, 64, 20, 13, 7, 9, 0.995},
    };
    std::mt19937 rng(32);
    for (const auto& c : cases) {
        const int ss = c.w + c.srcPad, ds = c.w + c.dstPad;
        for (uint8_t v : {uint8_t{0}, uint8_t{255}}) {
            // Mostly the other value, so the spreading value is rare.
            auto plain =
                stage_test::RandomMask(static_cast<size_t>(c.w) * c.h, v == 0 ? c.fraction : 1 - c.fraction, rng);
            // Row padding gets its own fill values, 77 and 66, which are neither 0 nor 255.
            std::vector<uint8_t> src(static_cast<size_t>(ss) * c.h, 77), dst(static_cast<size_t>(ds) * c.h, 66);
            for (int r = 0; r < c.h; ++r) {
                std::copy(plain.begin() + r * c.w, plain.begin() + (r + 1) * c.w, src.begin() + r * ss);
            }
            ASSERT_EQ(ImgErodeDilate(dst.data(), src.data(), c.w, c.h, ds, ss, c.hr, c.vr, v, 1), RC_OK);
            // This Mat only wraps the memory of plain and copies nothing, so plain has to stay
            // alive and unchanged until the OpenCV call is done.
            const cv::Mat in(c.h, c.w, CV_8UC1, plain.data());
            cv::Mat want;
            const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * c.hr + 1, 2 * c.vr + 1));
            if (v == 0) {
                cv::erode(in, want, kernel);
            } else {
                cv::dilate(in, want, kernel);
            }
            for (int r = 0; r < c.h; ++r) {
                // Runs over the full output stride, so the padding right of the image is checked
                // to still hold 66.
                for (int x = 0; x < ds; ++x) {
                    const int expect = x < c.w ? want.at<uint8_t>(r, x) : 66;
                    ASSERT_EQ(dst[static_cast<size_t>(r) * ds + x], expect)
                        << c.w << "x" << c.h << " radii " << c.hr << "," << c.vr << " v " << int(v) << " at (" << r
                        << ", " << x << ")";
                }
            }
        }
    }
}

TEST(ErodeDilateCpu, InvalidParametersAreRefused) {
    vimora_test::LogCapture log;
    std::vector<uint8_t> src(64 * 64, 255), dst(64 * 64, 9);
    struct Case {
        const char* what;
        bool nullDst, nullSrc;
        int w, h, ds, ss, hr, vr, times;
    };
    // The window cases miss by one: width 4 against 2 * 2 + 1 = 5, height 2 against 2 * 1 + 1 = 3.
    const Case cases[] = {
        {"null output", true, false, 8, 8, 8, 8, 1, 1, 1},
        {"null input", false, true, 8, 8, 8, 8, 1, 1, 1},
        {"both radii 0", false, false, 8, 8, 8, 8, 0, 0, 1},
        {"negative radius", false, false, 8, 8, 8, 8, -1, 2, 1},
        {"radius above 255", false, false, 64, 64, 64, 64, 256, 0, 1},
        {"width below the window", false, false, 4, 8, 8, 8, 2, 1, 1},
        {"height below the window", false, false, 8, 2, 8, 8, 1, 1, 1},
        {"times 0", false, false, 8, 8, 8, 8, 1, 1, 0},
        {"output stride below width", false, false, 8, 8, 7, 8, 1, 1, 1},
        {"input stride below width", false, false, 8, 8, 8, 7, 1, 1, 1},
        // Sizes whose row flags or window rows leave int (never read: refused first).
        {"row flags beyond int", false, false, INT32_MAX - 8, 1, INT32_MAX, INT32_MAX, 1, 0, 1},
        {"widest radius beyond int", false, false, INT32_MAX - 517, 1, INT32_MAX, INT32_MAX, 255, 0, 1},
        {"window rows beyond int", false, false, 3, INT32_MAX, 3, 3, 1, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImgErodeDilate(c.nullDst ? nullptr : dst.data(), c.nullSrc ? nullptr : src.data(), c.w, c.h, c.ds,
                                 c.ss, c.hr, c.vr, 0, c.times),
                  RC_InvalidArgument)
            << c.what;
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 9));
    // One log line per case, so a refusal must be reported exactly once.
    EXPECT_EQ(log.Find("invalid parameters: pDst[").size(), sizeof(cases) / sizeof(cases[0]));
    // The line printed for the case with both radii 0; the spread value 0 appears there as
    // isErosion[0].
    EXPECT_TRUE(
        log.Contains("width[8] height[8] dstStride[8] srcStride[8] hRadius[0] vRadius[0] isErosion[0] times[1]"));
}

}  // namespace

// Bilinear resampling: the worked cases, the engine against the direct
// definition, agreement with OpenCV, the mask-validity test, the turned
// window, and bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/stage_test_util.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "support/test_support.h"

namespace {

using stage_test::GuardedBuffer;
using stage_test::SampleGeometry;
using stage_test::SampleGrid;

// The byte-output members with one signature (the crop member samples the
// whole source here).
struct ByteMember {
    const char* name;
    TRetCode (*fn)(uint8_t*, const uint8_t*, int, int, int, int, int, int, int);
};
TRetCode Chl(uint8_t* d, const uint8_t* s, int dw, int dh, int ds, int sw, int sh, int ss, int ch) {
    return static_cast<TRetCode>(BilinearChl_uint8(d, s, dw, dh, ds, sw, sh, ss, ch));
}
TRetCode WholeCrop(uint8_t* d, const uint8_t* s, int dw, int dh, int ds, int sw, int sh, int ss, int ch) {
    return BilinearChlUint8CropAndCheckMaskValid(d, s, dw, dh, ds, sw, sh, ss, ch, 0, 0, sw, sh);
}
const ByteMember kMembers[] = {{"BilinearChl_uint8", Chl},
                               {"BilinearChlUint8", BilinearChlUint8},
                               {"BilinearChlUint8AndCheckMaskValid", BilinearChlUint8AndCheckMaskValid},
                               {"BilinearChlUint8CropAndCheckMaskValid", WholeCrop}};

TEST(BilinearCpu, FourByFourToTwoByTwoAveragesEachQuad) {
    // Three quads have means that are not integers; the all-255 quad keeps
    // the mask members from refusing.
    const uint8_t src[16] = {10, 11, 100, 103, 12, 14, 101, 101, 200, 201, 255, 255, 202, 202, 255, 255};
    const uint8_t want[4] = {11, 101, 201, 255};  // 11.75, 101.25, 201.25, 255
    for (const auto& m : kMembers) {
        uint8_t dst[4] = {};
        ASSERT_EQ(m.fn(dst, src, 2, 2, 2, 4, 4, 4, 1), RC_OK) << m.name;
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(want, want + 4)) << m.name;
    }
}

TEST(BilinearCpu, TwoByTwoToFourByFourClampsTheEdgeRows) {
    const uint8_t src[4] = {0, 100, 200, 255};
    // (0, 0): y = x = -0.25, both taps on pixel 0 with fraction 0.75 -> 0.
    // (0, 1): x = 0.25 between columns 0 and 1, rows both 0 -> 0.25 * 100 = 25.
    // (1, 1): y = x = 0.25 -> 0.5625*0 + 0.1875*100 + 0.1875*200 + 0.0625*255 = 72.19.
    // (3, 3): y = x = 1.25, both taps on the last pixel -> 255.
    for (const auto& m : kMembers) {
        uint8_t dst[16] = {};
        ASSERT_EQ(m.fn(dst, src, 4, 4, 4, 2, 2, 2, 1), RC_OK) << m.name;
        EXPECT_EQ(dst[0], 0) << m.name;
        EXPECT_EQ(dst[1], 25) << m.name;
        EXPECT_EQ(dst[5], 72) << m.name;
        EXPECT_EQ(dst[15], 255) << m.name;
    }
}

// The strip-and-gather engine against the per-pixel definition, exactly:
// many channel counts, strides with padding, widths beyond one strip, up
// and down scales. The padding between destination rows stays untouched.
TEST(BilinearCpu, EveryMemberMatchesTheDirectDefinition) {
    struct Case {
        int srcW, srcH, srcPad, dstW, dstH, dstPad, channels;
    };
    const Case cases[] = {
        {37, 23, 0, 11, 7, 0, 1},
        {11, 7, 3, 37, 23, 2, 3},
        {5, 5, 0, 5, 5, 0, 4},
        {1, 1, 0, 9, 4, 1, 3},
        {640, 3, 1, 601, 5, 0, 1},
        {300, 20, 0, 199, 31, 5, 3},
        {17, 13, 2, 3, 2, 0, 5},
        {2, 300, 0, 1, 257, 0, 1},
        {9, 1, 0, 1, 1, 0, 2},
        {4000, 2, 3, 11000, 3, 1, 3},  // destination rows of two strips
        // three channels shrunk both ways: rows blended straight from the source
        {219, 137, 2, 49, 132, 3, 3},
        {401, 301, 1, 45, 44, 2, 3},
        {64, 40, 0, 9, 5, 0, 3},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        const int srcStride = c.srcW + c.srcPad, dstStride = c.dstW + c.dstPad;
        const auto src = stage_test::RandomBytes(static_cast<size_t>(srcStride) * c.srcH * c.channels, rng);
        std::uniform_int_distribution<int> cropDist(-4, 4);
        const int cx = cropDist(rng), cy = cropDist(rng), cw = c.srcW + cropDist(rng), ch = c.srcH + cropDist(rng);
        for (int member = 0; member < 4; ++member) {
            const size_t dstBytes = static_cast<size_t>(dstStride) * c.dstH * c.channels;
            std::vector<uint8_t> dst(dstBytes, 0xEE);
            SampleGrid grid{src.data(), c.srcW, c.srcH, srcStride, c.channels, c.dstW, c.dstH, SampleGeometry::kFloat};
            TRetCode rc = RC_OK;
            switch (member) {
                case 0:
                    grid.geometry = SampleGeometry::kDoubleWidened;
                    rc = static_cast<TRetCode>(BilinearChl_uint8(dst.data(), src.data(), c.dstW, c.dstH, dstStride,
                                                                 c.srcW, c.srcH, srcStride, c.channels));
                    break;
                case 1:
                    rc = BilinearChlUint8(dst.data(), src.data(), c.dstW, c.dstH, dstStride, c.srcW, c.srcH, srcStride,
                                          c.channels);
                    break;
                case 2:  // random bytes hold few 255s: the member refuses but has resampled
                    BilinearChlUint8AndCheckMaskValid(dst.data(), src.data(), c.dstW, c.dstH, dstStride, c.srcW, c.srcH,
                                                      srcStride, c.channels);
                    break;
                case 3:
                    grid.geometry = SampleGeometry::kCrop;
                    grid.cropX = cx, grid.cropY = cy, grid.cropW = cw, grid.cropH = ch;
                    BilinearChlUint8CropAndCheckMaskValid(dst.data(), src.data(), c.dstW, c.dstH, dstStride, c.srcW,
                                                          c.srcH, srcStride, c.channels, cx, cy, cw, ch);
                    break;
            }
            ASSERT_EQ(rc, RC_OK);
            for (int i = 0; i < c.dstH; ++i) {
                for (int x = 0; x < dstStride * c.channels; ++x) {
                    const uint8_t got = dst[(static_cast<size_t>(i) * dstStride) * c.channels + x];
                    const int j = x / c.channels, k = x % c.channels;
                    const int want = j < c.dstW ? static_cast<int>(stage_test::RefBilinearSum(grid, i, j, k)) : 0xEE;
                    ASSERT_EQ(got, want) << "member " << member << " case " << c.srcW << "x" << c.srcH << "->" << c.dstW
                                         << "x" << c.dstH << "x" << c.channels << " at (" << i << ", " << j << ", " << k
                                         << ")";
                }
            }
        }
    }
}

// Agreement with OpenCV's INTER_LINEAR, which has the same sample geometry
// but 11-bit fixed-point weights and rounds at the end. With S the exact
// bilinear value: ours = floor(S) up to float error, so S - 1 < ours <= S;
// OpenCV's weight quantisation moves S by at most 0.25 before its rounding,
// so S - 0.75 <= cv <= S + 0.75. Hence cv - 1 <= ours <= cv: ours is never
// above OpenCV's result and at most one level below.
TEST(BilinearCpu, AgreesWithOpenCvWithinOneLevelOnThePhoto) {
    int w = 0, h = 0;
    const auto rgb = stage_test::LoadAstronautRgb(&w, &h);
    cv::Mat photo(h, w, CV_8UC3, const_cast<uint8_t*>(rgb.data()));
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_RGB2GRAY);
    const int sizes[][2] = {{448, 448}, {300, 200}, {777, 555}, {131, 517}, {1024, 1024}};
    for (const cv::Mat* img : {&photo, &grey}) {
        const int ch = img->channels();
        for (const auto& s : sizes) {
            cv::Mat ref;
            cv::resize(*img, ref, cv::Size(s[0], s[1]), 0, 0, cv::INTER_LINEAR);
            for (int member = 0; member < 2; ++member) {
                std::vector<uint8_t> ours(static_cast<size_t>(s[0]) * s[1] * ch);
                if (member == 0) {
                    BilinearChl_uint8(ours.data(), img->data, s[0], s[1], s[0], w, h, w, ch);
                } else {
                    ASSERT_EQ(BilinearChlUint8(ours.data(), img->data, s[0], s[1], s[0], w, h, w, ch), RC_OK);
                }
                int below = 0, above = 0;
                for (size_t k = 0; k < ours.size(); ++k) {
                    const int d = static_cast<int>(ref.data[k]) - static_cast<int>(ours[k]);
                    below = std::max(below, d);
                    above = std::max(above, -d);
                }
                EXPECT_LE(below, 1) << "member " << member << " " << ch << " channels to " << s[0] << "x" << s[1];
                EXPECT_EQ(above, 0) << "member " << member << " " << ch << " channels to " << s[0] << "x" << s[1];
            }
        }
    }
}

TEST(BilinearCpu, MaskValidityNeedsTwoPercentOf255) {
    vimora_test::LogCapture log;
    const int w = 20, h = 10;
    std::vector<uint8_t> full(static_cast<size_t>(w) * h, 255), almost(full.size(), 254), dst(full.size());
    EXPECT_EQ(BilinearChlUint8AndCheckMaskValid(dst.data(), full.data(), w, h, w, w, h, w, 1), RC_OK);
    EXPECT_TRUE(log.Contains("validPixelRatio = 1.000000, validPixelNum = 200"));
    EXPECT_EQ(BilinearChlUint8AndCheckMaskValid(dst.data(), almost.data(), w, h, w, w, h, w, 1), RC_InvalidArgument);
    EXPECT_TRUE(log.Contains("validPixelRatio = 0.000000, validPixelNum = 0"));
    EXPECT_TRUE(log.Contains("the Mask is not valid!, validPixelRatio = 0.000000 < 0.02f"));

    // Exactly 2% (4 of 200) passes, 3 of 200 fails; the crop member logs no ratio line.
    std::vector<uint8_t> four = almost;
    std::fill(four.begin(), four.begin() + 4, 255);
    std::vector<uint8_t> three = almost;
    std::fill(three.begin(), three.begin() + 3, 255);
    EXPECT_EQ(BilinearChlUint8AndCheckMaskValid(dst.data(), four.data(), w, h, w, w, h, w, 1), RC_OK);
    EXPECT_EQ(BilinearChlUint8AndCheckMaskValid(dst.data(), three.data(), w, h, w, w, h, w, 1), RC_InvalidArgument);
    const size_t ratioLines = log.Find("validPixelRatio = ").size();
    EXPECT_EQ(BilinearChlUint8CropAndCheckMaskValid(dst.data(), four.data(), w, h, w, w, h, w, 1, 0, 0, w, h), RC_OK);
    EXPECT_EQ(BilinearChlUint8CropAndCheckMaskValid(dst.data(), almost.data(), w, h, w, w, h, w, 1, 0, 0, w, h),
              RC_InvalidArgument);
    EXPECT_EQ(log.Find("validPixelRatio = ").size(), ratioLines + 1) << "only the error line of the crop member";

    // Every channel byte counts, the divisor is the pixel count: 2 channels
    // of 255 on 1% of the pixels is a ratio of 0.02.
    std::vector<uint8_t> two(full.size() * 2, 0);
    std::fill(two.begin(), two.begin() + 4, 255);
    std::vector<uint8_t> dst2(two.size());
    EXPECT_EQ(BilinearChlUint8AndCheckMaskValid(dst2.data(), two.data(), w, h, w, w, h, w, 2), RC_OK);
    EXPECT_TRUE(log.Contains("validPixelRatio = 0.020000, validPixelNum = 4"));
}

TEST(BilinearCpu, NullPointersAndInvalidSizesAreRefused) {
    vimora_test::LogCapture log;
    std::vector<uint8_t> src(64, 255), dst(64, 0xEE);
    for (int member = 1; member < 4; ++member) {
        const auto& m = kMembers[member];
        EXPECT_EQ(m.fn(nullptr, src.data(), 2, 2, 2, 4, 4, 4, 1), RC_NullPointer) << m.name;
        EXPECT_EQ(m.fn(dst.data(), nullptr, 2, 2, 2, 4, 4, 4, 1), RC_NullPointer) << m.name;
        struct Bad {
            int dw, dh, ds, sw, sh, ss, ch;
        };
        for (const Bad& b : {Bad{0, 2, 2, 4, 4, 4, 1}, Bad{2, -1, 2, 4, 4, 4, 1}, Bad{4, 2, 3, 4, 4, 4, 1},
                             Bad{2, 2, 2, 0, 4, 4, 1}, Bad{2, 2, 2, 4, 0, 4, 1}, Bad{2, 2, 2, 4, 4, 3, 1},
                             Bad{2, 2, 2, 4, 4, 4, 0}, Bad{2, 2, 2, 4, 4, 1 << 30, 4} /* source row of 4 GB */}) {
            EXPECT_EQ(m.fn(dst.data(), src.data(), b.dw, b.dh, b.ds, b.sw, b.sh, b.ss, b.ch), RC_InvalidArgument)
                << m.name;
        }
    }
    EXPECT_EQ(log.Find("nullptr! dst = ").size(), 6u);
    EXPECT_EQ(log.Find("invalid size! dstW = ").size(), 24u);
    // The plain member tests nothing and returns 0; it writes nothing where
    // there is nothing to sample.
    EXPECT_EQ(BilinearChl_uint8(nullptr, src.data(), 2, 2, 2, 4, 4, 4, 1), 0);
    EXPECT_EQ(BilinearChl_uint8(dst.data(), src.data(), 2, 2, 2, 0, 4, 4, 1), 0);
    EXPECT_EQ(BilinearChl_uint8(dst.data(), src.data(), 2, 0, 2, 4, 4, 4, 1), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
}

// The turned window: each angle is the clockwise turn of the angle-0 result
// (as the CPU rotations turn), values are the bilinear sums times 255.
TEST(BilinearCpu, RoiWindowIsPlacedByTheTurn) {
    std::mt19937 rng(12);
    const int srcW = 40, srcH = 30, side = 16, ch = 3;
    const auto src = stage_test::RandomBytes(static_cast<size_t>(srcW) * srcH * ch, rng);
    const int roiX = 3, roiY = 5, roiW = 9, roiH = 6;
    const int cropX = 7, cropY = 2, cropW = 20, cropH = 17;
    const size_t n = static_cast<size_t>(side) * side * ch;
    std::vector<uint16_t> at0(n, 7);
    ASSERT_EQ(BilinearChlUint8CropAndBackToDstROI(at0.data(), src.data(), roiX, roiY, roiW, roiH, side, srcW, srcH,
                                                  srcW, ch, cropX, cropY, cropW, cropH, 0),
              RC_OK);
    SampleGrid grid{src.data(), srcW, srcH, srcW, ch, roiW, roiH, SampleGeometry::kCrop, cropX, cropY, cropW, cropH};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            for (int k = 0; k < ch; ++k) {
                const bool in = x >= roiX && x < roiX + roiW && y >= roiY && y < roiY + roiH;
                const int want =
                    in ? static_cast<int>(stage_test::RefBilinearSum(grid, y - roiY, x - roiX, k) * 255.0f) : 7;
                ASSERT_EQ(at0[(static_cast<size_t>(y) * side + x) * ch + k], want) << y << " " << x << " " << k;
            }
        }
    }
    // Clockwise quarter turn of a side x side grid: out(r, c) = in(side - 1 - c, r).
    auto turn = [&](const std::vector<uint16_t>& in) {
        std::vector<uint16_t> out(n);
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                for (int k = 0; k < ch; ++k) {
                    out[(static_cast<size_t>(r) * side + c) * ch + k] =
                        in[(static_cast<size_t>(side - 1 - c) * side + r) * ch + k];
                }
            }
        }
        return out;
    };
    std::vector<uint16_t> want = at0;
    for (int angle : {90, 180, 270}) {
        want = turn(want);
        std::vector<uint16_t> got(n, 7);
        ASSERT_EQ(BilinearChlUint8CropAndBackToDstROI(got.data(), src.data(), roiX, roiY, roiW, roiH, side, srcW, srcH,
                                                      srcW, ch, cropX, cropY, cropW, cropH, angle),
                  RC_OK);
        EXPECT_EQ(got, want) << "angle " << angle;
    }
}

TEST(BilinearCpu, RoiWindowOutsideTheDestinationIsRefused) {
    vimora_test::LogCapture log;
    const int side = 10;
    std::vector<uint8_t> src(12, 100);
    struct Case {
        int x, y, w, h, angle;
        TRetCode want;
    };
    const Case cases[] = {
        {-1, 0, 3, 3, 0, RC_NoImplementation},  // left of the grid
        {8, 0, 3, 3, 0, RC_NoImplementation},   // past the right edge, still inside the buffer at angle 0
        {0, 8, 3, 3, 90, RC_NoImplementation},  // below the grid: first and last index are in range at 90
        {0, 0, 11, 1, 180, RC_NoImplementation},
        {5, 5, 3, 3, 45, RC_OK},  // unknown angle: nothing written
        {2, 2, 0, 4, 0, RC_OK},   // empty window
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> dst(static_cast<size_t>(side) * side * 3, 7);
        EXPECT_EQ(BilinearChlUint8CropAndBackToDstROI(dst.data(), src.data(), c.x, c.y, c.w, c.h, side, 2, 2, 2, 3, 0,
                                                      0, 2, 2, c.angle),
                  c.want)
            << c.x << " " << c.y << " " << c.angle;
        EXPECT_EQ(dst, std::vector<uint16_t>(dst.size(), 7)) << c.x << " " << c.y << " " << c.angle;
    }
    EXPECT_EQ(log.Find("AddFaceToNetInput downsample idx out of net input!").size(), 4u);
    std::vector<uint16_t> dst(300);
    EXPECT_EQ(BilinearChlUint8CropAndBackToDstROI(nullptr, src.data(), 0, 0, 2, 2, side, 2, 2, 2, 3, 0, 0, 2, 2, 0),
              RC_NullPointer);
    EXPECT_EQ(BilinearChlUint8CropAndBackToDstROI(dst.data(), nullptr, 0, 0, 2, 2, side, 2, 2, 2, 3, 0, 0, 2, 2, 0),
              RC_NullPointer);
    EXPECT_EQ(log.Find("nullptr! dst = ").size(), 2u);
    EXPECT_EQ(BilinearChlUint8CropAndBackToDstROI(dst.data(), src.data(), 0, 0, 2, 2, 0, 2, 2, 2, 3, 0, 0, 2, 2, 0),
              RC_InvalidArgument);
}

}  // namespace

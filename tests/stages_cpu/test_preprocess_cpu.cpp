// CPU pre-processing end to end on the sample photo, checked against the
// steps done separately; the histograms and the point test.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "diag/dump.h"
#include "log/switches.h"
#include "support/stage_test_util.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/tables/preprocess_cpu.h"
#include "stages/tables/rgb_hist_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/dump_session.h"
#include "support/test_support.h"

namespace {

// Runs PreProssCpu on a sample photo and compares its RGB image, packed network input and
// histograms with the same results built from separate conversion, resize, histogram and rotation
// calls. Photo supplies the shared inputs: one picture in both chroma orders with padded rows, two
// masks of different sizes and a face rectangle. Further tests follow failures through the steps,
// check the dumped files, and try CalRgbHist and CheckPointInFirstFace on inputs small enough to
// work out by hand.
constexpr int kNet = 448;

// An elliptical mask with a soft rim, of its own size.
std::vector<uint8_t> EllipseMask(int w, int h, float cx, float cy, float rx, float ry) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Squared distance from the centre in units of the radii: 0 at the centre and 1 on the
            // ellipse.
            const float d = ((x - cx) / rx) * ((x - cx) / rx) + ((y - cy) / ry) * ((y - cy) / ry);
            // The rim runs from about 200 at d = 0.8 down to 0 at d = 1, for example about 100 at
            // d = 0.9, so the product always fits a byte. It gives the resize intermediate values
            // to work on, not just 0 and 255.
            m[static_cast<size_t>(y) * w + x] =
                d < 0.8f ? 255 : (d < 1.0f ? static_cast<uint8_t>((1.0f - d) * 1000) : 0);
        }
    }
    return m;
}

struct Photo {
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> nv12, nv21;
    std::vector<uint8_t> portrait = EllipseMask(256, 256, 128, 120, 90, 125);
    std::vector<uint8_t> skin = EllipseMask(300, 300, 150, 110, 50, 60);
    FaceInfo face{};
    Photo() {
        // Fills w and h through the pointers, so it has to come before the stride and the buffer
        // sizes derived from them.
        const auto rgb = stage_test::LoadAstronautRgb(&w, &h);
        stride = w + 16;
        // NV12 holds h rows of luma followed by h / 2 rows of interleaved chroma, all with the
        // same stride.
        nv12.assign(static_cast<size_t>(stride) * (h + h / 2), 0);
        RGBToNV12AddStride(nv12.data(), rgb.data(), w, h, stride, 0);
        nv21 = nv12;
        // NV21 differs from NV12 only in the order of each chroma pair, so swapping the bytes
        // after the luma plane is enough. The pairs stay aligned from row to row because the
        // stride is even: 512 + 16 = 528 for this photo.
        for (size_t k = static_cast<size_t>(stride) * h; k + 1 < nv21.size(); k += 2) {
            std::swap(nv21[k], nv21[k + 1]);
        }
        face.left = 180, face.top = 100, face.right = 330, face.bottom = 280;
    }
};

std::vector<uint8_t> Rotated(const std::vector<uint8_t>& img, int side, int channels, int angle) {
    // The Mat constructor takes a non-const pointer, hence the cast; the pixels are only read.
    // Both sides have the same length, so a quarter turn keeps the image size.
    const cv::Mat src(side, side, channels == 3 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(img.data()));
    cv::Mat out;
    if (angle == 0) {
        // Shares the memory of img instead of copying it; the vector built on return is the copy.
        out = src;
    } else {
        cv::rotate(
            src, out,
            angle == 90 ? cv::ROTATE_90_CLOCKWISE : (angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE));
    }
    return std::vector<uint8_t>(out.data, out.data + img.size());
}

// For every phone angle and both layouts: the RGB output is the conversion,
// the network input the resized images turned by the angle (OpenCV's
// rotations) and packed R, G, B, portrait, skin; the histograms are those of
// the unturned network images.
TEST(PreProssCpu, NetworkInputMatchesTheStepsDoneSeparately) {
    const Photo p;
    const int w = p.w, h = p.h;
    for (uint8_t layout : {uint8_t{NV12}, uint8_t{NV21}}) {
        const auto& yuv = layout == NV12 ? p.nv12 : p.nv21;
        std::vector<uint8_t> rgbWant(static_cast<size_t>(w) * h * 3);
        // The reference always comes from the NV12 buffer, so the NV21 run has to produce the same
        // RGB image, which it does only if it honours the chroma order.
        ASSERT_EQ(NV12ToRGBRemoveStride(rgbWant.data(), p.nv12.data(), w, h, p.stride, 0), 0);
        std::vector<uint8_t> netRgb(kNet * kNet * 3), netMask(kNet * kNet), netSkin(kNet * kNet);
        BilinearChl_uint8(netRgb.data(), rgbWant.data(), kNet, kNet, kNet, w, h, w, 3);
        BilinearChl_uint8(netMask.data(), p.portrait.data(), kNet, kNet, kNet, 256, 256, 256, 1);
        BilinearChl_uint8(netSkin.data(), p.skin.data(), kNet, kNet, kNet, 300, 300, 300, 1);
        std::vector<float> histFWant(768), histBWant(768);
        // An empty face is used here while PreProssCpu gets the real one, so equal histograms also
        // show that the rectangle does not influence the counts.
        FaceInfo netFace{};
        // Computed once, outside the angle loop, because the same histograms are expected for all
        // four angles.
        ASSERT_EQ(CalRgbHist(histFWant.data(), histBWant.data(), netRgb.data(), netMask.data(), netSkin.data(), netFace,
                             kNet, kNet),
                  0);
        for (int angle : {0, 90, 180, 270}) {
            AiLutInput in{};
            in.inputType = layout;
            in.phoneAngle = angle;
            // A share of pixels cannot be -1, so a bin that was never written is noticed.
            std::vector<float> histF(768, -1), histB(768, -1);
            std::vector<uint8_t> netIn(kNet * kNet * 5, 0xEE), rgb(static_cast<size_t>(w) * h * 3, 0xEE);
            ASSERT_EQ(PreProssCpu(&in, histF.data(), histB.data(), netIn.data(), yuv.data(), rgb.data(), w, h, p.stride,
                                  p.portrait.data(), 256, 256, p.skin.data(), 300, 300, kNet, p.face),
                      0);
            EXPECT_EQ(rgb, rgbWant) << "layout " << int(layout);
            const auto r = Rotated(netRgb, kNet, 3, angle);
            const auto m = Rotated(netMask, kNet, 1, angle);
            const auto s = Rotated(netSkin, kNet, 1, angle);
            for (size_t k = 0; k < static_cast<size_t>(kNet) * kNet; ++k) {
                // Each network pixel takes five consecutive bytes, so pixel k starts at byte 5 *
                // k.
                const uint8_t want[5] = {r[3 * k], r[3 * k + 1], r[3 * k + 2], m[k], s[k]};
                ASSERT_EQ(std::vector<uint8_t>(netIn.begin() + 5 * k, netIn.begin() + 5 * k + 5),
                          std::vector<uint8_t>(want, want + 5))
                    << "angle " << angle << " layout " << int(layout) << " pixel " << k;
            }
            // Exact float equality is possible because both sides do the same arithmetic on the
            // same bytes.
            EXPECT_EQ(histF, histFWant) << angle;
            EXPECT_EQ(histB, histBWant) << angle;
        }
    }
}

TEST(PreProssCpu, FailuresStopAtTheirStep) {
    const Photo p;
    vimora_test::LogCapture log;
    std::vector<float> histF(768), histB(768);
    std::vector<uint8_t> netIn(kNet * kNet * 5, 0xEE), rgb(static_cast<size_t>(p.w) * p.h * 3);
    AiLutInput in{};
    in.inputType = NV12;
    in.phoneAngle = 45;
    // The lambda captures the settings by reference, so a change to in.phoneAngle between calls
    // takes effect in the next run.
    auto run = [&](const uint8_t* yuv, float* hf) {
        return PreProssCpu(&in, hf, histB.data(), netIn.data(), yuv, rgb.data(), p.w, p.h, p.stride, p.portrait.data(),
                           256, 256, p.skin.data(), 300, 300, kNet, p.face);
    };
    EXPECT_EQ(run(p.nv12.data(), histF.data()), -1);
    EXPECT_TRUE(log.Contains("wrong phone angle! phoneAngle = 45"));
    EXPECT_TRUE(log.Contains("Error! netInRGBRotate failed!"));
    // A failed rotation must leave the network input untouched; this also keeps the 0xEE fill in
    // place for the last check on netIn below.
    EXPECT_EQ(netIn, std::vector<uint8_t>(netIn.size(), 0xEE));

    in.phoneAngle = 90;
    EXPECT_EQ(run(nullptr, histF.data()), -1);
    EXPECT_TRUE(log.Contains("Error! YUV2RGB failed!"));

    // A null histogram fails the histogram step only; the rest runs.
    const size_t histLines = log.Find("histF = ").size();
    // Counted before and after the call, since earlier runs in this test may already have logged
    // histogram lines.
    EXPECT_EQ(run(p.nv12.data(), nullptr), 0);
    // The text (nil) is how glibc prints a null pointer with %p, so this expectation depends on
    // that C library.
    EXPECT_TRUE(log.Contains("Error! nullptr! histF=(nil)"));
    EXPECT_EQ(log.Find("histF = ").size(), histLines) << "no histogram values are logged";
    EXPECT_NE(netIn, std::vector<uint8_t>(netIn.size(), 0xEE));

    EXPECT_EQ(PreProssCpu(nullptr, histF.data(), histB.data(), netIn.data(), p.nv12.data(), rgb.data(), p.w, p.h,
                          p.stride, p.portrait.data(), 256, 256, p.skin.data(), 300, 300, kNet, p.face),
              -1);
    // Only the portrait width is wrong here: 0 instead of 256.
    EXPECT_EQ(PreProssCpu(&in, histF.data(), histB.data(), netIn.data(), p.nv12.data(), rgb.data(), p.w, p.h, p.stride,
                          p.portrait.data(), 0, 256, p.skin.data(), 300, 300, kNet, p.face),
              -1);
}

// With dumping on, each step's buffers land in the session directory under
// their names and sizes.
TEST(PreProssCpu, DumpsEachStep) {
    vimora_test::ScopedProperty prop("vendor.Vimora.dump.enable", "1");
    // The session is started after the property is set, and the returned directory is where the
    // files are looked up.
    const std::string dir = vimora_test::StartDumpSession();
    ASSERT_FALSE(dir.empty());
    const Photo p;
    std::vector<float> histF(768), histB(768);
    std::vector<uint8_t> netIn(kNet * kNet * 5), rgb(static_cast<size_t>(p.w) * p.h * 3);
    AiLutInput in{};
    in.inputType = NV12;
    in.phoneAngle = 270;
    ASSERT_EQ(PreProssCpu(&in, histF.data(), histB.data(), netIn.data(), p.nv12.data(), rgb.data(), p.w, p.h, p.stride,
                          p.portrait.data(), 256, 256, p.skin.data(), 300, 300, kNet, p.face),
              0);
    // The three network images appear twice, before and after the turn, with equal sizes because
    // they are square.
    const std::string net = "_WH#448x448_stride#448.dat";
    // Sizes are in bytes without row padding: the RGB image is 512 * 512 * 3 = 786432 although the
    // YUV input has a stride of 528, and a histogram is 768 floats of 4 bytes.
    const std::pair<std::string, uintmax_t> files[] = {
        {"inputRGB_WH#512x512_stride#512.dat", 512u * 512 * 3},
        {"netInRgb" + net, kNet * kNet * 3},
        {"netInMask" + net, kNet * kNet},
        {"netInSkinMask" + net, kNet * kNet},
        {"histF_WH#768x1_stride#768.dat", 768 * 4},
        {"histB_WH#768x1_stride#768.dat", 768 * 4},
        {"netInputImgRotate" + net, kNet * kNet * 3},
        {"netInMaskRot" + net, kNet * kNet},
        {"netInSkinMaskRot" + net, kNet * kNet},
    };
    for (const auto& f : files) {
        const std::filesystem::path path = std::filesystem::path(dir) / f.first;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(std::filesystem::file_size(path), f.second) << path;
    }
    // Only this test's files, and the directory when nothing else is in it.
    std::error_code ec;
    for (const auto& f : files) {
        std::filesystem::remove(std::filesystem::path(dir) / f.first, ec);
    }
    // remove deletes a directory only when it is empty, and passing ec turns a failure into an
    // error code instead of an exception.
    std::filesystem::remove(dir, ec);
}

// Works through CalRgbHist on a 2 x 2 image. The 768 bins are three blocks of 256, red at 0, green
// at 256 and blue at 512, and each holds the share of counted pixels with that value. Pixel 1 is
// both skin and background, so it counts in both histograms.
TEST(CalRgbHistCpu, CountsFaceAndBackgroundSeparately) {
    vimora_test::LogCapture log;
    // Four pixels: skin on 0 and 1, background (portrait 0) on 1, 2 and 3.
    const uint8_t rgb[12] = {10, 20, 30, 10, 21, 31, 200, 0, 255, 200, 0, 255};
    const uint8_t portrait[4] = {255, 0, 0, 0};
    const uint8_t skin[4] = {7, 1, 0, 0};
    std::vector<float> f(768, -1), b(768, -1);
    ASSERT_EQ(CalRgbHist(f.data(), b.data(), rgb, portrait, skin, FaceInfo{}, 2, 2), 0);
    // Both skin pixels have red 10, giving 2 / 2, while their greens 20 and 21 get 1 / 2 each.
    EXPECT_FLOAT_EQ(f[10], 1.0f);
    EXPECT_FLOAT_EQ(f[256 + 20], 0.5f);
    EXPECT_FLOAT_EQ(f[256 + 21], 0.5f);
    EXPECT_FLOAT_EQ(f[512 + 31], 0.5f);
    // Of the three background pixels one has red 10 and two have red 200.
    EXPECT_FLOAT_EQ(b[10], 1.0f / 3);
    EXPECT_FLOAT_EQ(b[200], 2.0f / 3);
    EXPECT_FLOAT_EQ(b[256 + 0], 2.0f / 3);
    EXPECT_FLOAT_EQ(b[512 + 255], 2.0f / 3);
    float sumF = 0, sumB = 0;
    for (int k = 0; k < 768; ++k) {
        sumF += f[k];
        sumB += b[k];
    }
    // Each channel's shares add up to 1, so the three blocks total 3.
    EXPECT_FLOAT_EQ(sumF, 3.0f);
    EXPECT_FLOAT_EQ(sumB, 3.0f);
    // The sums are pixel counts: skin values 7 and 1 add one each and are not used as weights.
    EXPECT_TRUE(log.Contains("sumF = 2 sumB = 3"));

    // No skin: an all-zero face histogram and a count of 1.
    const uint8_t none[4] = {0, 0, 0, 0};
    // The zero mask also serves as the portrait, so all four pixels are background. The histograms
    // still hold the previous results, so the zeros expected below must be written by this call.
    ASSERT_EQ(CalRgbHist(f.data(), b.data(), rgb, none, none, stage_test::Rect(1, 2, 3, 4), 2, 2), 0);
    EXPECT_EQ(f, std::vector<float>(768, 0.0f));
    EXPECT_TRUE(log.Contains("sumF = 1 sumB = 4"));
    EXPECT_TRUE(log.Contains("firstFaceInfo = 1.000000 2.000000 3.000000 4.000000"));

    EXPECT_EQ(CalRgbHist(f.data(), b.data(), rgb, portrait, nullptr, FaceInfo{}, 2, 2), -1);
    EXPECT_EQ(CalRgbHist(nullptr, b.data(), rgb, portrait, skin, FaceInfo{}, 2, 2), -1);
    EXPECT_EQ(log.Find("Error! nullptr! histF=").size(), 2u);
}

// CheckPointInFirstFace cuts the edges to whole numbers and then excludes them. That leaves x
// 11..29 and y 21..39 inside; x = 30 is outside although the untruncated right edge is 30.7. The
// cases take the two extreme inner corners, one point on each of the four edges and one point far
// away.
TEST(CheckPointInFirstFaceCpu, StrictlyInsideTheTruncatedRectangle) {
    const FaceInfo f = stage_test::Rect(10.9f, 20.2f, 30.7f, 40.99f);  // truncated: 10, 20, 30, 40
    struct Case {
        int x, y, want;
    };
    for (const Case& c : {Case{11, 21, 1}, Case{29, 39, 1}, Case{10, 25, 0}, Case{30, 25, 0}, Case{15, 20, 0},
                          Case{15, 40, 0}, Case{0, 0, 0}}) {
        EXPECT_EQ(CheckPointInFirstFace(c.x, c.y, f), c.want) << c.x << ", " << c.y;
    }
}

}  // namespace

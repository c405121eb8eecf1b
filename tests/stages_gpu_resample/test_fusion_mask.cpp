// GenFusionMask end to end on the sample portrait's masks against the chain
// of CPU forms, the cases of its window sizes and first-face record, and
// every refusal leaving status -1 and no buffer behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "camalloc.h"
#include "diag/dump.h"
#include "log/switches.h"
#include "support/fusion_test_util.h"
#include "support/gpu_test_support.h"
#include "support/resample_test_util.h"
#include "stages/masks/fusion_mask.h"
#include "support/dump_session.h"
#include "support/test_support.h"

namespace {

using resample_test::FirstDifference;
using resample_test::FusionInputs;
using resample_test::FusionResult;
using resample_test::kFaceFill;

FusionInputs Portrait(int width, int height, int maskW, int maskH) {
    FusionInputs in;
    in.width = width;
    in.height = height;
    in.maskW = maskW;
    in.maskH = maskH;
    in.mask = resample_test::PortraitMask(maskW, maskH);
    in.skin = resample_test::PortraitSkinMask(maskW, maskH);
    in.landmarks = resample_test::PortraitLandmarks(width, height);
    return in;
}

// Eyes 166.66666 apart on one row, mouth 100 below: R = 1.2 x 2 x 166.66666
// = 400 in single precision when x + 166.66666 is exact (x = 0), and within
// a few units in the last place of 400 elsewhere.
std::vector<float> LandmarksOfR400(float x, float y) {
    const float d = 166.66666f;
    return {x,         y,          x + d,         y,          x + 83.0f, y + 50.0f,
            x + 50.0f, y + 100.0f, x + d - 50.0f, y + 100.0f, x + 83.0f, y + 150.0f};
}

bool RecordUntouched(const FaceInfo& f) {
    const float* p = reinterpret_cast<const float*>(&f);
    for (size_t i = 0; i < sizeof(FaceInfo) / sizeof(float); ++i) {
        if (p[i] != kFaceFill) {
            return false;
        }
    }
    return true;
}

struct EndToEndCase {
    const char* name;
    int width, height, maskW, maskH;
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }

const EndToEndCase kEndToEnd[] = {
    {"Photo4000x3000", 4000, 3000, 4000, 3000},
    {"OddPhotoSmallerMask", 1001, 753, 512, 600},
};

class FusionEndToEnd : public resample_test::GpuStageTest, public ::testing::WithParamInterface<EndToEndCase> {};

// Both blurred masks equal the chain of CPU forms byte for byte (the GPU
// resize gives the CPU form's bytes); the face square is C -+ R.
TEST_P(FusionEndToEnd, MatchesTheCpuChain) {
    const EndToEndCase& c = GetParam();
    const FusionInputs in = Portrait(c.width, c.height, c.maskW, c.maskH);
    const resample_test::FusionKernels k = resample_test::KernelsOf(in.landmarks, in.lowResFactor);
    vimora_test::LogCapture log;
    const FusionResult res = resample_test::RunFusion(&handle, in);
    ASSERT_EQ(res.status, 0);
    EXPECT_EQ(res.reason, 0);
    EXPECT_TRUE(log.Contains("blurKernelSizeLR = " + std::to_string(k.blurLR) + ";"));
    std::vector<uint8_t> wantMask, wantSkin;
    resample_test::CpuFusionChain(in, k.blurLR, k.skinLR, &wantMask, &wantSkin);
    EXPECT_EQ(FirstDifference(res.maskBlur, wantMask, c.width), "") << "maskBlur";
    EXPECT_EQ(FirstDifference(res.skinBlur, wantSkin, c.width), "") << "skinMaskBlur";

    const std::vector<float>& lm = in.landmarks;
    const float ex = (lm[0] + lm[2]) * 0.5f, ey = (lm[1] + lm[3]) * 0.5f;
    const float mx = (lm[6] + lm[8]) * 0.5f, my = (lm[7] + lm[9]) * 0.5f;
    const float cx = ex + 0.2f * (mx - ex), cy = ey + 0.2f * (my - ey);
    const bool inside = !(cy + k.r >= static_cast<float>(c.height) || cx + k.r >= static_cast<float>(c.width) ||
                          cx - k.r < 0.0f || cy - k.r < 0.0f);
    EXPECT_EQ(log.Contains("the face is nearby the edge"), !inside);
    EXPECT_EQ(res.first.left, inside ? cx - k.r : kFaceFill);
    EXPECT_EQ(res.first.top, inside ? cy - k.r : kFaceFill);
    EXPECT_EQ(res.first.right, inside ? cx + k.r : kFaceFill);
    EXPECT_EQ(res.first.bottom, inside ? cy + k.r : kFaceFill);
    EXPECT_EQ(res.first.landmarks[0], kFaceFill);  // nothing but the rectangle
    EXPECT_EQ(res.first.extra[2], kFaceFill);
    resample_test::WritePng(std::string("vimora_fusion_") + c.name + "_maskBlur.png", res.maskBlur, c.width, c.height);
    resample_test::WritePng(std::string("vimora_fusion_") + c.name + "_skinMaskBlur.png", res.skinBlur, c.width,
                            c.height);
}

INSTANTIATE_TEST_SUITE_P(Portrait, FusionEndToEnd, ::testing::ValuesIn(kEndToEnd),
                         [](const ::testing::TestParamInfo<EndToEndCase>& i) { return std::string(i.param.name); });

using FusionCases = resample_test::GpuStageTest;

// Values of 254 do not count as set: reason 2 although the skin mask is fine.
TEST_F(FusionCases, PortraitMaskOf254IsNotValid) {
    FusionInputs in = Portrait(800, 600, 800, 600);
    in.mask.assign(in.mask.size(), 254);
    vimora_test::LogCapture log;
    const FusionResult res = resample_test::RunFusion(&handle, in);
    EXPECT_EQ(res.status, -1);
    EXPECT_EQ(res.reason, 2);
    EXPECT_TRUE(log.Contains("the Mask or skinMask is not valid!, validPixelRatioMask = 0.000000 < 0.02f"));
    EXPECT_TRUE(log.Contains("maskNum = 0, maskSkinNum = "));
    EXPECT_EQ(res.maskBlur, std::vector<uint8_t>(res.maskBlur.size(), resample_test::kBlurFill));
}

// A mask of `cells` whole 8 x 8 cells of 255 (the rest 0) on an 800 x 600
// grid: the shrink by 8 samples the four middle pixels of each cell, so the
// low-resolution copy (100 x 75) holds exactly `cells` pixels of 255.
std::vector<uint8_t> CellsOf255(int cells) {
    std::vector<uint8_t> m(800 * 600, 0);
    for (int c = 0; c < cells; ++c) {
        const int cx = c % 100, cy = c / 100;
        for (int y = 0; y < 8; ++y) {
            std::fill_n(m.begin() + (cy * 8 + y) * 800 + cx * 8, 8, uint8_t{255});
        }
    }
    return m;
}

// Each mask needs a ratio of 255s of at least 0.002 (15 of 7500 pixels), not
// the 0.02 the message names; either mask below it gives reason 2.
TEST_F(FusionCases, ValidPixelRatioThreshold) {
    const struct {
        const char* what;
        int maskCells, skinCells;
        bool valid;
    } cases[] = {
        {"both at 0.002", 15, 15, true},
        {"both at 0.01, below the message's 0.02", 75, 75, true},
        {"portrait one pixel short", 14, 7500, false},
        {"skin one pixel short", 7500, 14, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FusionInputs in = Portrait(800, 600, 800, 600);
        in.mask = CellsOf255(c.maskCells);
        in.skin = CellsOf255(c.skinCells);
        vimora_test::LogCapture log;
        const FusionResult res = resample_test::RunFusion(&handle, in);
        EXPECT_TRUE(log.Contains("maskNum = " + std::to_string(c.maskCells) +
                                 ", maskSkinNum = " + std::to_string(c.skinCells) + ","));
        EXPECT_EQ(res.status, c.valid ? 0 : -1);
        EXPECT_EQ(res.reason, c.valid ? 0 : 2);
        EXPECT_EQ(log.Contains("the Mask or skinMask is not valid!"), !c.valid);
    }
}

// R = 400, factor 8: 160.0, 21, 5; the skin window is 21 / 2 + 1 = 11. The
// face is near the left edge, so the record stays as it was.
TEST_F(FusionCases, WindowSizesOfR400AndTheNearEdgeFace) {
    FusionInputs in = Portrait(1600, 1200, 800, 600);
    in.landmarks = LandmarksOfR400(0.0f, 500.0f);
    vimora_test::LogCapture log;
    const FusionResult res = resample_test::RunFusion(&handle, in);
    ASSERT_EQ(res.status, 0);
    EXPECT_TRUE(log.Contains("blurKernelSize = 160.000000; blurKernelSizeLR = 21; erodeKernelSizeLR = 5"));
    EXPECT_TRUE(log.Contains("the face is nearby the edge, skip update firstFaceInfo!"));
    EXPECT_TRUE(RecordUntouched(res.first));
    std::vector<uint8_t> wantMask, wantSkin;
    resample_test::CpuFusionChain(in, 21, 11, &wantMask, &wantSkin);
    EXPECT_EQ(FirstDifference(res.maskBlur, wantMask, in.width), "");
    EXPECT_EQ(FirstDifference(res.skinBlur, wantSkin, in.width), "");
}

// Each of the four edge tests, in their order, keeps the record.
TEST_F(FusionCases, NearEdgeFacesLeaveTheRecord) {
    FusionInputs in = Portrait(1600, 1200, 400, 300);
    // C = (83.33, y + 20) and R = 400 for a face placed at (x, y).
    const struct {
        const char* edge;
        float x, y;
    } cases[] = {
        {"bottom", 600.0f, 800.0f}, {"right", 1150.0f, 500.0f}, {"left", 300.0f, 500.0f}, {"top", 600.0f, 370.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        in.landmarks = LandmarksOfR400(c.x, c.y);
        vimora_test::LogCapture log;
        const FusionResult res = resample_test::RunFusion(&handle, in);
        EXPECT_EQ(res.status, 0);
        EXPECT_TRUE(log.Contains("the face is nearby the edge, skip update firstFaceInfo!"));
        EXPECT_TRUE(RecordUntouched(res.first));
    }
    // Inside: written.
    in.landmarks = LandmarksOfR400(600.0f, 500.0f);
    const FusionResult res = resample_test::RunFusion(&handle, in);
    EXPECT_EQ(res.status, 0);
    EXPECT_FALSE(RecordUntouched(res.first));
}

// Two faces: the record stays, the window still follows the first face.
TEST_F(FusionCases, TwoFacesLeaveTheRecordAndStillSizeTheWindow) {
    FusionInputs in = Portrait(1600, 1200, 800, 600);
    in.landmarks = LandmarksOfR400(600.0f, 500.0f);
    in.faceNum = 2;
    const int blurLR = resample_test::KernelsOf(in.landmarks, in.lowResFactor).blurLR;
    vimora_test::LogCapture log;
    const FusionResult res = resample_test::RunFusion(&handle, in);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(log.Contains("blurKernelSizeLR = " + std::to_string(blurLR) + ";"));
    EXPECT_FALSE(log.Contains("nearby the edge"));
    EXPECT_TRUE(RecordUntouched(res.first));
}

// A window larger than the low-resolution image is lowered to fit it; the
// result is the chain of CPU forms with the same window.
TEST_F(FusionCases, WindowLargerThanTheLowResolutionImage) {
    FusionInputs in = Portrait(96, 64, 96, 64);      // 12 x 8 at low resolution
    in.landmarks = LandmarksOfR400(600.0f, 500.0f);  // a window of about 20 at low resolution
    const resample_test::FusionKernels k = resample_test::KernelsOf(in.landmarks, in.lowResFactor);
    ASSERT_GT(k.blurLR, 12);
    const FusionResult res = resample_test::RunFusion(&handle, in);
    ASSERT_EQ(res.status, 0);
    std::vector<uint8_t> wantMask, wantSkin;
    resample_test::CpuFusionChain(in, k.blurLR, k.skinLR, &wantMask, &wantSkin);
    EXPECT_EQ(FirstDifference(res.maskBlur, wantMask, in.width), "");
    EXPECT_EQ(FirstDifference(res.skinBlur, wantSkin, in.width), "");
}

// All landmarks on one point: R = 0, a 1 x 1 window (the low-resolution
// masks enlarged unfiltered).
TEST_F(FusionCases, ZeroFaceSizeGivesTheOnePixelWindow) {
    FusionInputs in = Portrait(800, 600, 800, 600);
    in.landmarks.assign(12, 300.0f);
    vimora_test::LogCapture log;
    const FusionResult res = resample_test::RunFusion(&handle, in);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(log.Contains("blurKernelSize = 0.000000; blurKernelSizeLR = 1; erodeKernelSizeLR = 0"));
    std::vector<uint8_t> wantMask, wantSkin;
    resample_test::CpuFusionChain(in, 1, 1, &wantMask, &wantSkin);
    EXPECT_EQ(FirstDifference(res.maskBlur, wantMask, in.width), "");
}

// The section names with the timing switch, in the order they end
// (sections nest: each call's own section ends before the caller's).
std::vector<std::string> TimedSections(const vimora_test::LogCapture& log) {
    std::vector<std::string> names;
    for (const auto& line : log.Find("[ALGOTIME]")) {
        const size_t end = line.text.find(" cost: ");
        const size_t begin = line.text.find_last_of(' ', end - 1);
        names.push_back(line.text.substr(begin + 1, end - begin - 1));
    }
    return names;
}

// A completed run ends every section; a mask found not valid ends only the
// sections that completed before the check.
TEST_F(FusionCases, TimedSections) {
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    FusionInputs in = Portrait(800, 600, 800, 600);
    {
        vimora_test::LogCapture log;
        ASSERT_EQ(resample_test::RunFusion(&handle, in).status, 0);
        EXPECT_EQ(TimedSections(log),
                  (std::vector<std::string>{"BilinearChlUint8GpuNew", "calcnum", "BilinearChlUint8AndCheckMaskValidGpu",
                                            "ImgMeanBlur", "BilinearChlUint8GpuNew", "BilinearChlUint8Gpu",
                                            "GenFusionMask"}));
    }
    in.mask.assign(in.mask.size(), 254);
    vimora_test::LogCapture log;
    ASSERT_EQ(resample_test::RunFusion(&handle, in).status, -1);
    EXPECT_EQ(TimedSections(log), (std::vector<std::string>{"BilinearChlUint8GpuNew", "calcnum"}));
}

// With dumping on, the low-resolution, blurred and full-size masks land in
// the session directory under their names and sizes; the full-size files
// hold the outputs.
TEST_F(FusionCases, DumpsEachStep) {
    vimora_test::ScopedProperty prop("vendor.Vimora.dump.enable", "1");
    const std::string dir = vimora_test::StartDumpSession();
    ASSERT_FALSE(dir.empty());
    const FusionInputs in = Portrait(800, 600, 800, 600);
    const FusionResult res = resample_test::RunFusion(&handle, in);
    ASSERT_EQ(res.status, 0);
    const std::string lr = "_WH#100x75_stride#100.dat", full = "_WH#800x600_stride#800.dat";
    const std::pair<std::string, const std::vector<uint8_t>*> files[] = {
        {"maskNoStrideLR" + lr, nullptr},        {"skinMaskNoStrideLR" + lr, nullptr},
        {"maskNoStrideBlurLR" + lr, nullptr},    {"skinMaskNoStrideBlurLR" + lr, nullptr},
        {"maskBlurrFace" + full, &res.maskBlur}, {"skinMaskBlur" + full, &res.skinBlur},
    };
    for (const auto& f : files) {
        const std::filesystem::path path = std::filesystem::path(dir) / f.first;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size(), f.second != nullptr ? f.second->size() : 100u * 75u) << path;
        if (f.second != nullptr) {
            EXPECT_TRUE(bytes == *f.second) << path;
        }
    }
    std::error_code ec;
    for (const auto& f : files) {
        std::filesystem::remove(std::filesystem::path(dir) / f.first, ec);
    }
    std::filesystem::remove(dir, ec);
}

}  // namespace

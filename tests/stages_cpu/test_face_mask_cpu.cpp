// Face blobs in the blurred mask: landmark and pose gating, the blob's
// values, the screen blend, the reduced-grid forms and bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/stage_test_util.h"
#include "stages/masks/face_mask_cpu.h"
#include "support/test_support.h"

namespace {

constexpr int kW = 200, kH = 200;

// Eyes (90, 90) and (110, 90), mouth corners (92, 115) and (108, 115),
// landmark 5 at (100, 105): centre (100, 95), R = 54, box x 45..154, y
// 40..149 (109 x 109); a = min(109 / 4.8, 0.75 * 20) = 15, q = 10, b = 10,
// d = 10, P = exp(-0.5).
FaceInfo TestFace(float pose0 = 0, float pose1 = 0, float pose2 = 0) {
    FaceInfo f{};
    const float lm[12] = {90, 90, 110, 90, 100, 100, 92, 115, 108, 115, 100, 105};
    std::memcpy(f.landmarks, lm, sizeof(lm));
    f.left = 60, f.top = 60, f.right = 140, f.bottom = 140;
    f.extra[0] = pose0, f.extra[1] = pose1, f.extra[2] = pose2;
    return f;
}

struct Scene {
    AiLutInput in{};
    vimora::FaceDetection faces{};
    Scene(int angle, const FaceInfo& f) {
        in.width = kW;
        in.height = kH;
        in.phoneAngle = angle;
        faces.faceNum = 1;
        faces.phoneAngle = angle;
        faces.faces[0] = f;
    }
};

// A zero mask with the six landmark pixels set, so the face passes its check.
std::vector<uint8_t> LandmarkOnlyMask(const FaceInfo& f) {
    std::vector<uint8_t> m(kW * kH, 0);
    for (int k = 0; k < 6; ++k) {
        m[static_cast<int>(f.landmarks[2 * k + 1]) * kW + static_cast<int>(f.landmarks[2 * k])] = 1;
    }
    return m;
}

uint8_t At(const std::vector<uint8_t>& m, int y, int x) { return m[y * kW + x]; }

// Where the mask is 0 the result is 255 * w truncated. Centre pixel
// (94, 99); at angle 0 rows have width b = 10 and columns a = 15, so 15
// columns out the Gaussian equals P (w = 1) and 15 rows out it is
// exp(-1.125) (w = 0.2954, 75); 30 columns out exp(-2) (w = 0.0184, 4).
// Angles 90 and 270 swap the widths. The roll is chosen so that it is 0
// after the phone-angle correction.
TEST(FaceMaskCpu, BlobValuesOnAnEmptyMask) {
    struct Case {
        int angle;
        float roll;
        int rowPlus15, colPlus15, colPlus30;
    };
    for (const Case& c :
         {Case{0, 0, 75, 255, 4}, Case{180, 180, 75, 255, 4}, Case{90, -90, 255, 75, 0}, Case{270, 90, 255, 75, 0}}) {
        Scene s(c.angle, TestFace(0, 0, c.roll));
        auto mask = LandmarkOnlyMask(s.faces.faces[0]);
        ASSERT_EQ(AddFaceMaskToBlurredMask(&s.in, &s.faces, mask.data()), 0);
        EXPECT_EQ(At(mask, 94, 99), 255) << c.angle;
        EXPECT_EQ(At(mask, 94 + 15, 99), c.rowPlus15) << c.angle;
        EXPECT_EQ(At(mask, 94, 99 + 15), c.colPlus15) << c.angle;
        EXPECT_EQ(At(mask, 94, 99 + 30), c.colPlus30) << c.angle;
        // Nothing outside the box 45..153 x 40..148.
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (x < 45 || x > 153 || y < 40 || y > 148) {
                    ASSERT_EQ(At(mask, y, x), 0) << "outside the box at (" << y << ", " << x << ")";
                }
            }
        }
    }
}

// The screen blend never lowers the mask, also where float rounding of
// w + m - w m falls just below m, and leaves a full mask full.
TEST(FaceMaskCpu, ScreenBlendNeverLowersTheMask) {
    std::mt19937 rng(41);
    Scene s(0, TestFace());
    for (int round = 0; round < 4; ++round) {
        auto mask = stage_test::RandomBytes(kW * kH, rng);
        for (auto& v : mask) {
            v = static_cast<uint8_t>(v | 1);  // landmarks must sit on set pixels
        }
        const auto before = mask;
        ASSERT_EQ(AddFaceMaskToBlurredMask(&s.in, &s.faces, mask.data()), 0);
        int raised = 0;
        for (size_t k = 0; k < mask.size(); ++k) {
            ASSERT_GE(mask[k], before[k]) << "pixel " << k;
            raised += mask[k] > before[k];
        }
        EXPECT_GT(raised, 1000);
    }
    std::vector<uint8_t> full(kW * kH, 255);
    ASSERT_EQ(AddFaceMaskToBlurredMask(&s.in, &s.faces, full.data()), 0);
    EXPECT_EQ(full, std::vector<uint8_t>(kW * kH, 255));
}

TEST(FaceMaskCpu, FacesAreGatedByLandmarksAndPose) {
    struct Case {
        const char* what;
        int angle;
        float p0, p1, p2;
        bool kept;
        const char* line;  // expected info line, or null
    };
    const Case cases[] = {
        {"first pose 50", 0, 50, 0, 0, false, "the 0-th face pose is not valid! 50.000 0.000 0.000"},
        {"second pose -46", 0, 0, -46, 0, false, "the 0-th face pose is not valid! 0.000 -46.000 0.000"},
        {"roll 100 at 90 is 190", 90, 0, 0, 100, false, "the 0-th face pose is not valid! 0.000 0.000 190.000"},
        {"roll 100 at 270 is 10", 270, 0, 0, 100, true, nullptr},
        {"roll 170 at 180 is -10", 180, 0, 0, 170, true, nullptr},
        {"roll -170 at 180 is 10", 180, 0, 0, -170, true, nullptr},
        {"roll 31 at 0", 0, 0, 0, 31, false, "the 0-th face pose is not valid! 0.000 0.000 31.000"},
        {"pose 45 45 30 at the limits", 0, 45, -45, 30, true, nullptr},
    };
    for (const auto& c : cases) {
        vimora_test::LogCapture log;
        Scene s(c.angle, TestFace(c.p0, c.p1, c.p2));
        auto mask = LandmarkOnlyMask(s.faces.faces[0]);
        ASSERT_EQ(AddFaceMaskToBlurredMask(&s.in, &s.faces, mask.data()), 0) << c.what;
        EXPECT_EQ(At(mask, 94, 99), c.kept ? 255 : 0) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Contains(c.line)) << c.what;
        }
    }
    // Landmark 3 on a zero pixel: the check's error line, then the face's info line.
    vimora_test::LogCapture log;
    Scene s(0, TestFace());
    auto mask = LandmarkOnlyMask(s.faces.faces[0]);
    mask[115 * kW + 92] = 0;
    const auto before = mask;
    ASSERT_EQ(AddFaceMaskToBlurredMask(&s.in, &s.faces, mask.data()), 0);
    EXPECT_EQ(mask, before);
    const int a = log.IndexOf("the face landmark donot in the Mask!");
    const int b = log.IndexOf("the 0-th face CheckLmInBlurMask is not valid!");
    ASSERT_GE(a, 0);
    EXPECT_GT(b, a);
}

TEST(FaceMaskCpu, LandmarkCheckCases) {
    vimora_test::LogCapture log;
    FaceInfo f = TestFace();
    std::vector<uint8_t> mask(kW * kH, 9);
    EXPECT_EQ(CheckLmInBlurMask(&f, mask.data(), kW, kH), 1);
    FaceInfo corner = f;
    corner.landmarks[0] = 0.7f, corner.landmarks[1] = 0.2f;  // pixel (0, 0): index 0 fails
    EXPECT_EQ(CheckLmInBlurMask(&corner, mask.data(), kW, kH), 0);
    EXPECT_TRUE(
        log.Contains("the face landmark Idx is out of Mask!! (0, 0, 110, 90, 100, 100, 92, 115, 108, 115, 100, 105)"));
    FaceInfo below = f;
    below.landmarks[11] = 200.5f;  // row 200 of a 200-row mask
    EXPECT_EQ(CheckLmInBlurMask(&below, mask.data(), kW, kH), 0);
    FaceInfo huge = f;
    huge.landmarks[3] = 3e9f;  // far outside, no overflow
    EXPECT_EQ(CheckLmInBlurMask(&huge, mask.data(), kW, kH), 0);
    // Reduced grid: coordinates divided by the factor, 0 gives 0 (index 0 fails).
    std::vector<uint8_t> small(50 * 50, 9);
    EXPECT_EQ(CheckLmInBlurMaskLR(&f, small.data(), 50, 50, 4), 1);
    EXPECT_TRUE(CheckLmInBlurMaskLR(&f, small.data(), 20, 20, 4) == 0) << "x 110 / 4 = 27 past a 20-wide mask row";
    EXPECT_EQ(CheckLmInBlurMaskLR(&f, small.data(), 50, 50, 0), 0);
    EXPECT_EQ(CheckLmInBlurMask(nullptr, mask.data(), kW, kH), 0);
    EXPECT_EQ(CheckLmInBlurMaskLR(&f, nullptr, 50, 50, 4), 0);
    EXPECT_EQ(log.Find("nullptr! faceInfo = ").size(), 2u);
}

// A factor of 1 makes the reduced form the full-size one; with factor 2 the
// blob lands on the halved grid with its centre saturated.
TEST(FaceMaskCpu, ReducedGridForms) {
    Scene s(0, TestFace());
    auto full = LandmarkOnlyMask(s.faces.faces[0]);
    auto lr1 = full;
    ASSERT_EQ(AddFaceMaskToBlurredMask(&s.in, &s.faces, full.data()), 0);
    ASSERT_EQ(AddFaceMaskToBlurredMaskLR(&s.in, &s.faces, lr1.data(), kW, kH, 1), 0);
    EXPECT_EQ(lr1, full);

    std::vector<uint8_t> half(100 * 100, 1);
    ASSERT_EQ(AddFaceMaskToBlurredMaskLR(&s.in, &s.faces, half.data(), 100, 100, 2), 0);
    // Box 45..154 x 40..149 becomes origin (22, 20), 54 x 54; centre (20 + 27, 22 + 27).
    EXPECT_EQ(half[47 * 100 + 49], 255);
    EXPECT_EQ(half[19 * 100 + 49], 1) << "row above the box";
    EXPECT_EQ(half[47 * 100 + 21], 1) << "column left of the box";

    // A reduced mask too small for the box: skipped, nothing written.
    vimora_test::LogCapture log;
    std::vector<uint8_t> tiny(60 * 60, 1);
    const auto before = tiny;
    ASSERT_EQ(CalcFaceMaskRotLR(&s.in, &s.faces, tiny.data(), 0, 60, 60, 2), 0);
    EXPECT_EQ(tiny, before);
    EXPECT_TRUE(log.Contains("the face Mask is out of Mask, skip face mask!"));
}

TEST(FaceMaskCpu, SkippedFacesLeaveTheMask) {
    vimora_test::LogCapture log;
    // Near the edge: centre moved to x = 40 so the box starts left of 0.
    FaceInfo edge = TestFace();
    for (int k = 0; k < 6; ++k) {
        edge.landmarks[2 * k] -= 60;
    }
    Scene s(0, edge);
    std::vector<uint8_t> mask(kW * kH, 3);
    const auto before = mask;
    ASSERT_EQ(CalcFaceMaskRot(&s.in, &s.faces, mask.data(), 0), 0);
    EXPECT_TRUE(log.Contains("the face is nearby the edge, skip face mask!"));
    // Eyes on one point: the blob has no width (a = 0) and is skipped.
    FaceInfo flat = TestFace();
    flat.landmarks[2] = flat.landmarks[0], flat.landmarks[3] = flat.landmarks[1];
    flat.landmarks[6] = 90, flat.landmarks[7] = 120, flat.landmarks[8] = 90, flat.landmarks[9] = 120;
    Scene f(0, flat);
    ASSERT_EQ(CalcFaceMaskRot(&f.in, &f.faces, mask.data(), 0), 0);
    EXPECT_TRUE(log.Contains("the face blob is degenerate"));
    EXPECT_EQ(mask, before);
    // More faces than the record holds: only its 16 are read.
    Scene many(0, TestFace(50));
    many.faces.faceNum = 1000;
    EXPECT_EQ(AddFaceMaskToBlurredMask(&many.in, &many.faces, mask.data()), 0);
    EXPECT_EQ(log.Find("CheckLmInBlurMask is not valid!").size() + log.Find("face pose is not valid!").size(), 16u);
}

TEST(FaceMaskCpu, NullArgumentsFail) {
    vimora_test::LogCapture log;
    Scene s(0, TestFace());
    std::vector<uint8_t> mask(kW * kH, 1);
    EXPECT_EQ(AddFaceMaskToBlurredMask(nullptr, &s.faces, mask.data()), -1);
    EXPECT_EQ(AddFaceMaskToBlurredMask(&s.in, nullptr, mask.data()), -1);
    EXPECT_EQ(AddFaceMaskToBlurredMaskLR(&s.in, &s.faces, nullptr, 10, 10, 2), -1);
    EXPECT_EQ(CalcFaceMaskRot(&s.in, &s.faces, nullptr, 0), -1);
    EXPECT_EQ(CalcFaceMaskRotLR(nullptr, &s.faces, mask.data(), 0, 10, 10, 2), -1);
    EXPECT_EQ(log.Find("nullptr! mask = ").size(), 5u);
    EXPECT_EQ(CalcFaceMaskRot(&s.in, &s.faces, mask.data(), 16), -1);
    EXPECT_EQ(CalcFaceMaskRot(&s.in, &s.faces, mask.data(), -1), -1);
}

}  // namespace

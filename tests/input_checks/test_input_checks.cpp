// Scene gating: mask aspect, face count, face plausibility and size, and the
// dynamic-range attenuation of the strengths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/input_checks.h"
#include "core/vimora_core.h"
#include "support/test_support.h"

namespace {

using vimora::CfgParams;
using vimora::FaceDetection;
using vimora_test::LogCapture;

// A face box with six landmarks spanning [x0, x1] x [y0, y1].
FaceInfo Face(float left, float top, float right, float bottom, float x0, float y0, float x1, float y1) {
    // Starts from zeroed memory, so the fields not set here, such as extra, read as 0 in the log
    // and in the byte comparisons.
    FaceInfo f;
    memset(&f, 0, sizeof(f));
    f.left = left;
    f.top = top;
    f.right = right;
    f.bottom = bottom;
    // The points are both top corners, the centre, both bottom corners and the middle of the
    // bottom edge, as x, y pairs. Their bounding box is therefore exactly the requested span, and
    // a NaN x0 spreads to four of the six points.
    const float pts[12] = {x0, y0, x1, y0, (x0 + x1) / 2, (y0 + y1) / 2, x0, y1, x1, y1, (x0 + x1) / 2, y1};
    memcpy(f.landmarks, pts, sizeof(pts));
    return f;
}

// 200 x 200 box with landmarks well inside (IOU 0.64).
FaceInfo GoodFace() { return Face(100, 100, 300, 300, 120, 120, 280, 280); }

// Baseline that lets Input() pass. isOpenDR stays 0 from the memset, so dynamic-range attenuation
// is off until a test turns it on. The dr fields describe a ramp from weight 1 at 400 down to
// drMinW at 700.
CfgParams Tuning() {
    CfgParams c;
    memset(&c, 0, sizeof(c));
    c.maxFaceNum = 3.0f;
    c.minFaceSize = 160.0f;
    c.ratioBright = c.ratioColor = c.ratioBrightB = c.ratioColorB = 0.8f;
    c.ratioBrightSkin = c.ratioColorSkin = 0.6f;
    c.drLowTh = 400.0f;
    c.drHighTh = 700.0f;
    c.drMinW = 0.5f;
    c.drWeightL = 1.0f;
    c.drWeightC = 1.0f;
    return c;
}

// A 400 x 300 image with its stacked 400 x 600 mask and one good face.
AiLutInput Input() {
    // Zeroing leaves maskCropRect.valid at 0, so the aspect test runs unless a test marks a crop
    // as valid.
    AiLutInput in;
    memset(&in, 0, sizeof(in));
    in.width = 400;
    in.height = 300;
    in.wStride = 400;
    in.hStride = 300;
    in.inputType = NV21;
    in.mask.width = 400;
    // Two planes of 300 rows are stacked, so the aspect test uses half of this height: 400 / (600
    // / 2) = 1.333, the same as 400 / 300 for the image.
    in.mask.height = 600;
    in.mask.wStride = 400;
    in.mask.hStride = 600;
    in.faceNum = 1;
    in.faceInfo[0] = GoodFace();
    return in;
}

// The landmarks must lie strictly inside the image: 0 and the full width or height are refused,
// while 0.5 and 399.5 pass. After that their bounding box must overlap the face box enough. For
// landmarks wholly inside the box the IOU is just the ratio of areas, so 100 x 40 in 200 x 200
// gives 4000 / 40000 = 0.1 and is refused.
TEST(JudgeLmAndBbox, LandmarksInsideAndOverlap) {
    const struct {
        const char* what;
        FaceInfo face;
        bool expect;
        const char* message;
    } cases[] = {
        {"good face", GoodFace(), true, nullptr},
        {"landmark x at 0", Face(0, 100, 300, 300, 0, 120, 280, 280), false, "the face landmark is out of Image!!"},
        {"landmark x at the width", Face(100, 100, 400, 300, 120, 120, 400, 280), false,
         "the face landmark is out of Image!!"},
        {"landmark y at 0", Face(100, 0, 300, 300, 120, 0, 280, 280), false, "the face landmark is out of Image!!"},
        {"landmark y at the height", Face(100, 100, 300, 300, 120, 120, 280, 300), false,
         "the face landmark is out of Image!!"},
        {"landmarks just inside the border", Face(0, 0, 400, 300, 0.5f, 0.5f, 399.5f, 299.5f), true, nullptr},
        // Landmark box 100 x 80 inside a 200 x 200 box: IOU 0.2, above the 0.15 threshold.
        {"IOU 0.2", Face(100, 100, 300, 300, 150, 150, 250, 230), true, nullptr},
        {"IOU 0.1", Face(100, 100, 300, 300, 150, 150, 250, 190), false, "the face landmark is not valid!, IOU < 0.25"},
        {"landmarks beside the box", Face(10, 10, 50, 50, 100, 100, 200, 200), false, "Error! the param is invalid!"},
        {"NaN landmark", Face(100, 100, 300, 300, __builtin_nanf(""), 120, 280, 280), false,
         "the face landmark is out of Image!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each row, because accepted rows demand an empty log and a line left
        // from an earlier row would fail them.
        LogCapture log;
        EXPECT_EQ(vimora::JudgeLmAndBbox(&c.face, 400.0f, 300.0f), c.expect);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(c.message));
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
    // The null case stays out of the table, whose rows hold faces by value. "(nil)" is how glibc
    // prints a null pointer with %p, so this text depends on the C library.
    LogCapture log;
    EXPECT_FALSE(vimora::JudgeLmAndBbox(nullptr, 400.0f, 300.0f));
    EXPECT_TRUE(log.Contains("nullptr! faceInfo = (nil)"));
}

// One row of the table below: change edits a fresh good input and configuration, and the other
// fields state the outcome. A null message means that the log text is not checked for that row.
struct CheckCase {
    const char* what;
    std::function<void(AiLutInput&, CfgParams&)> change;
    TRetCode expect;
    int faceCheckRet;  // -1: not written
    int maskCheckRet;
    const char* message;
};

// Walks through the refusals in the order the checks run. Without a valid crop the mask comes
// first, so a bad mask leaves faceCheckRet at -1. Then the faces are judged: 2 is no face, 3 too
// many, 4 none plausible, 5 none large enough, and 0 a pass. With a valid crop the aspect test is
// skipped and an empty mask is refused only after the faces.
TEST(CheckInputParams, RefusalsAndResults) {
    // With a minimum of 160, a width of 160.9 fails and 161 passes, so the fraction does not count
    // and the limit itself is too small. The 161 face is only 100 high, so a short height alone
    // does not refuse it. For the aspect, a mask width of 370 gives 370 / 300 = 1.233, which is
    // 0.1 from the image's 1.333 and still accepted.
    const CheckCase cases[] = {
        {"good capture", [](AiLutInput&, CfgParams&) {}, RC_OK, 0, -1, "exist face is large than MIN_FACE_SIZE"},
        {"160.9 wide is too small",
         [](AiLutInput& in, CfgParams&) { in.faceInfo[0] = Face(100, 100, 260.9f, 200, 120, 120, 240, 180); }, RC_Error,
         5, -1, "face is too small! skip algo!\n"},
        {"161 wide passes",
         [](AiLutInput& in, CfgParams&) { in.faceInfo[0] = Face(100, 100, 261, 200, 120, 120, 240, 180); }, RC_OK, 0,
         -1, nullptr},
        {"faceNum equal to maxFaceNum passes",
         [](AiLutInput& in, CfgParams&) {
             // Three faces against a limit of 3: the limit is inclusive, and the next row shows
             // that a fourth face is refused.
             in.faceNum = 3;
             in.faceInfo[1] = in.faceInfo[2] = GoodFace();
         },
         RC_OK, 0, -1, nullptr},
        {"one face more than maxFaceNum", [](AiLutInput& in, CfgParams&) { in.faceNum = 4; }, RC_Error, 3, -1,
         "face num large than 3.000000! skip algo!\n"},
        {"faceNum 17 with a larger maxFaceNum",
         [](AiLutInput& in, CfgParams& c) {
             // Raised above 17 so that the configured limit cannot be what refuses. The capacity
             // of sixteen entries does, and the message reports 16 instead of 20.
             c.maxFaceNum = 20.0f;
             in.faceNum = 17;
         },
         RC_Error, 3, -1, "face num large than 16.000000! skip algo!\n"},
        {"no face", [](AiLutInput& in, CfgParams&) { in.faceNum = 0; }, RC_Error, 2, -1,
         "no face or facenum invalid! skip algo!\n"},
        {"negative faceNum", [](AiLutInput& in, CfgParams&) { in.faceNum = -2; }, RC_Error, 2, -1, nullptr},
        {"no valid face", [](AiLutInput& in, CfgParams&) { in.faceInfo[0] = Face(0, 100, 300, 300, 0, 120, 280, 280); },
         RC_Error, 4, -1, "validFace num is Zero! skip algo!\n"},
        {"mask of another aspect", [](AiLutInput& in, CfgParams&) { in.mask.width = 300; }, RC_Error, -1, 1,
         "error! yuvWHRatio != maskWHRatio! yuvWHRatio = 1.333333, maskWHRatio = 1.000000\n"},
        {"mask width beyond any doubled int", [](AiLutInput& in, CfgParams&) { in.mask.width = 0x7FFFFFFF; }, RC_Error,
         -1, 1, "maskWHRatio = 7158279.000000\n"},
        {"aspect within a tenth", [](AiLutInput& in, CfgParams&) { in.mask.width = 370; }, RC_OK, 0, -1,
         "mask W/H ratio is equal to YUV"},
        {"valid crop skips the aspect test",
         [](AiLutInput& in, CfgParams&) {
             // Against the whole image this mask would fail, 100 / 300 = 0.333 against 1.333, so
             // the row passes only because the crop is valid.
             in.mask.width = 100;
             in.maskCropRect = CropRect{0, 0, 100, 300, 1};
         },
         RC_OK, 0, -1, nullptr},
        // Sizes of zero or below. Without a valid crop they fail the aspect
        // test (as the ratios do, and also where 0/0 would give NaN and pass).
        {"zero image height", [](AiLutInput& in, CfgParams&) { in.height = 0; }, RC_Error, -1, 1,
         "error! invalid size! image 400x0, mask 400x600\n"},
        {"zero image size", [](AiLutInput& in, CfgParams&) { in.width = in.height = 0; }, RC_Error, -1, 1,
         "error! invalid size! image 0x0, mask 400x600\n"},
        {"zero mask size", [](AiLutInput& in, CfgParams&) { in.mask.width = in.mask.height = 0; }, RC_Error, -1, 1,
         "error! invalid size! image 400x300, mask 0x0\n"},
        {"negative image width",
         [](AiLutInput& in, CfgParams&) {
             // Both widths are negated, so the two ratios agree at -1.333 and comparing them alone
             // would accept the input. Only a test of the sizes themselves refuses it.
             in.width = -400;
             in.mask.width = -400;
         },
         RC_Error, -1, 1, nullptr},
        // With a valid crop the face checks come first: an image width of 0
        // leaves no landmark inside; a mask of no size is refused after them.
        {"zero image width with a valid crop",
         [](AiLutInput& in, CfgParams&) {
             in.width = 0;
             in.maskCropRect.valid = 1;
         },
         RC_Error, 4, -1, "validFace num is Zero! skip algo!\n"},
        {"zero mask size with a valid crop and no face",
         [](AiLutInput& in, CfgParams&) {
             // Two faults at once show the order: the missing face is reported and maskCheckRet
             // keeps its -1.
             in.mask.width = in.mask.height = 0;
             in.maskCropRect.valid = 1;
             in.faceNum = 0;
         },
         RC_Error, 2, -1, "no face or facenum invalid! skip algo!\n"},
        {"zero mask size with a valid crop",
         [](AiLutInput& in, CfgParams&) {
             // The faces pass first, so faceCheckRet is 0 and the valid faces are already stored
             // when the mask is refused.
             in.mask.width = in.mask.height = 0;
             in.maskCropRect.valid = 1;
         },
         RC_Error, 0, 1, "error! invalid size! image 400x300, mask 0x0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt for each row so that one row's change cannot leak into the next.
        AiLutInput in = Input();
        CfgParams cfg = Tuning();
        c.change(in, cfg);
        FaceDetection valid;
        memset(&valid, 0, sizeof(valid));
        // A marker no real run can produce, since at most sixteen faces are accepted. Finding it
        // afterwards proves that the count was not touched.
        valid.faceNum = 99;
        TestInfos infos;
        memset(&infos, 0xFF, sizeof(infos));  // -1 in every int field
        vimora::VimoraCore core;
        LogCapture log;
        EXPECT_EQ(core.CheckInputParams(&in, &cfg, &valid, &infos), c.expect);
        // EXPECT_EQ takes its arguments by reference. Copying the fields into locals first also
        // works for members a reference cannot bind to, such as those of a packed struct.
        const int faceCheck = infos.faceCheckRet;
        const int maskCheck = infos.maskCheckRet;
        EXPECT_EQ(faceCheck, c.faceCheckRet);
        EXPECT_EQ(maskCheck, c.maskCheckRet);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(c.message)) << c.message;
        }
        // No face entry beyond the sixteen is read, not even for the log.
        EXPECT_FALSE(log.Contains("the 16-th face info"));
        const int validNum = valid.faceNum;
        // The second half covers the row where the faces pass but the mask is then refused: the
        // result is an error, yet the list has been filled.
        if (c.expect == RC_OK || c.faceCheckRet == 0) {
            EXPECT_GE(validNum, 1);
        } else if (c.faceCheckRet != 5) {
            // Code 5 is left out of this check, so the count after a size refusal is not pinned
            // down by this test.
            EXPECT_EQ(validNum, 99);  // left unwritten
        }
        // "algo will run" only when it will.
        EXPECT_EQ(log.Contains("algo will run!"), c.expect == RC_OK);
    }
}

// Filtering must close the gap left by a refused face and keep the others in input order, while
// the log goes on using the input indices.
TEST(CheckInputParams, KeepsValidFacesInOrderAndLogsTheRest) {
    AiLutInput in = Input();
    in.faceNum = 3;
    in.faceInfo[0] = Face(0, 100, 300, 300, 0, 120, 280, 280);      // landmark on the border
    // Below the minimum of 160, yet it is kept: the size gate asks for one large enough face,
    // which the third entry supplies, and does not filter the small ones out.
    in.faceInfo[1] = Face(100, 100, 200, 200, 110, 110, 190, 190);  // valid, 100 pixels
    in.faceInfo[2] = GoodFace();                                    // valid, 200 pixels
    // A value outside the box and landmarks, to show that the whole entry is copied and logged.
    in.faceInfo[2].extra[0] = 42.0f;
    CfgParams cfg = Tuning();
    FaceDetection valid;
    memset(&valid, 0, sizeof(valid));
    TestInfos infos;
    memset(&infos, 0, sizeof(infos));
    vimora::VimoraCore core;
    LogCapture log;
    // ASSERT rather than EXPECT, because the checks below are meaningless if the call did not fill
    // the list.
    ASSERT_EQ(core.CheckInputParams(&in, &cfg, &valid, &infos), RC_OK);
    const int validNum = valid.faceNum;
    EXPECT_EQ(validNum, 2);
    // Input entry 1 lands in slot 0 and entry 2 in slot 1.
    EXPECT_EQ(memcmp(&valid.faces[0], &in.faceInfo[1], sizeof(FaceInfo)), 0);
    EXPECT_EQ(memcmp(&valid.faces[1], &in.faceInfo[2], sizeof(FaceInfo)), 0);
    EXPECT_TRUE(log.Contains("the 0-th face JudgeLmAndBbox is not valid!"));
    EXPECT_TRUE(log.Contains("the 2-th face info: (100.000000, 100.000000, 300.000000, 300.000000), (120.000000, "));
    EXPECT_TRUE(log.Contains("(42.000000, 0.000000, 0.000000)"));
    EXPECT_TRUE(log.Contains("mask  info: width=400 height=600 wStride=400 hStride=600"));
    // The type is logged as a hexadecimal enum value; Input() sets NV21.
    EXPECT_TRUE(log.Contains("input type = 0x4"));
}

// Each of the first three pointers is null in turn, and each call must log its own line, hence the
// count of 3. The face list is deliberately usable uninitialised, since a refusal comes before any
// use of it.
TEST(CheckInputParams, NullArguments) {
    AiLutInput in = Input();
    CfgParams cfg = Tuning();
    FaceDetection valid;
    vimora::VimoraCore core;
    LogCapture log;
    EXPECT_EQ(core.CheckInputParams(nullptr, &cfg, &valid, nullptr), RC_NullPointer);
    EXPECT_EQ(core.CheckInputParams(&in, nullptr, &valid, nullptr), RC_NullPointer);
    EXPECT_EQ(core.CheckInputParams(&in, &cfg, nullptr, nullptr), RC_NullPointer);
    EXPECT_EQ(log.Find("nullptr! iParam = ").size(), 3u);
}

TEST(CheckEnvInfo, DynamicRangeAttenuation) {
    const struct {
        const char* what;
        int dr;
        float isOpenDR, drWeightL, drWeightC;
        float strength;       // all four strengths before
        float bright, color;  // portrait and background after
        int expect;
        const char* message;
    } cases[] = {
        {"DR 550 gives 0.75", 550, 1.0f, 1.0f, 1.0f, 0.8f, 0.6f, 0.6f, 0, "CheckEnvInfo DRweight=0.750000\n"},
        {"DR at the low threshold", 400, 1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 0.8f, 0, "CheckEnvInfo DRweight=1.000000"},
        {"DR at the high threshold", 700, 1.0f, 1.0f, 1.0f, 0.8f, 0.4f, 0.4f, 0, "CheckEnvInfo DRweight=0.500000"},
        {"DR above the high threshold", 5000, 1.0f, 1.0f, 1.0f, 0.8f, 0.4f, 0.4f, 0, nullptr},
        {"only brightness attenuated", 550, 1.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.8f, 0, nullptr},
        {"only colour attenuated", 550, 1.0f, 0.5f, 1.0f, 0.8f, 0.8f, 0.6f, 0, nullptr},
        {"clamped to 1", 100, 1.0f, 1.0f, 1.0f, 1.5f, 1.0f, 1.0f, 0, nullptr},
        {"clamped to 0 refuses", 100, 1.0f, 1.0f, 1.0f, -0.5f, 0.0f, 0.0f, -1, nullptr},
        {"attenuation off unless exactly 1", 550, 0.999f, 1.0f, 1.0f, 0.8f, 0.8f, 0.8f, 0, nullptr},
        {"negligible strengths refuse", 0, 0.0f, 1.0f, 1.0f, 0.0005f, 0.0005f, 0.0005f, -1,
         "ratioBright and ratioColor is too small, skip algo!\n"},
        // 0.0018 * 0.5 = 0.0009: the attenuation makes them negligible.
        {"attenuated below the limit", 700, 1.0f, 1.0f, 1.0f, 0.0018f, 0.0009f, 0.0009f, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfgParams cfg = Tuning();
        cfg.isOpenDR = c.isOpenDR;
        cfg.drWeightL = c.drWeightL;
        cfg.drWeightC = c.drWeightC;
        cfg.ratioBright = cfg.ratioBrightB = cfg.ratioColor = cfg.ratioColorB = c.strength;
        // Being above 1, these would also reveal an unwanted clamp. Being large, they would stop
        // the refusing rows from returning -1 if the skin strengths counted towards that decision.
        cfg.ratioBrightSkin = cfg.ratioColorSkin = 2.0f;  // never attenuated, never decisive
        vimora::VimoraCore core;
        LogCapture log;
        // The configuration is changed in place, so the strengths are read back only after this
        // call.
        EXPECT_EQ(core.CheckEnvInfo(c.dr, cfg), c.expect);
        const float b = cfg.ratioBright, bb = cfg.ratioBrightB, col = cfg.ratioColor, cb = cfg.ratioColorB;
        const float skinB = cfg.ratioBrightSkin, skinC = cfg.ratioColorSkin;
        // A tolerant float comparison, since products such as 0.8 * 0.75 need not round to exactly
        // 0.6f.
        EXPECT_FLOAT_EQ(b, c.bright);
        EXPECT_FLOAT_EQ(bb, c.bright);
        EXPECT_FLOAT_EQ(col, c.color);
        EXPECT_FLOAT_EQ(cb, c.color);
        EXPECT_FLOAT_EQ(skinB, 2.0f);
        EXPECT_FLOAT_EQ(skinC, 2.0f);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(c.message)) << c.message;
        }
        // The weight is logged exactly when the attenuation is on, so the 0.999 row must not show
        // it.
        EXPECT_EQ(log.Contains("CheckEnvInfo DRweight="), c.isOpenDR == 1.0f);
    }
}

TEST(CheckEnvInfo, OneStrengthAboveTheLimitIsEnough) {
    CfgParams cfg = Tuning();
    // Three strengths sit below the limit and only the last is above it. Attenuation is off here,
    // so 0.002 is judged as it stands.
    cfg.ratioBright = cfg.ratioColor = cfg.ratioBrightB = 0.0005f;
    cfg.ratioColorB = 0.002f;
    vimora::VimoraCore core;
    EXPECT_EQ(core.CheckEnvInfo(0, cfg), 0);
}

}  // namespace

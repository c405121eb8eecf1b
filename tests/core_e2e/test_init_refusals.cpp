// Every way VimoraInit refuses a capture: the result, the reason in
// TestInfos, the message, the caller's image byte for byte as it was, no
// handle, and nothing left behind.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "camalloc.h"
#include "capture.h"
#include "morvex/morvex.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using e2e::Capture;
using e2e::DataCopy;
using vimora_test::LogCapture;

// Gives VimoraInit something it must refuse and checks the result, the log, TestInfos, the image
// and the resources still held. Most refusals are rows of a table: a row edits a fresh synthetic
// capture, and one parameterised test makes the call and compares the outcome with the row. The
// separate tests at the end cover what an edited capture cannot express: a changed tuning file,
// wrong block sizes and a task runtime that takes no work.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Which TestInfos field a refusal names.
enum class Field { None, Face, Mask };

struct RefusalCase {
    const char* name;
    std::function<void(Capture&)> change;
    int32_t ret;          // VimoraInit's result
    Field field;          // the TestInfos field that carries the reason
    int32_t value;        // its value
    const char* message;  // a line of the log
};

// Found by googletest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The array goes out and back through memcpy, so the alignment of the field inside the block does
// not matter. i must be 0 to 11; the other values return unchanged.
void SetLandmark(FaceInfo& f, int i, float v) {
    float lm[12];
    memcpy(lm, f.landmarks, sizeof(lm));
    lm[i] = v;
    memcpy(f.landmarks, lm, sizeof(lm));
}

// Every stacked-mask byte equal to 255 becomes 254.
void MasksTo254(Capture& c) {
    // Covers the whole buffer, so both stacked masks change. Lowering by a single level shows that
    // a nearly full mask does not pass for a full one.
    for (size_t i = 0; i < c.maskBytes; ++i) {
        if (c.mask[i] == 255) {
            c.mask[i] = 254;
        }
    }
}

const RefusalCase kCases[] = {
    {"NoFace", [](Capture& c) { c.in.faceNum = 0; }, -1, Field::Face, 2, "no face or facenum invalid! skip algo!\n"},
    {"TooManyFaces",
     [](Capture& c) {
         for (int i = 1; i < 4; ++i) c.in.faceInfo[i] = c.in.faceInfo[0];
         c.in.faceNum = 4;
     },
     -1, Field::Face, 3, "face num large than 3.000000! skip algo!\n"},
    {"FaceNumBeyondTheArray", [](Capture& c) { c.in.faceNum = 17; }, -1, Field::Face, 3, "skip algo!"},
    {"LandmarkOutsideTheImage", [](Capture& c) { SetLandmark(c.in.faceInfo[0], 0, -3.0f); }, -1, Field::Face, 4,
     "validFace num is Zero! skip algo!\n"},
    {"LandmarkNaN", [](Capture& c) { SetLandmark(c.in.faceInfo[0], 5, kNaN); }, -1, Field::Face, 4,
     "the face landmark is out of Image!!"},
    {"FaceBoxNaN", [](Capture& c) { c.in.faceInfo[0].left = kNaN; }, -1, Field::Face, 4,
     "validFace num is Zero! skip algo!\n"},
    {"FaceBoxInfinite", [](Capture& c) { c.in.faceInfo[0].right = kInf; }, -1, Field::Face, 4,
     "validFace num is Zero! skip algo!\n"},
    {"FaceTooSmall",
     [](Capture& c) {
         FaceInfo& f = c.in.faceInfo[0];
         f.right = f.left + 160.9f;
         f.bottom = f.top + 150.0f;
     },
     -1, Field::Face, 5, "face is too small! skip algo!\n"},
    {"MaskAspectDiffers", [](Capture& c) { c.in.mask.width = c.in.mask.width * 3 / 4; }, -1, Field::Mask, 1,
     "error! yuvWHRatio != maskWHRatio!"},
    {"MasksOnly254", MasksTo254, -1, Field::Mask, 2, "the Mask or skinMask is not valid!"},
    // The cropping's own handling of a mask stride below its width copies
    // nothing, and the empty masks are then refused by the fusion stage.
    {"MaskStrideBelowWidth", [](Capture& c) { c.in.mask.wStride = c.in.mask.width - 1; }, -1, Field::Mask, 2,
     "invalid parameter: startx[0]"},
    {"ImageStrideBelowWidth", [](Capture& c) { c.in.wStride = c.in.width - 2; }, -1, Field::Face, 0,
     "Error! invalid image geometry!"},
    {"ImageLargerThanItsBuffer", [](Capture& c) { c.in.wStride += 64; }, -1, Field::Face, 0,
     "Error! image larger than its buffer!"},
    {"ImageNotKnownToTheAllocator", [](Capture& c) { c.in.yuvImg += 128; }, -1, Field::Face, 0,
     "is not a buffer of the allocator!"},
    {"MaskLargerThanItsBuffer",
     [](Capture& c) {
         c.in.mask.width *= 2;
         c.in.mask.wStride *= 2;
         c.in.mask.height *= 2;
     },
     -1, Field::Face, 0, "Error! mask larger than its buffer!"},
    {"CropRectangleNegative",
     [](Capture& c) {
         c.in.maskCropRect = CropRect{-4, 0, 20, 20, 1};
     },
     -1, Field::Face, 0, "Error! invalid mask crop rectangle! (-4, 0, 20, 20)"},
    {"CropRectangleNegativeSize",
     [](Capture& c) {
         c.in.maskCropRect = CropRect{0, 0, -20, -20, 1};
     },
     -1, Field::Face, 0, "Error! invalid mask crop rectangle!"},
    {"CropRectangleHuge",
     [](Capture& c) {
         c.in.maskCropRect = CropRect{INT_MAX - 2, INT_MAX - 2, INT_MAX, INT_MAX, 1};
     },
     -1, Field::Face, 0, "Error! buffer failed, cropMaskUnq"},
    {"CropRectangleOfOneRow",
     [](Capture& c) {
         c.in.maskCropRect = CropRect{0, 0, 20, 1, 1};
     },
     -1, Field::Face, 0, "Error! buffer failed, cropMaskUnq"},
};

class InitRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(InitRefusal, ReportsTheReasonAndLeavesTheImage) {
    const RefusalCase& rc = GetParam();
    auto capture = Capture::Synthetic();
    ASSERT_NE(capture, nullptr);
    rc.change(*capture);
    // Measured just before the call, so that buffers already held are not charged to VimoraInit.
    const e2e::Resources before = e2e::Measure();
    // Not null, so that a refusal which stores a null handle is noticed too.
    void* handle = reinterpret_cast<void*>(0x1);  // must not be written
    LogCapture log;
    EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), rc.ret);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
    EXPECT_TRUE(log.Contains(rc.message)) << rc.message << "\n" << e2e::LogText();
    EXPECT_TRUE(log.Contains("VimoraCore Init failed!!!\n"));
    const e2e::Diag t = capture->Infos();
    if (rc.field == Field::Face) {
        EXPECT_EQ(t.faceCheckRet, rc.value);
    } else if (rc.field == Field::Mask) {
        EXPECT_EQ(t.maskCheckRet, rc.value);
    }
    EXPECT_EQ(t.initRet, -1);
    // Process is not called here, so this field and the cost below still hold the -1 that Init
    // presets.
    EXPECT_EQ(t.processRet, -1);
    EXPECT_EQ(t.initCostTime, -1.0f);
    EXPECT_TRUE(capture->ImageUnchanged());
    const e2e::Resources after = e2e::Measure();
    EXPECT_EQ(after.pooledBuffers, before.pooledBuffers);
    EXPECT_EQ(after.clObjects, 0u);
    EXPECT_EQ(after.clImports, 0u);
}

// The row's name becomes the end of the test's name, as in
// ReportsTheReasonAndLeavesTheImage/NoFace, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InitRefusal, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The dynamic-range attenuation makes every strength negligible.
TEST(InitRefusalTuning, NegligibleStrengthsAfterTheRangeAttenuation) {
    std::string cfg = vimora_test::Slurp(e2e::DataDir() + "/VimoraCfg.xml");
    for (const char* key : {"weightL", "weightC", "weightLB", "weightCB"}) {
        // The closing bracket belongs to the search: without it weightL would also match weightLB
        // or weightLSkin.
        const std::string open = std::string("<") + key + ">";
        const size_t at = cfg.find(open);
        ASSERT_NE(at, std::string::npos) << key;
        // The value ends where the next tag begins. Both positions are looked up anew for each
        // key, because a replacement of another length shifts the text behind it.
        const size_t end = cfg.find('<', at + open.size());
        // At weight 0.5 this becomes 0.00075, which must count as negligible, while the
        // unattenuated 0.0015 must not. The skin strengths keep the file's values and do not
        // prevent the refusal.
        cfg.replace(at + open.size(), end - at - open.size(), "0.0015");
    }
    // Both names get the same text, so the changed strengths apply whichever of the two is read.
    DataCopy data({}, {{"VimoraCfg.xml", cfg}, {"VimoraCfg.xml.enc", cfg}});
    auto capture = Capture::Synthetic();
    capture->in.fileRootPath = data.Path().c_str();
    capture->in.DR = 800;  // above drHighTh: weight drMinW = 0.5
    void* handle = nullptr;
    LogCapture log;
    EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
    EXPECT_TRUE(log.Contains("CheckEnvInfo DRweight=0.500000\n"));
    EXPECT_TRUE(log.Contains("ratioBright and ratioColor is too small, skip algo!\n"));
    EXPECT_TRUE(log.Contains("CheckEnvInfo failed!\n"));
    EXPECT_EQ(capture->Infos().faceCheckRet, 0);
    EXPECT_TRUE(capture->ImageUnchanged());
    EXPECT_EQ(handle, nullptr);

    // The same capture at a range below drLowTh is enhanced.
    capture->Restore();
    capture->in.fileRootPath = data.Path().c_str();
    // Only the range differs from the refused run, which shows that the attenuation caused the
    // refusal and not the low strengths by themselves.
    capture->in.DR = 300;
    const Capture::Results r = capture->RunAll();
    EXPECT_EQ(r.init, 0);
    EXPECT_EQ(r.process, 0);
}

// Wrong block sizes are refused before anything is allocated.
TEST(InitRefusalBlocks, WrongSizesAllocateNothing) {
    auto capture = Capture::Synthetic();
    camalloc::ResetStats();
    const struct { size_t in, out; } sizes[] = {{1552, 257}, {1554, 257}, {1553, 256}, {1553, 258}};
    for (const auto& s : sizes) {
        void* handle = nullptr;
        LogCapture log;
        EXPECT_EQ(VimoraInit(&handle, &capture->in, s.in, &capture->out, s.out),
                  static_cast<int32_t>(RC_InvalidArgument));
        EXPECT_TRUE(log.Contains("Invalid Input! handle = "));
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(camalloc::GetStats().mallocCalls, 0u);
    EXPECT_TRUE(capture->ImageUnchanged());
}

// A task runtime that does not take the fusion-mask task fails Init cleanly:
// no status the task never wrote is read as success.
TEST(InitRefusalRuntime, RefusedFusionTaskFailsInit) {
    auto capture = Capture::Synthetic();
    const e2e::Resources before = e2e::Measure();
    Morvex::host::RefuseSubmits(true);
    void* handle = nullptr;
    LogCapture log;
    const int32_t ret = VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput));
    // Switched back before any check, so that the refusal cannot carry over into later tests.
    Morvex::host::RefuseSubmits(false);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.Contains("Error! fusion-mask task refused by the task runtime!")) << e2e::LogText();
    EXPECT_FALSE(log.Contains("load lutsF failed"));
    EXPECT_EQ(capture->Infos().initRet, -1);
    // A finished task writes 0 for good masks, so the preset -1 cannot be taken for its verdict.
    EXPECT_EQ(capture->Infos().maskCheckRet, -1);  // the task never ran
    EXPECT_TRUE(capture->ImageUnchanged());
    const e2e::Resources after = e2e::Measure();
    EXPECT_EQ(after.pooledBuffers, before.pooledBuffers);
    EXPECT_EQ(after.clObjects, 0u);
}

}  // namespace

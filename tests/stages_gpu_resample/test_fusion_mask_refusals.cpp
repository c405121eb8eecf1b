// GenFusionMask refusals: each gives its message and status -1, writes
// nothing outside its buffers, and leaves no pooled buffer behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "camalloc.h"
#include "support/fusion_test_util.h"
#include "support/resample_test_util.h"
#include "stages/masks/fusion_mask.h"
#include "support/test_support.h"

namespace {

using resample_test::CallerBuffer;
using resample_test::FusionInputs;
using resample_test::FusionResult;

using FusionRefusal = resample_test::GpuStageTest;

// Drives GenFusionMask into refusals and reads the outcome from the status, the captured log and
// the allocator's counters. The table test takes a fresh, valid input from Small(), spoils one
// thing in it or makes one allocation fail, and runs it through RunFusion. The tests for null
// pointers and for a missing allocator call GenFusionMask directly, as they choose its raw
// arguments. A forced allocation failure outlives the call it is meant for, so it is armed just
// before a run and cleared after it.
FusionInputs Small() {
    FusionInputs in;
    in.width = in.maskW = 160;
    in.height = in.maskH = 120;
    in.mask = resample_test::PortraitMask(160, 120);
    in.skin = resample_test::PortraitSkinMask(160, 120);
    in.landmarks = resample_test::PortraitLandmarks(160, 120);
    return in;
}

// Each null pointer of the first check: the message, and status -1 where
// the status slot itself is given.
TEST_F(FusionRefusal, NullPointers) {
    CallerBuffer mask(64), skin(64), blur(64), skinBlur(64);
    AiLutInput param{};
    param.width = param.height = 8;
    param.faceNum = 1;
    param.allocator = camalloc::Allocator();
    vimora::FaceDetection faces{};
    FaceInfo first{};
    // Each pass nulls one of eight pointers, in argument order from the record (0) to the first
    // face (7), and keeps the other seven valid. The argument after the status is null in every
    // pass and is not under test.
    for (int which = 0; which < 8; ++which) {
        SCOPED_TRACE(which);
        // 5 differs from the refusal's -1, so pass 6, which hands over no status slot, must still
        // find 5 here.
        int status = 5;
        vimora_test::LogCapture log;
        vimora::GenFusionMask(&handle, which == 0 ? nullptr : &param, which == 1 ? nullptr : &faces,
                              which == 2 ? nullptr : mask.data(), 8, 8, which == 3 ? nullptr : skin.data(), 8, 8, 8,
                              which == 4 ? nullptr : blur.data(), which == 5 ? nullptr : skinBlur.data(),
                              which == 6 ? nullptr : &status, nullptr, which == 7 ? nullptr : &first);
        EXPECT_TRUE(log.Contains("nullptr! iParam="));
        EXPECT_EQ(status, which == 6 ? 5 : -1);
        EXPECT_FALSE(log.Contains("blurKernelSize"));  // returned at once
    }
}

// The other refusals, each on the sample's masks at 160 x 120.
TEST_F(FusionRefusal, Table) {
    // Reaches the lambdas as their second argument: change is a plain function pointer, and only a
    // lambda without captures converts to one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        void (*change)(FusionInputs&, float);
        size_t failAllocation;  // 1 = the next allocation fails; 0 none
        const char* message;
    };
    // Height 120 shrinks to 15, an eighth; an eighth of width 7 is 0.875, cut to 0. The allocation
    // numbers 1 to 6 follow the order in which the call allocates, so an allocation added or moved
    // in GenFusionMask shifts them.
    const Case cases[] = {
        {"tiny photo: low resolution 0 x 15", [](FusionInputs& in, float) { in.width = 7; }, 0,
         "Error! buffer failed, maskNoStrideLRUnq = (nil)"},
        {"negative photo size", [](FusionInputs& in, float) { in.width = in.height = -160; }, 0,
         "Error! buffer failed, maskNoStrideLRUnq = (nil)"},
        {"landmark NaN", [](FusionInputs& in, float v) { in.landmarks[2] = v; }, 0, "invalid face size! R = nan"},
        {"landmark infinite", [](FusionInputs& in, float) { in.landmarks[9] = INFINITY; }, 0,
         "invalid face size! R = inf"},
        {"factor 0", [](FusionInputs& in, float) { in.lowResFactor = 0; }, 0, "invalid lowResFactor = 0"},
        {"mask of negative size", [](FusionInputs& in, float) { in.maskW = -160; }, 0,
         " maskNoStrideLR resize failed!"},
        {"mask buffer one byte short",
         [](FusionInputs& in, float) {
             // Both vectors drop to 19199 bytes while maskW x maskH still asks for 160 * 120 =
             // 19200.
             in.maskBufferShortBy = 1;
             in.mask.pop_back();
             in.skin.pop_back();
         },
         0, " maskNoStrideLR resize failed!"},
        {"low-resolution portrait buffer", nullptr, 1, "Error! buffer failed, maskNoStrideLRUnq = (nil)"},
        {"low-resolution skin buffer", nullptr, 2, "Error! buffer failed, skinMaskNoStrideLRUnq = (nil)"},
        {"blurred portrait buffer", nullptr, 3, "Error! buffer failed, maskNoStrideBlurLRUnq = (nil)"},
        {"blurred skin buffer", nullptr, 4, "Error! buffer failed, skinMaskNoStrideBlurLRUnq = (nil)"},
        {"portrait filter's column sums", nullptr, 5, "ImgMeanBlur run failed!"},
        {"skin filter's column sums", nullptr, 6, "skinMask ImgMeanBlur run failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FusionInputs in = Small();
        if (c.change != nullptr) {
            c.change(in, nan);
        }
        vimora_test::LogCapture log;
        const size_t live = camalloc::GetStats().liveBuffers;
        // Armed after the inputs are built, as the count begins with the next allocation; 0 leaves
        // the run undisturbed.
        camalloc::FailNthAllocation(c.failAllocation);
        const FusionResult res = resample_test::RunFusion(&handle, in);
        camalloc::FailNthAllocation(0);
        EXPECT_EQ(res.status, -1);
        EXPECT_EQ(res.reason, 77);  // only a mask found not valid writes the reason
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(camalloc::GetStats().liveBuffers, live);
        // Holds even when the sixth allocation fails and the portrait filter has already run: the
        // caller's portrait mask may be written only after both filters succeed.
        EXPECT_EQ(res.maskBlur, std::vector<uint8_t>(res.maskBlur.size(), resample_test::kBlurFill));
    }
}

// A record without an allocator: nothing is allocated, status -1.
TEST_F(FusionRefusal, NoAllocator) {
    CallerBuffer mask(64), skin(64), blur(64 * 64), skinBlur(64 * 64);
    AiLutInput param{};
    param.width = param.height = 64;
    param.faceNum = 1;
    vimora::FaceDetection faces{};
    FaceInfo first{};
    int status = 5;
    vimora_test::LogCapture log;
    // Counts calls, not live buffers, so an allocation released again before the return would show
    // too. Read once the caller's buffers exist, to keep their set-up out of the difference.
    const size_t calls = camalloc::GetStats().mallocCalls;
    vimora::GenFusionMask(&handle, &param, &faces, mask.data(), 8, 8, skin.data(), 8, 8, 8, blur.data(),
                          skinBlur.data(), &status, nullptr, &first);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(log.Contains("nullptr! allocator = (nil)"));
    EXPECT_TRUE(log.Contains("Error! buffer failed, maskNoStrideLRUnq = (nil)"));
    EXPECT_EQ(camalloc::GetStats().mallocCalls, calls);
}

// Without a GPU program the shrink fails: status -1, both buffers returned.
TEST(FusionRefusalUnbuilt, ResizeFailure) {
    vimora::OpenCLHandle bare;
    ASSERT_EQ(bare.Init(false), 0);
    // Read after Init and compared before Deinit, so whatever the handle itself holds stands on
    // both sides.
    const size_t live = camalloc::GetStats().liveBuffers;
    {
        vimora_test::LogCapture log;
        const FusionResult res = resample_test::RunFusion(&bare, Small());
        EXPECT_EQ(res.status, -1);
        EXPECT_TRUE(log.Contains(" maskNoStrideLR resize failed!"));
    }
    EXPECT_EQ(camalloc::GetStats().liveBuffers, live);
    bare.Deinit();
}

}  // namespace

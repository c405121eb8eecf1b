// GenFusionMask as the task runtime's task on a worker while the caller's
// thread allocates from and releases to the same allocator, as during
// initialisation. Run under ThreadSanitizer in CI (label threads); the
// masks are drawn here (no image reader under the sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "camalloc.h"
#include "core/morvex_session.h"
#include "core/morvex_task.h"
#include "support/fusion_test_util.h"
#include "support/resample_test_util.h"
#include "stages/masks/fusion_mask.h"

namespace {

using resample_test::FusionInputs;

// An ellipse of 255 with a soft rim.
std::vector<uint8_t> Ellipse(int w, int h, float cx, float cy, float rx, float ry) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float dx = (x - cx) / rx, dy = (y - cy) / ry;
            const float d = dx * dx + dy * dy;
            m[static_cast<size_t>(y) * w + x] =
                d < 0.8f ? 255 : (d < 1.0f ? static_cast<uint8_t>((1.0f - d) * 1275) : 0);
        }
    }
    return m;
}

class FusionOnWorker : public resample_test::GpuStageTest {
protected:
    void SetUp() override {
        ASSERT_EQ(vimora::InitMorvexSession("Vimora"), 0);
        resample_test::GpuStageTest::SetUp();
    }
    void TearDown() override {
        resample_test::GpuStageTest::TearDown();
        vimora::UnInitMorvexSession();
    }
};

TEST_F(FusionOnWorker, RunsWhileAnotherThreadAllocates) {
    FusionInputs in;
    in.width = in.maskW = 1200;
    in.height = in.maskH = 900;
    in.mask = Ellipse(1200, 900, 600, 500, 350, 420);
    in.skin = Ellipse(1200, 900, 600, 350, 150, 190);
    in.landmarks = {540, 300, 660, 300, 600, 360, 550, 420, 650, 420, 600, 500};
    const resample_test::FusionKernels k = resample_test::KernelsOf(in.landmarks, in.lowResFactor);
    std::vector<uint8_t> wantMask, wantSkin;
    resample_test::CpuFusionChain(in, k.blurLR, k.skinLR, &wantMask, &wantSkin);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        resample_test::FusionResult res;
        auto task = std::make_shared<Morvex::CTask<void>>([&] {
            res = resample_test::RunFusion(&handle, in);
            done.store(true);
        });
        ASSERT_EQ(task->Submit(), 0);
        // The caller's thread meanwhile takes and returns pooled buffers.
        int rounds = 0;
        while (!done.load() || rounds < 10) {
            vimora::PoolBufferOwner<uint8_t> a = vimora::MakeMemPoolUniquePtr<uint8_t>(
                4096 + rounds, camalloc::Allocator(), "Init", vimora::MallocParam());
            vimora::PoolBufferOwner<float> b =
                vimora::MakeMemPoolUniquePtr<float>(1000, camalloc::Allocator(), "Init", vimora::MallocParam());
            ASSERT_TRUE(a && b);
            a[0] = 1;
            b[999] = 2.0f;
            ++rounds;
        }
        task->WaitFinish();
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.reason, 0);
        EXPECT_EQ(res.maskBlur, wantMask);
        EXPECT_EQ(res.skinBlur, wantSkin);
    }
}

}  // namespace

// Every allocation of Init, then of Process, made to fail in turn: the call
// fails, the caller's image is unchanged (Process: unchanged or wholly
// processed), and after VimoraDeInit no pooled buffer, import or OpenCL
// object, import or network is left.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camalloc.h"
#include "capture.h"
#include "support/test_support.h"
#include "zlnnadapter/nn_adapter_host.h"

namespace {

using e2e::Capture;

// Counts the allocations of one undisturbed Init or Process, then repeats the call once per
// allocation with that one made to fail. Each round restores the capture, clears the counters,
// arms the fault, makes the call and disarms the fault before it looks at the result, so that the
// checks and VimoraDeInit run without a fault. The rounds rely on every repeat asking for as many
// allocations as the counted run did.
int32_t Init(Capture& c, void** handle) {
    return VimoraInit(handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
}

int32_t Process(Capture& c, void** handle) {
    return VimoraProcess(handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
}

// The counts are compared with zero, not with an earlier measurement, so the handle must be
// released before this is called; k only names the round in the message.
void ExpectNothingLeft(size_t k) {
    const e2e::Resources r = e2e::Measure();
    EXPECT_EQ(r.pooledBuffers, 0u) << "allocation " << k;
    EXPECT_EQ(r.clObjects, 0u) << "allocation " << k;
    EXPECT_EQ(r.clImports, 0u) << "allocation " << k;
    EXPECT_EQ(nnhost::GetStats().liveManagers, 0u) << "allocation " << k;
    EXPECT_EQ(nnhost::GetStats().loadedModels, 0u) << "allocation " << k;
}

class FaultInjection : public testing::Test {
protected:
    void SetUp() override { camalloc::SetGuardPages(true); }
    void TearDown() override {
        // Also reached when an ASSERT ends a test early, so a fault still armed cannot hit the
        // next test; 0 disarms it.
        camalloc::FailNthAllocation(0);
        camalloc::SetGuardPages(false);
    }
};

TEST_F(FaultInjection, EveryAllocationOfInit) {
    auto capture = Capture::Synthetic();
    void* handle = nullptr;
    camalloc::ResetStats();
    ASSERT_EQ(Init(*capture, &handle), 0) << e2e::LogText();
    // Read before VimoraDeInit, so that the loop covers Init's allocations alone.
    const size_t count = camalloc::GetStats().mallocCalls;
    ASSERT_EQ(VimoraDeInit(&handle), 0);
    ASSERT_GT(count, 8u);
    for (size_t k = 1; k <= count; ++k) {
        capture->Restore();
        camalloc::ResetStats();
        camalloc::FailNthAllocation(k);
        handle = nullptr;
        const int32_t ret = Init(*capture, &handle);
        camalloc::FailNthAllocation(0);
        // Shows that the k-th allocation was really reached; 0 here would mean that the round ran
        // without a fault.
        EXPECT_EQ(camalloc::GetStats().failedAllocations, 1u) << "allocation " << k;
        EXPECT_EQ(ret, -1) << "allocation " << k;
        EXPECT_EQ(handle, nullptr) << "allocation " << k;
        EXPECT_EQ(capture->Infos().initRet, -1) << "allocation " << k;
        EXPECT_TRUE(capture->ImageUnchanged()) << "allocation " << k;
        if (handle != nullptr) {
            VimoraDeInit(&handle);
        }
        ExpectNothingLeft(k);
    }
}

TEST_F(FaultInjection, EveryAllocationOfProcess) {
    auto capture = Capture::Synthetic();
    void* handle = nullptr;
    ASSERT_EQ(Init(*capture, &handle), 0) << e2e::LogText();
    camalloc::ResetStats();
    ASSERT_EQ(Process(*capture, &handle), 0);
    const size_t count = camalloc::GetStats().mallocCalls;
    const std::vector<uint8_t> processed(capture->image, capture->image + capture->imageBytes);
    ASSERT_EQ(VimoraDeInit(&handle), 0);
    ASSERT_GT(count, 15u);
    for (size_t k = 1; k <= count; ++k) {
        capture->Restore();
        handle = nullptr;
        ASSERT_EQ(Init(*capture, &handle), 0) << "allocation " << k;
        // Cleared after Init, so that k = 1 is Process's first allocation and not one of Init's.
        camalloc::ResetStats();
        camalloc::FailNthAllocation(k);
        const int32_t ret = Process(*capture, &handle);
        camalloc::FailNthAllocation(0);
        EXPECT_EQ(camalloc::GetStats().failedAllocations, 1u) << "allocation " << k;
        EXPECT_EQ(ret, -1) << "allocation " << k;
        EXPECT_EQ(capture->Infos().processRet, -1) << "allocation " << k;
        // The fault may strike before the output is written or after it is complete; only a
        // mixture of the two is an error.
        const bool unchanged = capture->ImageUnchanged();
        const bool whole = memcmp(capture->image, processed.data(), processed.size()) == 0;
        EXPECT_TRUE(unchanged || whole) << "allocation " << k << ": image partly written";
        EXPECT_EQ(VimoraDeInit(&handle), 0) << "allocation " << k;
        ExpectNothingLeft(k);
    }
}

}  // namespace

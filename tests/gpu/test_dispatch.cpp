// Work-group sizing, kernel launches, profiling and the performance hint.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/opencl_handle.h"
#include "gpu_test_support.h"
#include "support/test_support.h"

namespace {

using vimora::OpenCLHandle;
using vimora_test::LogCapture;

// A handle with hand-set device limits and no device behind it.
void SetLimits(OpenCLHandle& handle, std::vector<size_t> limits) {
    handle.mMaxWorkItemDims = limits.size();
    handle.mMaxWorkItemSizes.reset(new size_t[limits.size()]);
    for (size_t d = 0; d < limits.size(); ++d) {
        handle.mMaxWorkItemSizes[d] = limits[d];
    }
}

TEST(WorkGroup, FactorsInDescendingOrder) {
    const struct {
        size_t n;
        std::vector<size_t> factors;
    } cases[] = {
        {0, {}}, {1, {1}}, {2, {2, 1}}, {13, {13, 1}}, {49, {49, 7, 1}},
        {100, {100, 50, 25, 20, 10, 5, 4, 2, 1}},
    };
    for (const auto& c : cases) {
        auto factors = OpenCLHandle::GetFactors(c.n);
        ASSERT_NE(factors, nullptr);
        EXPECT_EQ(*factors, c.factors) << c.n;
    }
}

TEST(WorkGroup, DefaultLocalIsLargestDivisorWithinTheFirstLimit) {
    OpenCLHandle handle;
    OpenCLHandle::WorkGroup wg;

    SetLimits(handle, {1024, 1024, 64});
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    EXPECT_EQ(wg.mDims, 1u);
    EXPECT_EQ(wg.mGlobal[0], 100u);
    EXPECT_EQ(wg.mLocal[0], 100u);

    SetLimits(handle, {64, 64, 64});
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    EXPECT_EQ(wg.mLocal[0], 50u);

    // 2-D from int references: only dimension 0 gets a local size above 1.
    SetLimits(handle, {256, 256, 256});
    int width = 1000;
    int height = 7;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, width, height), 0);
    EXPECT_EQ(wg.mDims, 2u);
    EXPECT_EQ(wg.mGlobal[0], 1000u);
    EXPECT_EQ(wg.mGlobal[1], 7u);
    EXPECT_EQ(wg.mLocal[0], 250u);
    EXPECT_EQ(wg.mLocal[1], 1u);

    // 2-D from constant unsigned references; a prime width falls back to 1.
    const unsigned w = 1031;
    const unsigned h = 16;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, w, h), 0);
    EXPECT_EQ(wg.mLocal[0], 1u);
    EXPECT_EQ(wg.mLocal[1], 1u);

    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 0), 0);
    EXPECT_EQ(wg.mGlobal[0], 0u);
    EXPECT_EQ(wg.mLocal[0], 1u);
    EXPECT_EQ(wg.mOffset, nullptr);
}

TEST(WorkGroup, SetTakesGlobalThenLocalWithoutTheDevice) {
    OpenCLHandle handle;  // no limits at all
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.Set(handle, 64, 32, 4, 8), 0);
    EXPECT_EQ(wg.mDims, 2u);
    EXPECT_EQ(wg.mGlobal[0], 64u);
    EXPECT_EQ(wg.mGlobal[1], 32u);
    EXPECT_EQ(wg.mLocal[0], 4u);
    EXPECT_EQ(wg.mLocal[1], 8u);
}

TEST(WorkGroup, NoDefaultLocalWithoutLimits) {
    OpenCLHandle handle;
    OpenCLHandle::WorkGroup wg;
    // Never initialised: no dimensions, so no local size.
    EXPECT_EQ(wg.SetWithDefaultLocal(handle, 100), RC_NullPointer);
    // After Deinit the dimension count stays but the limits are gone.
    ASSERT_EQ(handle.Init(false), 0);
    handle.Deinit();
    ASSERT_GT(handle.mMaxWorkItemDims, 0u);
    LogCapture log;
    EXPECT_EQ(wg.SetWithDefaultLocal(handle, 100), RC_NullPointer);
    EXPECT_TRUE(log.Contains("maxWorkItemSizes is null"));
}

// A handle with the data bundle's program built from its binary, and a
// plain buffer of 1000 bytes.
class Launch : public ::testing::Test {
protected:
    void SetUp() override { Bring(false); }
    void TearDown() override { Release(); }

    void Bring(bool profiling) {
        ASSERT_EQ(handle.Init(profiling), 0);
        ASSERT_EQ(handle.BuildCLFile(gpu_test::KernelBinaryPath()), 0);
        cl_int status = CL_SUCCESS;
        mem = clCreateBuffer(handle.mContext.get(), CL_MEM_READ_WRITE, kBytes, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        const std::vector<unsigned char> fill(kBytes, 0xEE);
        clEnqueueWriteBuffer(handle.mQueue.get(), mem, CL_TRUE, 0, kBytes, fill.data(), 0, nullptr, nullptr);
    }
    void Release() {
        if (mem != nullptr) {
            clReleaseMemObject(mem);
            mem = nullptr;
        }
        handle.Deinit();
    }

    static constexpr size_t kBytes = 1000;
    OpenCLHandle handle;
    cl_mem mem = nullptr;
};

TEST_F(Launch, RunsTheKernelAndFinishForgetsItsEvents) {
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    EXPECT_EQ(handle.mEvents.size(), 2u);
    ASSERT_EQ(handle.Finish(), 0);
    EXPECT_TRUE(handle.mEvents.empty());
    const auto bytes = gpu_test::ReadBack(handle.mQueue.get(), mem, kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        ASSERT_EQ(bytes[i], i < 100 ? i : 0xEE) << "byte " << i;
    }
}

// The phone drivers accept a global size that is not a multiple of the
// local size; on the host the layer splits such a launch.
TEST_F(Launch, NonUniformWorkGroupsCoverTheWholeRange) {
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.Set(handle, 100, 30), 0);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    VimoraClLayerResetCounts();
    ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    ASSERT_EQ(handle.Finish(), 0);
    EXPECT_EQ(VimoraClLayerCallCount("NonUniformSplit"), 1u);
    const auto bytes = gpu_test::ReadBack(handle.mQueue.get(), mem, kBytes);
    for (size_t i = 0; i < 101; ++i) {
        ASSERT_EQ(bytes[i], i < 100 ? i : 0xEE) << "byte " << i;
    }
}

TEST_F(Launch, RefusalsLogTheirReasonAndReleaseTheKernel) {
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    const OpenCLHandle::Arg good[] = {OpenCLHandle::Arg::Mem(mem)};
    const OpenCLHandle::Arg nullMem[] = {OpenCLHandle::Arg::Mem(nullptr)};
    const OpenCLHandle::Arg nullSampler[] = {OpenCLHandle::Arg::Sampler(nullptr)};
    const struct {
        const char* what;
        std::string name;
        const OpenCLHandle::Arg* args;
        size_t count;
        TRetCode ret;
        const char* message;
        size_t kernelsCreated;
    } cases[] = {
        {"no arguments", "initKernel", good, 0, RC_Error, "name = initKernel, args = ", 0},
        {"null array", "initKernel", nullptr, 1, RC_Error, "args = (nil), argSize = 1", 0},
        {"empty name", "", good, 1, RC_Error, "name = , args = ", 0},
        {"unknown kernel", "noSuchKernel", good, 1, RC_Error,
         "clCreateKernel noSuchKernel, error = CL_INVALID_KERNEL_NAME", 1},
        {"null memory", "initKernel", nullMem, 1, RC_InvalidArgument, "arg[0] memory object is nullptr", 1},
        {"null sampler", "initKernel", nullSampler, 1, RC_InvalidArgument, " arg[0] sampler is nullptr", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t liveBefore = VimoraClLayerLiveObjects();
        VimoraClLayerResetCounts();
        LogCapture log;
        EXPECT_EQ(handle.Call(c.name, wg, c.args, c.count), c.ret);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(VimoraClLayerCallCount("clCreateKernel"), c.kernelsCreated);
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 0u);
        EXPECT_EQ(VimoraClLayerLiveObjects(), liveBefore);  // no kernel left behind
        EXPECT_TRUE(handle.mEvents.empty());
    }
}

TEST_F(Launch, NothingRunsWithoutABuiltProgram) {
    Release();
    OpenCLHandle fresh;
    ASSERT_EQ(fresh.Init(false), 0);
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(fresh, 100), 0);
    cl_int status = CL_SUCCESS;
    cl_mem buf = clCreateBuffer(fresh.mContext.get(), CL_MEM_READ_WRITE, kBytes, nullptr, &status);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(buf)};
    LogCapture log;
    EXPECT_EQ(fresh.Call("initKernel", wg, args, 1), RC_Error);
    EXPECT_TRUE(log.Contains("failed to find program for "));
    clReleaseMemObject(buf);
}

TEST_F(Launch, ProfilingLogsOneLinePerLaunch) {
    Release();
    Bring(true);
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    }
    const auto lines = log.Find("kernel initKernel, submit time = ");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.priority, 4);
        EXPECT_NE(l.text.find(" ms, execute time = "), std::string::npos);
    }
    EXPECT_EQ(handle.Finish(), 0);
}

TEST_F(Launch, PerfHintOnlyOnQualcomm) {
    LogCapture log;
    VimoraClLayerResetCounts();
    if (gpu_test::IsArm()) {
        EXPECT_EQ(handle.SetPerfHint(OpenCLHandle::PERF_HIGH), 0);
        EXPECT_TRUE(log.Contains("no implement"));
        EXPECT_FALSE(handle.mLibHandle);
        EXPECT_EQ(VimoraClLayerCallCount("clSetPerfHintQCOM"), 0u);
        return;
    }
    for (auto hint : {OpenCLHandle::PERF_HIGH, OpenCLHandle::PERF_NORMAL, OpenCLHandle::PERF_LOW}) {
        EXPECT_EQ(handle.SetPerfHint(hint), 0) << hint;
    }
    EXPECT_EQ(VimoraClLayerCallCount("clSetPerfHintQCOM"), 3u);
    EXPECT_TRUE(handle.mLibHandle);
    EXPECT_NE(handle.mSetPerfHintQCOM, nullptr);
    EXPECT_FALSE(log.Contains("no implement"));

    EXPECT_EQ(handle.SetPerfHint(static_cast<OpenCLHandle::PerfHint>(7)), RC_InvalidArgument);
    // Without a context the driver refuses the hint.
    handle.Deinit();
    EXPECT_EQ(handle.SetPerfHint(OpenCLHandle::PERF_LOW), RC_Error);
    EXPECT_TRUE(log.Contains("clSetPerfHint failed, status = CL_INVALID_CONTEXT"));
}

}  // namespace

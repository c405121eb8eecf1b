// Work-group sizing, kernel launches, profiling and the performance hint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/cl_mem_manager.h"
#include "gpu/opencl_handle.h"
#include "support/gpu_test_support.h"
#include "support/test_support.h"

namespace {

using vimora::OpenCLHandle;
using vimora_test::LogCapture;
using vimora_test::MessageOf;

// A handle with hand-set device limits and no device behind it.
void SetLimits(OpenCLHandle& handle, std::vector<size_t> limits) {
    // Count and array come from the same vector, so an index below mMaxWorkItemDims stays within
    // the array. Change the two together.
    handle.mMaxWorkItemDims = limits.size();
    handle.mMaxWorkItemSizes.reset(new size_t[limits.size()]);
    for (size_t d = 0; d < limits.size(); ++d) {
        handle.mMaxWorkItemSizes[d] = limits[d];
    }
}

// Zero gives an empty list, not a null pointer. A square lists its root once (49 gives 49, 7, 1),
// and each non-empty list here ends in 1, the size that is left when nothing larger fits.
TEST(WorkGroup, FactorsInDescendingOrder) {
    const struct {
        size_t n;
        std::vector<size_t> factors;
    } cases[] = {
        {0, {}}, {1, {1}}, {2, {2, 1}}, {13, {13, 1}}, {49, {49, 7, 1}}, {100, {100, 50, 25, 20, 10, 5, 4, 2, 1}},
    };
    for (const auto& c : cases) {
        auto factors = OpenCLHandle::GetFactors(c.n);
        // Fatal on purpose: the next line dereferences the pointer.
        ASSERT_NE(factors, nullptr);
        EXPECT_EQ(*factors, c.factors) << c.n;
    }
}

// The same WorkGroup is set again and again, so each call has to overwrite what the one before
// left in it.
TEST(WorkGroup, DefaultLocalIsLargestDivisorWithinTheFirstLimit) {
    OpenCLHandle handle;
    OpenCLHandle::WorkGroup wg;

    // The limit of 1024 is above 100, and 100 divides itself, so the whole range becomes one
    // group.
    SetLimits(handle, {1024, 1024, 64});
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    EXPECT_EQ(wg.mDims, 1u);
    EXPECT_EQ(wg.mGlobal[0], 100u);
    EXPECT_EQ(wg.mLocal[0], 100u);

    // Now 100 is over the limit of 64, and the next factor down, 50, is the first that fits.
    SetLimits(handle, {64, 64, 64});
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    EXPECT_EQ(wg.mLocal[0], 50u);

    // 2-D from int references: only dimension 0 gets a local size above 1.
    SetLimits(handle, {256, 256, 256});
    int width = 1000;
    int height = 7;
    // 1000 and 500 are over 256, so 250 is taken. The height of 7 would fit its own limit of 256
    // and still gets a local size of 1.
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, width, height), 0);
    EXPECT_EQ(wg.mDims, 2u);
    EXPECT_EQ(wg.mGlobal[0], 1000u);
    EXPECT_EQ(wg.mGlobal[1], 7u);
    EXPECT_EQ(wg.mLocal[0], 250u);
    EXPECT_EQ(wg.mLocal[1], 1u);

    // 2-D from constant unsigned references; a prime width falls back to 1.
    const unsigned w = 1031;
    const unsigned h = 16;
    // 1031 is prime and over 256, which leaves only the factor 1. A height of 16 changes nothing,
    // since dimension 1 gets 1 in any case.
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, w, h), 0);
    EXPECT_EQ(wg.mLocal[0], 1u);
    EXPECT_EQ(wg.mLocal[1], 1u);

    // Zero has no factors to choose from, so the local size is 1 while the global size stays 0.
    // The call still succeeds.
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 0), 0);
    EXPECT_EQ(wg.mGlobal[0], 0u);
    EXPECT_EQ(wg.mLocal[0], 1u);
    EXPECT_EQ(wg.mOffset, nullptr);
}

TEST(WorkGroup, SetTakesGlobalThenLocalWithoutTheDevice) {
    OpenCLHandle handle;  // no limits at all
    OpenCLHandle::WorkGroup wg;
    // The first half of the values is the global size and the second half the local size, so four
    // values make two dimensions: 64 x 32 items in groups of 4 x 8.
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
    // Makes sure that the next refusal is due to the missing limits array and not to a dimension
    // count of zero, which the fresh handle above already covers.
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

    // The ASSERT macros return from this function only. When it runs from SetUp, a fatal failure
    // here makes gtest skip the test body.
    void Bring(bool profiling) {
        ASSERT_EQ(handle.Init(profiling), 0);
        ASSERT_EQ(handle.BuildCLFile(gpu_test::KernelBinaryPath()), 0);
        cl_int status = CL_SUCCESS;
        mem = clCreateBuffer(handle.mContext.get(), CL_MEM_READ_WRITE, kBytes, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        // Bytes that no kernel has written stay 0xEE (238), which initKernel cannot produce in
        // these tests: it writes i into byte i and is launched for 100 items at most.
        const std::vector<unsigned char> fill(kBytes, 0xEE);
        // The write is blocking (CL_TRUE), so the local vector may go away as soon as the call
        // returns.
        clEnqueueWriteBuffer(handle.mQueue.get(), mem, CL_TRUE, 0, kBytes, fill.data(), 0, nullptr, nullptr);
    }
    // Can run twice in one test, once from the body and again from TearDown, hence the reset of
    // mem to null. The buffer is released before the handle gives up the context it was created
    // in.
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
    // A second launch shows that the handle keeps one event for each call and not just the latest.
    ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    EXPECT_EQ(handle.mEvents.size(), 2u);
    ASSERT_EQ(handle.Finish(), 0);
    EXPECT_TRUE(handle.mEvents.empty());
    // Read only after Finish, when both launches have completed.
    const auto bytes = gpu_test::ReadBack(handle.mQueue.get(), mem, kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        ASSERT_EQ(bytes[i], i < 100 ? i : 0xEE) << "byte " << i;
    }
}

// The phone drivers accept a global size that is not a multiple of the
// local size; on the host the layer splits such a launch.
TEST_F(Launch, NonUniformWorkGroupsCoverTheWholeRange) {
    OpenCLHandle::WorkGroup wg;
    // 100 = 3 x 30 + 10, so ten items are left over after the last full group. Set takes the local
    // size as given and does not adjust it.
    ASSERT_EQ(wg.Set(handle, 100, 30), 0);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    // The counters run on across calls, so they are cleared to make the split counted below belong
    // to this launch.
    VimoraClLayerResetCounts();
    ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    ASSERT_EQ(handle.Finish(), 0);
    EXPECT_EQ(VimoraClLayerCallCount("NonUniformSplit"), 1u);
    const auto bytes = gpu_test::ReadBack(handle.mQueue.get(), mem, kBytes);
    // Items 90 to 99 are the ones in the short last group. Byte 100 is the first beyond the range
    // and must still hold the fill value.
    for (size_t i = 0; i < 101; ++i) {
        ASSERT_EQ(bytes[i], i < 100 ? i : 0xEE) << "byte " << i;
    }
}

// A phone driver compiles a kernel once for every launch size; the layer
// asks PoCL for the same (one work-group function per kernel) unless the
// process was started with its own choice, which then stands.
TEST_F(Launch, LayerAsksForOneWorkGroupFunctionForEverySize) {
    // The '=' belongs to the key, so a variable whose name merely starts the same way does not
    // match, and what follows the key is the bare value.
    const std::string key = "POCL_WORK_GROUP_SPECIALIZATION=";
    std::string started;  // the process's initial setting, if any
    bool given = false;
    // This file shows the environment as it was when the process started, with entries ended by
    // NUL bytes. A later setenv does not appear in it, which is how the starter's own choice is
    // told from the layer's.
    std::ifstream environ("/proc/self/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');) {
        if (entry.compare(0, key.size(), key) == 0) {
            started = entry.substr(key.size());
            given = true;
        }
    }
    // Unlike the file above, getenv sees what has been set since the start.
    const char* now = std::getenv("POCL_WORK_GROUP_SPECIALIZATION");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), given ? started : std::string("0"));
}

TEST_F(Launch, RefusalsLogTheirReasonAndReleaseTheKernel) {
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    const OpenCLHandle::Arg good[] = {OpenCLHandle::Arg::Mem(mem)};
    const OpenCLHandle::Arg nullMem[] = {OpenCLHandle::Arg::Mem(nullptr)};
    const OpenCLHandle::Arg nullSampler[] = {OpenCLHandle::Arg::Sampler(nullptr)};
    // kernelsCreated tells how far a call got: 0 when the name or the argument array is refused
    // first, 1 when clCreateKernel was reached. The unknown name also counts 1, because the layer
    // counts the call and not its success.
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
        // Not zero, since the fixture's own objects are alive; only the difference across the call
        // matters.
        const size_t liveBefore = VimoraClLayerLiveObjects();
        VimoraClLayerResetCounts();
        // A new capture for each case, so that a message from an earlier case cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_EQ(handle.Call(c.name, wg, c.args, c.count), c.ret);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(VimoraClLayerCallCount("clCreateKernel"), c.kernelsCreated);
        // Every case stops before the launch, including those that had already created a kernel.
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 0u);
        EXPECT_EQ(VimoraClLayerLiveObjects(), liveBefore);  // no kernel left behind
        EXPECT_TRUE(handle.mEvents.empty());
    }
}

TEST_F(Launch, NothingRunsWithoutABuiltProgram) {
    // Leaves `fresh` as the only initialised handle, one on which BuildCLFile has not been called.
    // TearDown releases the fixture again, which Release allows for.
    Release();
    OpenCLHandle fresh;
    ASSERT_EQ(fresh.Init(false), 0);
    OpenCLHandle::WorkGroup wg;
    // The work group and the buffer are both valid, so the missing program is the only thing left
    // to refuse.
    ASSERT_EQ(wg.SetWithDefaultLocal(fresh, 100), 0);
    cl_int status = CL_SUCCESS;
    cl_mem buf = clCreateBuffer(fresh.mContext.get(), CL_MEM_READ_WRITE, kBytes, nullptr, &status);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(buf)};
    LogCapture log;
    EXPECT_EQ(fresh.Call("initKernel", wg, args, 1), RC_Error);
    EXPECT_TRUE(log.Contains("failed to find program for "));
    // Released by hand while `fresh`, which owns the context, is still alive.
    clReleaseMemObject(buf);
}

TEST_F(Launch, ProfilingLogsOneLinePerLaunch) {
    // Profiling is chosen in Init, so the handle has to be taken down and brought up again to
    // switch it on.
    Release();
    Bring(true);
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 100), 0);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    }
    // The lines are looked up before Finish is called: with profiling on, Call itself logs the
    // times of its launch.
    const auto lines = log.Find("kernel initKernel, submit time = ");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.priority, 4);
        EXPECT_NE(l.text.find(" ms, execute time = "), std::string::npos);
    }
    EXPECT_EQ(handle.Finish(), 0);

    // Whole microseconds, then milliseconds: 5999 ns are 5 us, 0.005 ms,
    // printed "0.01"; 15999 ns are 15 us, printed "0.01" (not "0.02").
    const unsigned long long times[4] = {1000, 1000 + 5999, 2000, 2000 + 15999};
    VimoraClLayerSetProfilingTimes(times);
    // A second capture, so that the three lines logged above are not counted again.
    LogCapture timed;
    // The result is kept and checked only after the times are cleared. An assertion at this point
    // would return early and leave the fixed times in place for later launches.
    const TRetCode ret = handle.Call("initKernel", wg, args, 1);
    VimoraClLayerSetProfilingTimes(nullptr);
    ASSERT_EQ(ret, 0);
    const auto line = timed.Find("kernel initKernel");
    ASSERT_EQ(line.size(), 1u);
    // The first pair of times is 5999 ns apart, the second 15999 ns. As a double, 0.005 lies just
    // above the tie and 0.015 just below it, so both print as 0.01. Printing 0.015999 without
    // first cutting to whole microseconds would give 0.02.
    EXPECT_EQ(MessageOf(line[0].text), "kernel initKernel, submit time = 0.01 ms, execute time = 0.01 ms");
    EXPECT_EQ(handle.Finish(), 0);
}

// Each kind binds its own number of bytes: a kernel taking one argument of
// every kind sees the values, and a kind whose size does not fit the
// parameter is refused by the driver.
TEST_F(Launch, ArgumentKindsBindTheirSizes) {
    gpu_test::ScratchDir dir;
    const std::string path =
        dir.Write("args.cl",
                  "__kernel void args(__global int* out, int i, uint u, float f, short s, sampler_t smp) {\n"
                  "    out[0] = i; out[1] = (int)u; out[2] = as_int(f); out[3] = s;\n"
                  "}\n");
    ASSERT_EQ(handle.BuildCLFile(path), 0);
    cl_context context = handle.mContext.get();
    vimora::ClSamplerSharedPtr sampler = vimora::OpenCLClMemManager::GetInstance().CreatClSampler(
        CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, context);
    ASSERT_TRUE(sampler);
    OpenCLHandle::Arg shortArg;
    shortArg.kind = 9;  // no named kind: the first two bytes
    const int16_t shortValue = -1234;
    // -1234 is 0xFB2E, two bytes, copied in the host's own byte order.
    memcpy(shortArg.value.bytes, &shortValue, sizeof(shortValue));
    shortArg.value.bytes[2] = 0x7F;  // beyond the two bytes: never read
    OpenCLHandle::Arg args[] = {
        OpenCLHandle::Arg::Mem(mem),
        OpenCLHandle::Arg::Int(-7),
        OpenCLHandle::Arg::Uint(0xFFFFFFF0u),
        OpenCLHandle::Arg::Float(1.5f),
        shortArg,
        OpenCLHandle::Arg::Sampler(sampler.get()),
    };
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 1), 0);
    ASSERT_EQ(handle.Call("args", wg, args, 6), 0);
    ASSERT_EQ(handle.Finish(), 0);
    // The kernel stores four ints, one for each value argument; the sampler is bound but leaves no
    // trace in the output.
    const auto bytes = gpu_test::ReadBack(handle.mQueue.get(), mem, 4 * sizeof(int32_t));
    int32_t out[4];
    memcpy(out, bytes.data(), sizeof(out));
    float f = 0;
    // The kernel stored the float's bit pattern with as_int, so the bits are copied back and not
    // converted.
    memcpy(&f, &out[2], sizeof(f));
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(static_cast<uint32_t>(out[1]), 0xFFFFFFF0u);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(out[3], -1234);

    // The value bytes still hold -7; only the kind changes. The parameter needs four bytes, so the
    // driver refuses index 1 after index 0 has been accepted.
    args[1].kind = 9;  // two bytes for an int parameter
    LogCapture log;
    EXPECT_EQ(handle.Call("args", wg, args, 6), RC_Error);
    EXPECT_TRUE(log.Contains("clSetKernelArg[1] error = CL_INVALID_ARG_SIZE"));
    // Finish cleared the event of the good launch, so an entry here could only come from the
    // refused one.
    EXPECT_TRUE(handle.mEvents.empty());
}

TEST_F(Launch, PerfHintOnlyOnQualcomm) {
    LogCapture log;
    VimoraClLayerResetCounts();
    // On ARM the hint is a logged no-op that still reports success, so callers need not check the
    // vendor first.
    if (gpu_test::IsArm()) {
        EXPECT_EQ(handle.SetPerfHint(OpenCLHandle::PERF_HIGH), 0);
        EXPECT_TRUE(log.Contains("no implement"));
        EXPECT_FALSE(handle.mLibHandle.Loaded());
        EXPECT_EQ(VimoraClLayerCallCount("clSetPerfHintQCOM"), 0u);
        return;
    }
    // Each hint reaches the driver as its Qualcomm value.
    const struct {
        OpenCLHandle::PerfHint hint;
        const char* driverCall;
    } hints[] = {
        {OpenCLHandle::PERF_HIGH, "clSetPerfHintQCOM:0x40C3"},
        {OpenCLHandle::PERF_NORMAL, "clSetPerfHintQCOM:0x40C4"},
        {OpenCLHandle::PERF_LOW, "clSetPerfHintQCOM:0x40C5"},
    };
    for (const auto& h : hints) {
        // Cleared for each hint. A count of 1 for the bare name together with 1 for the name with
        // its value means one driver call, carrying exactly that value.
        VimoraClLayerResetCounts();
        EXPECT_EQ(handle.SetPerfHint(h.hint), 0) << h.hint;
        EXPECT_EQ(VimoraClLayerCallCount("clSetPerfHintQCOM"), 1u) << h.hint;
        EXPECT_EQ(VimoraClLayerCallCount(h.driverCall), 1u) << h.hint;
    }
    EXPECT_TRUE(handle.mLibHandle.Loaded());
    EXPECT_NE(handle.mSetPerfHintQCOM, nullptr);
    EXPECT_FALSE(log.Contains("no implement"));

    // 7 is none of the three hints above, and it is refused as an argument error, not passed off
    // as a driver failure.
    EXPECT_EQ(handle.SetPerfHint(static_cast<OpenCLHandle::PerfHint>(7)), RC_InvalidArgument);
    // Without a context the driver refuses the hint.
    handle.Deinit();
    EXPECT_EQ(handle.SetPerfHint(OpenCLHandle::PERF_LOW), RC_Error);
    EXPECT_TRUE(log.Contains("clSetPerfHint failed, status = CL_INVALID_CONTEXT"));
}

}  // namespace

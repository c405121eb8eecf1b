// GPU bring-up and teardown: program file choice, warm-up, failures, leaks.
#include <gtest/gtest.h>

#include "camalloc.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/gpu_bringup.h"
#include "support/gpu_test_support.h"
#include "support/test_support.h"

namespace {

using vimora::OpenCLHandle;
using vimora_test::LogCapture;

// Each test drives a fresh handle through InitGPU, WakeUpGpu or DeinitGPU and then judges it by
// the return code, the captured log lines and the OpenCL layer's call counts. TearDown ends each
// test with the same leak check, so a test may leave the handle up, half made or down.
class BringUp : public ::testing::Test {
protected:
    // This also runs after a failed ASSERT in the test body. DeinitGPU has to come before the
    // counts, because the handle is a member and its destructor runs only after TearDown.
    void TearDown() override {
        vimora::DeinitGPU(&handle);
        EXPECT_EQ(VimoraClLayerLiveObjects(), 0u);
        EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);
        EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u);
    }

    // InitGPU reports through its last parameter, so ret starts at 12345, which no test expects; a
    // path that forgot to set it could not pass as success.
    TRetCode Run(const std::string& dir) {
        TRetCode ret = 12345;
        vimora::InitGPU(&handle, camalloc::Allocator(), dir, &pitch, ret);
        return ret;
    }

    OpenCLHandle handle;
    // A value that no test expects. Tests put it back to -1 before a run to prove that this run
    // wrote the 64.
    int pitch = -1;
};

TEST_F(BringUp, BuildsTheBinaryOrWithTheSwitchTheSource) {
    const std::string dir = vimora_test::DataDir();
    // Both rounds use the same handle, so the second also shows that a handle can be brought up
    // again after DeinitGPU.
    for (bool fromSource : {false, true}) {
        SCOPED_TRACE(fromSource ? "source" : "binary");
        std::unique_ptr<gpu_test::ScopedSwitch> sw;
        if (fromSource) {
            sw = std::make_unique<gpu_test::ScopedSwitch>("vendor.opencl_build_from_source");
        }
        const std::string path = dir + "/VimoraClKernel" + (fromSource ? ".cl" : ".bin");
        LogCapture log;
        // Without the reset the source round would still see the binary round's
        // clCreateProgramWithBinary call and fail the check for 0.
        VimoraClLayerResetCounts();
        pitch = -1;
        ASSERT_EQ(Run(dir), 0);
        EXPECT_TRUE(log.Contains("clPath = " + path));
        EXPECT_EQ(handle.mClFile, path);
        EXPECT_EQ(VimoraClLayerCallCount(fromSource ? "clCreateProgramWithSource" : "clCreateProgramWithBinary"), 1u);
        EXPECT_EQ(VimoraClLayerCallCount(fromSource ? "clCreateProgramWithBinary" : "clCreateProgramWithSource"), 0u);
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 1u);  // the warm-up
        EXPECT_EQ(pitch, 64);
        EXPECT_TRUE(log.Contains("GPU init test, testClMem.get="));
        EXPECT_TRUE(handle.mEvents.empty());
        vimora::DeinitGPU(&handle);
        EXPECT_FALSE(handle.mInited);
    }
}

TEST_F(BringUp, SecondRunOnlyQueriesThePitchAndWarmsUp) {
    const std::string dir = vimora_test::DataDir();
    ASSERT_EQ(Run(dir), 0);
    // The first run's calls are dropped here, so the counts below belong to the second run alone.
    VimoraClLayerResetCounts();
    pitch = -1;
    ASSERT_EQ(Run(dir), 0);
    EXPECT_EQ(pitch, 64);
    EXPECT_EQ(VimoraClLayerCallCount("clGetDeviceIDs"), 0u);
    EXPECT_EQ(VimoraClLayerCallCount("clCreateContext"), 0u);
    EXPECT_EQ(VimoraClLayerCallCount("clCreateProgramWithBinary"), 0u);
    EXPECT_EQ(VimoraClLayerCallCount("clGetDeviceInfo"), 1u);
    char pitchQuery[48];
    // The layer also counts device queries under a key with the parameter in upper-case hex. The
    // key needs at most 15 + 3 + 8 characters and the terminator, 27 bytes, so 48 is enough. With
    // one query in total and one under this key, the pitch is the only thing asked.
    snprintf(pitchQuery, sizeof(pitchQuery), "clGetDeviceInfo:0x%X", CL_DEVICE_IMAGE_PITCH_ALIGNMENT);
    EXPECT_EQ(VimoraClLayerCallCount(pitchQuery), 1u);
    EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 1u);
}

TEST_F(BringUp, MissingProgramFileLeavesTheHandleDown) {
    gpu_test::ScratchDir empty;
    LogCapture log;
    // The directory is empty and the source switch is off, so the binary is looked for.
    // BuildCLFile turns the failed open into RC_InvalidArgument.
    EXPECT_EQ(Run(empty.Path()), RC_InvalidArgument);
    const int open = log.IndexOf("failed to open file = " + empty.Path() + "/VimoraClKernel.bin");
    const int build = log.IndexOf("failed to build opencl kernel from binary");
    const int init = log.IndexOf("clHandle init failed! ret = RC_InvalidArgument");
    // A line that was not logged has a negative index. This check has to stop the test first,
    // since the later comparisons would hold against -1 for whatever line was found.
    ASSERT_GE(open, 0);
    EXPECT_GT(build, open);
    EXPECT_GT(init, build);
    EXPECT_FALSE(handle.mInited);
    EXPECT_FALSE(handle.mContext);
    // A failed binary build does not fall back to the source.
    EXPECT_FALSE(log.Contains("VimoraClKernel.cl"));
}

// A refused device stops the bring-up before the program; the partly made
// objects stay in the handle until its next Init, Deinit or destruction.
TEST_F(BringUp, RefusedVendorStopsBeforeTheProgram) {
    // The vendor is read during Init, so the override must be in place before Run.
    gpu_test::ScopedLayerVendor vendor("Mali");
    LogCapture log;
    VimoraClLayerResetCounts();
    EXPECT_EQ(Run(vimora_test::DataDir()), RC_NoImplementation);
    EXPECT_TRUE(log.Contains("not support vendorName = Mali"));
    EXPECT_TRUE(log.Contains("clHandle init failed! ret = RC_NoImplementation"));
    EXPECT_FALSE(log.Contains("clPath = "));
    EXPECT_EQ(VimoraClLayerCallCount("clCreateProgramWithBinary"), 0u);
    EXPECT_FALSE(handle.mInited);
    EXPECT_TRUE(handle.mDevice);  // not de-initialised here
    // The limits are read before the vendor is judged. After a refusal mInited is false while
    // members are set, so mInited alone does not tell that the handle is empty.
    EXPECT_NE(handle.mMaxWorkItemSizes, nullptr);
}

TEST_F(BringUp, ProgramWithoutInitKernelFailsTheWarmUp) {
    gpu_test::ScratchDir dir;
    // This source compiles, so the build succeeds and the failure comes from the warm-up, which
    // asks for initKernel by name.
    dir.Write("VimoraClKernel.cl", "__kernel void otherKernel(__global uchar* b) { b[get_global_id(0)] = 1; }\n");
    gpu_test::ScopedSwitch fromSource("vendor.opencl_build_from_source");
    LogCapture log;
    EXPECT_EQ(Run(dir.Path()), RC_Error);
    const int kernel = log.IndexOf("clCreateKernel initKernel, error = CL_INVALID_KERNEL_NAME");
    const int call = log.IndexOf("open call failed!");
    const int wake = log.IndexOf("clHandle WakeUpGpu! ret = RC_Error");
    ASSERT_GE(kernel, 0);
    EXPECT_GT(call, kernel);
    EXPECT_GT(wake, call);
    EXPECT_FALSE(handle.mInited);
    // The program was built before the warm-up failed, so an empty map shows that this failure
    // de-initialises the handle, unlike a refused vendor.
    EXPECT_TRUE(handle.mPrograms.empty());
}

TEST_F(BringUp, MissingArgumentsMakeNoOpenCLCall) {
    // Timing is on so that the missing [ALGOTIME] line at the end means something: the argument
    // check returns before a timed section can report.
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    LogCapture log;
    VimoraClLayerResetCounts();
    TRetCode ret = 0;
    vimora::InitGPU(nullptr, camalloc::Allocator(), vimora_test::DataDir(), &pitch, ret);
    EXPECT_EQ(ret, RC_NullPointer);
    // Set back to 0 before each call, or the RC_NullPointer of the call before would satisfy the
    // next check.
    ret = 0;
    vimora::InitGPU(&handle, nullptr, vimora_test::DataDir(), &pitch, ret);
    EXPECT_EQ(ret, RC_NullPointer);
    ret = 0;
    vimora::InitGPU(&handle, camalloc::Allocator(), "", &pitch, ret);
    EXPECT_EQ(ret, RC_NullPointer);
    EXPECT_EQ(VimoraClLayerTotalCalls(), 0u);
    const auto lines = log.Find("mInitParam init fail! clHandle=");
    ASSERT_EQ(lines.size(), 3u);
    // The lines come in call order. "(nil)" is how glibc prints a null pointer with %p, while
    // other pointers start with 0x.
    EXPECT_NE(lines[0].text.find("clHandle=(nil), allocator=0x"), std::string::npos);
    EXPECT_NE(lines[1].text.find("allocator=(nil), clBinPath.empty=0"), std::string::npos);
    EXPECT_NE(lines[2].text.find("clBinPath.empty=1"), std::string::npos);
    EXPECT_FALSE(log.Contains("[ALGOTIME]"));
}

// With the timing switch a successful bring-up closes both timed sections and
// a failed one neither; the profiling switch reaches the queue.
TEST_F(BringUp, SwitchesReachTheBringUp) {
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    gpu_test::ScopedSwitch profiling("vendor.enable_gpu_profiling");
    {
        LogCapture log;
        ASSERT_EQ(Run(vimora_test::DataDir()), 0);
        EXPECT_TRUE(handle.mProfiling);
        EXPECT_EQ(log.Find("kernel initKernel, submit time = ").size(), 1u);
        const auto timed = log.Find("[ALGOTIME]");
        ASSERT_EQ(timed.size(), 2u);
        // The warm-up runs inside the bring-up, so its section closes and logs first.
        EXPECT_NE(timed[0].text.find(" WakeUpGpu cost: "), std::string::npos);
        EXPECT_NE(timed[1].text.find(" GpuInit cost: "), std::string::npos);
    }
    // The handle is up from the block above. It is taken down so that the next run is a full
    // bring-up that fails at the program file.
    vimora::DeinitGPU(&handle);
    gpu_test::ScratchDir empty;
    LogCapture log;
    EXPECT_EQ(Run(empty.Path()), RC_InvalidArgument);
    EXPECT_FALSE(log.Contains("[ALGOTIME]"));
}

TEST_F(BringUp, WarmUpFailuresAreReported) {
    // Init and build are done by hand so that WakeUpGpu can be called alone, with its own
    // allocator or handle.
    ASSERT_EQ(handle.Init(false), 0);
    ASSERT_EQ(handle.BuildCLFile(gpu_test::KernelBinaryPath()), 0);
    {
        LogCapture log;
        // 1 makes the next allocation fail, which is the warm-up's test buffer; the 0 below
        // switches the failure off for the blocks that follow.
        camalloc::FailNthAllocation(1);
        EXPECT_EQ(vimora::WakeUpGpu(&handle, camalloc::Allocator()), RC_Error);
        camalloc::FailNthAllocation(0);
        EXPECT_TRUE(log.Contains("testUptr Malloc failed!"));
    }
    {
        // An allocator whose buffers have no descriptor.
        static zla_algo_mem_allocator_t noIbuf;
        // Only get_ibuf is replaced in the copy. Buffers still come from the pool, so the
        // liveBuffers check below notices one that the failed warm-up did not give back.
        noIbuf = *camalloc::Allocator();
        noIbuf.get_ibuf = [](const void*) -> zla_ibuf* { return nullptr; };
        LogCapture log;
        EXPECT_EQ(vimora::WakeUpGpu(&handle, &noIbuf), RC_Error);
        EXPECT_TRUE(log.Contains("testUptr Malloc failed!"));
    }
    {
        // The handle lost its context: the import fails.
        OpenCLHandle down;
        ASSERT_EQ(down.Init(false), 0);
        // Only the context is dropped and the handle still counts as initialised, so the warm-up
        // gets past its allocation and fails at the import.
        down.mContext.reset();
        LogCapture log;
        EXPECT_EQ(vimora::WakeUpGpu(&down, camalloc::Allocator()), RC_Error);
        EXPECT_TRUE(log.Contains("testClMem get failed!"));
        down.Deinit();
    }
    EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u);

    // Exhausted allocator during InitGPU: the handle is de-initialised.
    camalloc::FailAllAllocations(true);
    LogCapture log;
    const TRetCode ret = Run(vimora_test::DataDir());
    // Switched off before the checks, so that the allocator works again whatever they find.
    camalloc::FailAllAllocations(false);
    EXPECT_EQ(ret, RC_Error);
    EXPECT_TRUE(log.Contains("clHandle WakeUpGpu! ret = RC_Error"));
    EXPECT_FALSE(handle.mInited);
}

// Many bring-ups and teardowns, successful and failed, leave no OpenCL
// object, mapping or pooled buffer behind.
TEST_F(BringUp, RepeatedCyclesLeaveNothingBehind) {
    gpu_test::ScratchDir empty;
    for (int i = 0; i < 25; ++i) {
        OpenCLHandle cycle;
        TRetCode ret = 1;
        vimora::InitGPU(&cycle, camalloc::Allocator(), vimora_test::DataDir(), &pitch, ret);
        ASSERT_EQ(ret, 0) << i;
        // True for rounds 4, 9, 14, 19 and 24. They add a repeated bring-up and a failed one, and
        // as both odd and even rounds are among them, both ways of release follow a failure.
        if (i % 5 == 4) {
            vimora::InitGPU(&cycle, camalloc::Allocator(), vimora_test::DataDir(), &pitch, ret);  // built already
            ASSERT_EQ(ret, 0);
            // Without this the handle would still be up, and the empty directory would not be met
            // by a fresh bring-up.
            cycle.Deinit();
            vimora::InitGPU(&cycle, camalloc::Allocator(), empty.Path(), &pitch, ret);
            ASSERT_EQ(ret, RC_InvalidArgument);
        }
        if (i % 2 == 0) {
            vimora::DeinitGPU(&cycle);
            // The count covers the whole process, so an even round also catches what the odd round
            // before it left to its destructor.
            ASSERT_EQ(VimoraClLayerLiveObjects(), 0u) << i;
        }
        // Odd rounds leave the release to the destructor and the cache.
    }
    vimora::DeinitGPU(&handle);
    EXPECT_EQ(VimoraClLayerLiveObjects(), 0u);
    EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);
    EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u);
}

}  // namespace

// Costs of the GPU runtime's steps: bring-up and teardown with the kernel
// binary, the bring-up's steps one by one (also the first of the process,
// which pays the driver's own start), one launch with its wait, and a
// buffer's memory object from the import cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "camalloc.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/gpu_bringup.h"
#include "vimora_build_paths.h"

namespace {

using vimora::OpenCLHandle;

void BM_InitDeinitGPU(benchmark::State& state) {
    int pitch = 0;
    for (auto _ : state) {
        OpenCLHandle handle;
        // Starts as a failure, so only an InitGPU that sets it to 0 counts as success.
        TRetCode ret = 1;
        vimora::InitGPU(&handle, camalloc::Allocator(), VIMORA_DATA_DIR, &pitch, ret);
        if (ret != 0) {
            state.SkipWithError("InitGPU failed (is OPENCL_LAYERS set?)");
            break;
        }
        vimora::DeinitGPU(&handle);
    }
}
BENCHMARK(BM_InitDeinitGPU)->Unit(benchmark::kMillisecond);

// Milliseconds of each bring-up step on a fresh handle: device and context,
// program from the binary, the warm-up (kernel creation, import, launch,
// wait), and the teardown.
struct BringUpSteps {
    // A step that was not reached keeps -1, which cannot be mistaken for a measured time.
    double deviceMs = -1, programMs = -1, wakeUpMs = -1, deinitMs = -1;
};

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Runs the steps in the order they depend on each other and restarts the clock after storing each
// time, so no step includes another. A failure returns at once, leaving that step's field and the
// later ones as they were.
bool TimeBringUp(BringUpSteps& s) {
    OpenCLHandle handle;
    auto t = std::chrono::steady_clock::now();
    if (handle.Init(false) != 0) {
        return false;
    }
    s.deviceMs = MsSince(t);
    t = std::chrono::steady_clock::now();
    if (handle.BuildCLFile(std::string(VIMORA_DATA_DIR) + "/VimoraClKernel.bin") != 0) {
        return false;
    }
    s.programMs = MsSince(t);
    t = std::chrono::steady_clock::now();
    if (vimora::WakeUpGpu(&handle, camalloc::Allocator()) != 0) {
        return false;
    }
    s.wakeUpMs = MsSince(t);
    t = std::chrono::steady_clock::now();
    vimora::DeinitGPU(&handle);
    s.deinitMs = MsSince(t);
    return true;
}

// Carries the result from main, which fills it before the benchmarks start, to BM_BringUpSteps. If
// that first bring-up fails, the fields from the failed step on stay -1 and appear so in the
// counters.
BringUpSteps& FirstBringUp() {
    static BringUpSteps first;
    return first;
}

void BM_BringUpSteps(benchmark::State& state) {
    BringUpSteps sum;
    // The default of -1 would pull each sum down, so the totals start from 0.
    sum.deviceMs = sum.programMs = sum.wakeUpMs = sum.deinitMs = 0;
    for (auto _ : state) {
        BringUpSteps s;
        if (!TimeBringUp(s)) {
            state.SkipWithError("bring-up failed (is OPENCL_LAYERS set?)");
            return;
        }
        sum.deviceMs += s.deviceMs;
        sum.programMs += s.programMs;
        sum.wakeUpMs += s.wakeUpMs;
        sum.deinitMs += s.deinitMs;
    }
    // The counters are means over the iterations: 10 bring-ups that sum to 250 ms for the device
    // give device_ms = 25.
    const double n = static_cast<double>(state.iterations());
    state.counters["device_ms"] = sum.deviceMs / n;
    state.counters["program_ms"] = sum.programMs / n;
    state.counters["wakeup_ms"] = sum.wakeUpMs / n;
    state.counters["deinit_ms"] = sum.deinitMs / n;
    // The process's first bring-up, timed before any benchmark ran.
    const BringUpSteps& f = FirstBringUp();
    state.counters["first_device_ms"] = f.deviceMs;
    state.counters["first_program_ms"] = f.programMs;
    state.counters["first_wakeup_ms"] = f.wakeUpMs;
}
// A fixed count keeps the library from choosing its own number of these slow iterations.
BENCHMARK(BM_BringUpSteps)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CallAndFinish(benchmark::State& state) {
    OpenCLHandle handle;
    int pitch = 0;
    TRetCode ret = 1;
    vimora::InitGPU(&handle, camalloc::Allocator(), VIMORA_DATA_DIR, &pitch, ret);
    cl_int status = CL_SUCCESS;
    // The buffer is tried only after a successful bring-up, so one null test covers both failures.
    cl_mem mem = ret == 0 ? clCreateBuffer(handle.mContext.get(), CL_MEM_READ_WRITE, 1000, nullptr, &status) : nullptr;
    if (mem == nullptr) {
        state.SkipWithError("no GPU (is OPENCL_LAYERS set?)");
        return;
    }
    OpenCLHandle::WorkGroup wg;
    wg.SetWithDefaultLocal(handle, 100);
    // The work size and arguments are prepared once outside the loop, so their cost stays out of
    // the measured time.
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    for (auto _ : state) {
        handle.Call("initKernel", wg, args, 1);
        // Waits for the launch to complete; without it the loop would time little more than
        // queueing and work would pile up.
        handle.Finish();
    }
    // Released while the context it was created in is still up, before the teardown.
    clReleaseMemObject(mem);
    vimora::DeinitGPU(&handle);
}
BENCHMARK(BM_CallAndFinish)->Unit(benchmark::kMicrosecond);

void BM_CachedSubBuffer(benchmark::State& state) {
    OpenCLHandle handle;
    if (handle.Init(false) != 0) {
        state.SkipWithError("no GPU (is OPENCL_LAYERS set?)");
        return;
    }
    camalloc::AllocationId id = camalloc::CreateAllocation(1 << 20);
    void* buf = camalloc::AddBuffer(id, 0x1000, 0x10000);
    const zla_ibuf* ibuf = camalloc::Allocator()->get_ibuf(buf);
    auto& manager = vimora::OpenCLClMemManager::GetInstance();
    for (auto _ : state) {
        // The pointer goes out of scope in every pass, so the time covers giving the reference
        // back as well as the lookup.
        vimora::ClMemSharedPtr mem =
            manager.GetSharedPtrClMem(ibuf, camalloc::Allocator(), handle.mContext.get(), handle.mCreateClMem);
        // Keeps the compiler from treating the result as unused.
        benchmark::DoNotOptimize(mem.get());
    }
    vimora::DeinitGPU(&handle);
    camalloc::ReleaseAllocation(id);
}
BENCHMARK(BM_CachedSubBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Done ahead of Initialize, so it runs even when a filter on the command line leaves
    // BM_BringUpSteps out.
    TimeBringUp(FirstBringUp());  // before anything else touches the driver
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

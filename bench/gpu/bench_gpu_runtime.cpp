// Costs of the GPU runtime's steps: bring-up and teardown with the kernel
// binary, one launch with its wait, and a buffer's memory object from the
// import cache.
#include <benchmark/benchmark.h>

#include "camalloc.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/gpu_bringup.h"
#include "vimora_build_paths.h"

namespace {

using vimora::OpenCLHandle;

// The handle is new in each pass, so one iteration covers a whole bring-up and teardown.
void BM_InitDeinitGPU(benchmark::State& state) {
    int pitch = 0;
    for (auto _ : state) {
        OpenCLHandle handle;
        // Starts as non-zero, so a result that was never written would count as a failure.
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

void BM_CallAndFinish(benchmark::State& state) {
    OpenCLHandle handle;
    int pitch = 0;
    TRetCode ret = 1;
    vimora::InitGPU(&handle, camalloc::Allocator(), VIMORA_DATA_DIR, &pitch, ret);
    cl_int status = CL_SUCCESS;
    // The buffer is created only after a successful bring-up, so a null mem stands for either
    // failure in the check below.
    cl_mem mem = ret == 0 ? clCreateBuffer(handle.mContext.get(), CL_MEM_READ_WRITE, 1000, nullptr, &status) : nullptr;
    if (mem == nullptr) {
        state.SkipWithError("no GPU (is OPENCL_LAYERS set?)");
        return;
    }
    OpenCLHandle::WorkGroup wg;
    wg.SetWithDefaultLocal(handle, 100);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    for (auto _ : state) {
        handle.Call("initKernel", wg, args, 1);
        // Waiting inside the loop makes an iteration last until the kernel has finished, not just
        // until the launch is queued.
        handle.Finish();
    }
    // The memory object is released while the context it was created in is still up.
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
    // The ibuf, context and manager are obtained beforehand, so the loop times only the lookup and
    // the release of the returned shared pointer.
    for (auto _ : state) {
        vimora::ClMemSharedPtr mem =
            manager.GetSharedPtrClMem(ibuf, camalloc::Allocator(), handle.mContext.get(), handle.mCreateClMem);
        benchmark::DoNotOptimize(mem.get());
    }
    // The allocation is released last, so the buffer's memory still exists while the GPU side
    // shuts down.
    vimora::DeinitGPU(&handle);
    camalloc::ReleaseAllocation(id);
}
BENCHMARK(BM_CachedSubBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Takes a handle from nothing to a proven launch path: initialise, build the kernel program, read
 * the pitch alignment, then run one small kernel. The trial follows the route of real work, from a
 * pool buffer through its zla_ibuf and an imported cl_mem to a launch and a wait. Each step needs
 * the one before it, and a failure after initialisation tears the handle down again. Teardown
 * releases the handle before the shared memory cache is emptied.
 */
#include "gpu/gpu_bringup.h"

#include <cstdint>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "shared/ret_code.h"
#include "log/log.h"
#include "log/switches.h"
#include "log/timed_section.h"
#include "gpu/cl_error_name.h"
#include "gpu/cl_mem_manager.h"

namespace vimora {

namespace {

constexpr size_t kWakeUpBytes = 1000;
constexpr int kWakeUpItems = 100;

}  // namespace

// The extension also picks the build route, since BuildCLFile builds ".cl" from source and ".bin"
// from binary.
std::string KernelProgramFileName() {
    return std::string("VimoraClKernel") + (Switches().openclBuildFromSource ? ".cl" : ".bin");
}

// The outcome is reported through ret alone, which is set on each path, including the early
// returns.
void InitGPU(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, std::string clBinPath,
             int* imgPitchAlign, TRetCode& ret) {
    VIMORA_TIMED_BEGIN(section, "GpuInit");
    if (clHandle == nullptr || allocator == nullptr || clBinPath.empty()) {
        VLOGE("mInitParam init fail! clHandle=%p, allocator=%p, clBinPath.empty=%d", static_cast<void*>(clHandle),
              static_cast<const void*>(allocator), clBinPath.empty() ? 1 : 0);
        ret = RC_NullPointer;
        return;
    }
    // A failure here returns without Deinit; a context left behind is released by the next Init
    // that gets that far, or by the handle's destructor.
    ret = clHandle->Init(Switches().gpuProfilingEnable);
    if (ret != 0) {
        VLOGE("clHandle init failed! ret = %s", RetCodeName(ret));
        return;
    }
    const std::string path = clBinPath + "/" + KernelProgramFileName();
    VLOGI("clPath = %s", path.c_str());
    ret = clHandle->BuildCLFile(path);
    if (ret != 0) {
        VLOGE("clHandle init failed! ret = %s", RetCodeName(ret));
        clHandle->Deinit();
        return;
    }
    // The device reports a 4-byte cl_uint, counted in pixels, which is written straight into the
    // caller's int.
    cl_int status = clGetDeviceInfo(clHandle->mDevice.get(), CL_DEVICE_IMAGE_PITCH_ALIGNMENT, sizeof(uint32_t),
                                    imgPitchAlign, nullptr);
    if (status != CL_SUCCESS) {
        VLOGE("clGetDeviceInfo: %s", GetClErrorName(status));
        clHandle->Deinit();
        ret = RC_Error;
        return;
    }
    ret = WakeUpGpu(clHandle, allocator);
    if (ret != 0) {
        VLOGE("clHandle WakeUpGpu! ret = %s", RetCodeName(ret));
        clHandle->Deinit();
        return;
    }
    VIMORA_TIMED_END(section);
    ret = 0;
}

// Needs a handle whose Init and BuildCLFile have succeeded, because it uses the context, the
// vendor's import function and the built program.
TRetCode WakeUpGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator) {
    VIMORA_TIMED_BEGIN(section, "WakeUpGpu");
    // Declared before testClMem so that, locals being destroyed in reverse, the reference to the
    // cl_mem is given up before the buffer beneath it.
    PoolBufferOwner<uint8_t> testUptr =
        MakeMemPoolUniquePtr<uint8_t>(kWakeUpBytes, allocator, "WakeUpGpu", MallocParam());
    if (!testUptr) {
        VLOGE("testUptr Malloc failed!");
        return RC_Error;
    }
    const zla_ibuf* ibuf = allocator->get_ibuf(testUptr.get());
    if (ibuf == nullptr) {
        VLOGE("testUptr Malloc failed!");
        return RC_Error;
    }
    ClMemSharedPtr testClMem = OpenCLClMemManager::GetInstance().GetSharedPtrClMem(
        ibuf, allocator, clHandle->mContext.get(), clHandle->mCreateClMem);
    if (!testClMem) {
        VLOGE("testClMem get failed!");
        return RC_Error;
    }
    VLOGD("GPU init test, testClMem.get=%p", static_cast<void*>(testClMem.get()));

    OpenCLHandle::WorkGroup workGroup;
    // The local size is the largest divisor of 100 within the device's first work-item limit; a
    // limit of 64 gives 50.
    if (workGroup.SetWithDefaultLocal(*clHandle, kWakeUpItems) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(testClMem.get())};
    if (clHandle->Call("initKernel", workGroup, args, 1) != 0) {
        VLOGE("open call failed!");
        return RC_Error;
    }
    // Call merely flushes, so without this wait the buffer could return to the pool while the
    // kernel still uses it, and a failure of the wait would go unnoticed.
    if (clHandle->Finish() != 0) {
        VLOGE("clFinish failed!");
        return RC_Error;
    }
    VIMORA_TIMED_END(section);
    return 0;
}

// clHandle must not be null. Deinit already drops the imports of this handle's context; ClearCache
// then takes what other contexts have cached.
TRetCode DeinitGPU(OpenCLHandle* clHandle) {
    clHandle->Deinit();
    OpenCLClMemManager::GetInstance().ClearCache();
    return 0;
}

}  // namespace vimora

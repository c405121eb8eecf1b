// Bringing the GPU up for one core object and tearing it down.
#pragma once

#include <string>

#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// The kernel program's file name in the data directory: "VimoraClKernel.bin",
// or "VimoraClKernel.cl" with the build-from-source switch.
std::string KernelProgramFileName();

// Initialises the handle, builds clBinPath + "/VimoraClKernel" + ".bin" (or
// ".cl" with the build-from-source switch), reads the image pitch alignment
// into imgPitchAlign and proves the path with one warm-up launch. ret is 0 on
// success; after a failed build or warm-up the handle is de-initialised.
void InitGPU(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, std::string clBinPath,
             int* imgPitchAlign, TRetCode& ret);

// One launch of "initKernel" over a pooled buffer of the caller's allocator.
TRetCode WakeUpGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator);

// De-initialises the handle and empties the process-wide memory cache.
TRetCode DeinitGPU(OpenCLHandle* clHandle);

}  // namespace vimora

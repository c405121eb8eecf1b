// NV12/NV21 to packed RGB bytes and RGB fractions of 255 on the GPU, in one
// launch of the kernel "Nv21ToRgbGpu" (kernels/resample.cl), with the integer
// formulas of NV12ToRGBRemoveStride / NV21ToRGBRemoveStride.
#pragma once

#include <cstdint>

#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// iYuv: luma rows of wStride bytes, the chroma plane from byte
// wStride * height; oRgb width * height * 3 bytes; oRgbNorm as many floats.
// One work item per 2 x 2 block: an odd last row or column is not written.
// Height before width. Results: 0; RC_NullPointer for a null argument or a
// buffer the allocator does not know; RC_InvalidArgument for a size below
// 1, a stride below the width or a buffer smaller than its image (nothing
// launched); RC_Error when a memory object, the work group, the launch or
// the wait fails.
TRetCode Yuv2RgbGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iYuv,
                    uint8_t* oRgb, float* oRgbNorm, ImageRawType rawType, int height, int width, int wStride);

}  // namespace vimora

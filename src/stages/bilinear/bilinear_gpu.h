// Bilinear resize of two single-channel byte images of one size to one new
// size, in one launch of the kernel "BilinearChlUint8Gpu" (kernels/resample.cl),
// with the geometry and truncation of BilinearChlUint8 (bilinear_cpu.h).
#pragma once

#include <cstdint>

#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// The kernel form a call runs: kVector (16 columns of 8 rows per work item,
// the default) or kScalar (one pixel per work item), the reference the
// vector form is checked and measured against. Both give the same bytes.
enum class ResizeForm { kVector, kScalar };

// dst1 receives src1 resized, dst2 receives src2 resized. Rows are packed:
// the strides are accepted and not used. All four buffers must be known to
// the allocator. Results: 0; RC_NullPointer for a null argument or a buffer
// the allocator does not know; RC_InvalidArgument for a size below 1 or a
// buffer smaller than its image (nothing launched); RC_Error when a memory
// object, the work group, the launch or the wait fails.
TRetCode BilinearChlUint8Gpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, uint8_t* dst1,
                             const uint8_t* src1, uint8_t* dst2, const uint8_t* src2, int dstW, int dstH, int dstStride,
                             int srcW, int srcH, int srcStride, ResizeForm form = ResizeForm::kVector);

}  // namespace vimora

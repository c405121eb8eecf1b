// The foreground and background tables alone applied on the GPU, with the
// results written as float RGB images. No stage calls it.
#pragma once

#include <cstdint>

#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// iRgb: width x height x 3 bytes; the maps, tables and positions as for
// PostProcessGpu. lutedF, lutedB: width x height x 3 floats each (an odd last
// row or column is not written). Of the five ints, i1 and i5 are not used,
// i4 is handed to the kernel unchanged (which does not use it either).
// Returns 0; RC_NullPointer for a null pointer or a buffer the allocator does
// not know (the outputs are not tested for null before their lookup);
// RC_InvalidArgument for sizes without a whole 2 x 2 block or a buffer
// smaller than its image; RC_Error when the sampler or the GPU fails. The
// sampler lives for the call only.
TRetCode AdaintTriLinearGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iRgb,
                            const int32_t* lutCoordMapF, const int32_t* lutCoordMapB, const float* lutMergedF,
                            const float* lutMergedB, const float* lutCoordF, const float* lutCoordB, int i1, int height,
                            int width, int i4, int i5, float* lutedF, float* lutedB);

}  // namespace vimora

// GPU table application and post-processing: the three merged tables applied
// to the RGB photo, mixed by the blurred masks, converted to the photo's YUV
// layout and blended into the caller's photo in place.
#pragma once

#include <cstdint>

#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// The kernel form a call runs: kVector (eight blocks of a row per work
// item, the default) or kScalar (one block per work item), the reference
// the vector form is checked and measured against. Both give the same bytes.
enum class PostProcessForm { kVector, kScalar };

// Every buffer must be known to the allocator. iRgb: width x height x 3
// bytes (the pre-processing's oRgb). lutCoordMap*: 768 interval indices
// (entry 256 c + level; values outside 0..31 are clamped into it). lutMerged*:
// 862488 floats in the cell-corner layout. lutCoord*: 99 positions.
// weightM, weightSkin: width x height blurred masks. iYuv: the NV12/NV21
// photo (height luma rows and height / 2 chroma rows of wStride bytes),
// rewritten in place although passed as const, as the stage's callers
// declare it. blendTable: 256 floats. rawType: NV21 when its low byte is 4,
// otherwise NV12. An odd last row or column is left as it was.
//
// Returns 0; RC_NullPointer for a null pointer (before any lookup, the photo
// untouched) or a buffer the allocator does not know; RC_InvalidArgument for
// sizes without a whole 2 x 2 block, a stride below the width, a strength
// that is not finite or a buffer smaller than its image; RC_Error when the
// GPU fails (a failure at the final wait may leave the photo partly
// rewritten).
TRetCode PostProcessGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iRgb,
                        const int32_t* lutCoordMapF, const int32_t* lutCoordMapB, const int32_t* lutCoordMapSkin,
                        const float* lutMergedF, const float* lutMergedB, const float* lutMergedSkin,
                        const float* lutCoordF, const float* lutCoordB, const float* lutCoordSkin,
                        const uint8_t* weightM, const uint8_t* weightSkin, const uint8_t* iYuv, ImageRawType rawType,
                        float ratioBright, float ratioColor, float ratioBrightB, float ratioColorB,
                        float ratioBrightSkin, float ratioColorSkin, const float* blendTable, int width, int height,
                        int wStride, PostProcessForm form = PostProcessForm::kVector);

}  // namespace vimora

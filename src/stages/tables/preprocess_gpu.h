// GPU pre-processing of one capture: the photo as packed RGB, the 448 x 448
// five-channel 16-bit network input turned to the phone's orientation, and
// the skin and background colour histograms.
#pragma once

#include <cstdint>

#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// The colour conversion's kernel form: kVector (eight blocks of a row per
// work item, the default) or kScalar (one block per work item), the
// reference the vector form is measured against. Both give the same bytes.
enum class PreProcessForm { kVector, kScalar };

// Every buffer must be known to the allocator (its descriptor makes it a GPU
// memory object without a copy). iYuv: NV12/NV21, `height` luma rows and
// height / 2 chroma rows of wStride bytes; rawType: NV21 when its low byte
// is 4, anything else is read as NV12. oRgb: width x height x 3 bytes.
// netImg: netSize x netSize x 5 16-bit values (R, G, B as v * 257, portrait
// and skin mask on the same scale, zero meaning outside), turned by
// phoneAngle in the sense of the CPU rotations (90 is a quarter turn
// clockwise, 270 counter-clockwise). histF, histB: 768 floats. mask and
// skinMask: maskW x maskH bytes each (the skin mask is sampled on the
// portrait mask's grid; skinMaskW and skinMaskH are not used). Note height
// before width.
//
// Returns 0; RC_NullPointer for a null pointer or a buffer the allocator does
// not know; RC_InvalidArgument for sizes without a whole 2 x 2 block, a
// stride below the width, a netSize of 0 or above 4096, a buffer smaller
// than its image, or (after both kernels have written their outputs) a phone
// angle other than 0, 90, 180, 270; RC_Error when the GPU fails.
TRetCode PreProssGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iYuv,
                     uint8_t* oRgb, uint16_t* netImg, ImageRawType rawType, int height, int width, int wStride,
                     unsigned int netSize, int phoneAngle, float* histF, float* histB, const uint8_t* mask, int maskW,
                     int maskH, const uint8_t* skinMask, int skinMaskW, int skinMaskH, FaceInfo firstFaceInfo,
                     PreProcessForm form = PreProcessForm::kVector);

}  // namespace vimora

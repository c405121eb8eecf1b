// The caller's stacked masks split into their portrait and skin halves, and
// each half cropped to the image region into a packed pooled copy.
#pragma once

#include <cstdint>

#include "shared/pool_buffer.h"
#include "vimora/vimora.h"

namespace vimora {

// Halves mask.height and maskCropRect.h of the caller's block and points
// skinMask / skinMaskCropRect at the lower half.
void SplitStackedMasks(AiLutInput* iParam);

// Copies the rectangle (when rect.valid) or the whole plane into a packed
// pooled buffer tagged "Init", and records its size in outW, outH. A
// rectangle beyond the plane or a stride below the width is logged and
// nothing is copied (the copy is then all zero). Only a failed allocation
// fails (RC_Error, with "Error! buffer failed, <ownerName> = %p" under the
// function name "Init").
TRetCode CropImageNew(const MaskPlane& plane, const CropRect& rect, const zla_algo_mem_allocator_t* allocator,
                      const char* ownerName, PoolBufferOwner<uint8_t>& out, int32_t& outW, int32_t& outH);

}  // namespace vimora

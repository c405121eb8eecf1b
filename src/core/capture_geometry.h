// Checks that the caller's block describes buffers that hold what the
// pipeline will read and write: the image and its stride against the buffer
// behind yuvImg, the stacked masks against theirs, and the crop rectangle.
// A block that fails is refused before anything is allocated, so no stage
// ever reads or writes outside the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vimora/vimora.h"

namespace vimora {

// Bytes of the NV12/NV21 image: height rows of wStride luma bytes and the
// chroma rows below them (wStride x height x 3 / 2), or 0 for sizes that
// give no image.
uint64_t ImageBytes(int32_t wStride, int32_t height);

// The image of the block: stride not below the width, and, when yuvImg is
// given, a buffer of the allocator at least ImageBytes long. RC_OK or RC_Error.
TRetCode CheckImageGeometry(const AiLutInput& in, const zla_algo_mem_allocator_t& allocator);

// The stacked masks (before the split): a mask buffer known to the allocator
// must hold wStride x height bytes; a valid crop rectangle must start inside
// the plane (x, y not negative) and have a positive size. RC_OK or RC_Error.
TRetCode CheckMaskGeometry(const AiLutInput& in, const zla_algo_mem_allocator_t& allocator);

// Rows of `rows` rows of `rowBytes` that a debug dump of data may read: all
// of them unless the allocator knows the buffer and it holds fewer.
int32_t DumpableRows(const void* data, double rowBytes, int32_t rows, const zla_algo_mem_allocator_t& allocator);

}  // namespace vimora

// What the GPU stages do with each caller buffer before a launch: look up its
// descriptor, check that it holds the bytes the kernel will touch, and get
// its memory object from the GPU memory manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/cl_mem_manager.h"
#include "gpu/cl_owner.h"
#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

inline zla_ibuf* StageIbuf(const zla_algo_mem_allocator_t* allocator, const void* buffer) {
    return allocator->get_ibuf(buffer);
}

// Bytes of the buffer a descriptor names.
inline size_t StageIbufSize(zla_ibuf* ibuf) { return static_cast<size_t>(ibuf->get_size(ibuf)); }

// The buffer's memory object in the handle's context (empty on failure).
inline ClMemSharedPtr StageClMem(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator,
                                 const zla_ibuf* ibuf) {
    return OpenCLClMemManager::GetInstance().GetSharedPtrClMem(ibuf, allocator, clHandle->mContext.get(),
                                                               clHandle->mCreateClMem);
}

// w x h x elementBytes, or SIZE_MAX when a size is not positive or the
// product does not fit.
inline size_t StageImageBytes(int w, int h, size_t elementBytes) {
    if (w <= 0 || h <= 0) {
        return SIZE_MAX;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    return pixels > SIZE_MAX / elementBytes ? SIZE_MAX : pixels * elementBytes;
}

}  // namespace vimora

// The caller's buffers of one GPU stage call: their descriptors, a check that
// each holds what the kernels will touch, and their memory objects from the
// GPU memory manager; and the small launch facts the stages share.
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
inline size_t StageIbufSize(const zla_ibuf* ibuf) {
    return static_cast<size_t>(ibuf->get_size(const_cast<zla_ibuf*>(ibuf)));
}

// The buffer's memory object in the handle's context (empty on failure).
inline ClMemSharedPtr StageClMem(const OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator,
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

// Looks up the descriptor of every buffer, in order (all of them, also after
// a miss). True when every one was found.
template <size_t N>
bool LookUpIbufs(const zla_algo_mem_allocator_t* allocator, const void* const (&buffers)[N],
                 const zla_ibuf* (&ibufs)[N]) {
    bool all = true;
    for (size_t i = 0; i < N; ++i) {
        ibufs[i] = StageIbuf(allocator, buffers[i]);
        all = all && ibufs[i] != nullptr;
    }
    return all;
}

// The memory object of every descriptor from the manager's cache, in order.
// True when every one was made.
template <size_t N>
bool GetClMems(const OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator,
               const zla_ibuf* const (&ibufs)[N], ClMemSharedPtr (&mems)[N]) {
    bool all = true;
    for (size_t i = 0; i < N; ++i) {
        mems[i] = StageClMem(clHandle, allocator, ibufs[i]);
        all = all && mems[i] != nullptr;
    }
    return all;
}

// One buffer and the bytes a stage reads or writes in it.
struct BufferNeed {
    const char* name;
    const zla_ibuf* ibuf;
    uint64_t bytes;
};

// True when every descriptor's buffer holds its bytes; otherwise logs the
// first that does not ("buffer too small! ...", from `func`) and gives false.
// A kernel has no bounds of its own: without this a size or stride larger
// than the buffer makes it read or write past the caller's memory.
bool BuffersHold(const char* func, const BufferNeed* needs, size_t count);

template <size_t N>
bool BuffersHold(const char* func, const BufferNeed (&needs)[N]) {
    return BuffersHold(func, needs, N);
}

// Bytes of an NV12/NV21 photo as the stages read it: `height` luma rows and
// height / 2 chroma rows of `wStride` bytes.
inline uint64_t YuvBytes(int wStride, int height) {
    return static_cast<uint64_t>(wStride) * static_cast<uint64_t>(height + height / 2);
}

// The fixed local size of the table kernels, handed to OpenCL whatever the
// global size (a remainder is the driver's matter).
constexpr size_t kLutLocalX = 4;
constexpr size_t kLutLocalY = 256;

// The vector form of the table application: blocks of a row per work item,
// and its local size (1 x kLutVectorLocalY); see kernels/lut_apply.cl.
constexpr int kLutVectorBlocks = 8;
constexpr size_t kLutVectorLocalY = 128;

// The NV21 flag of a layout: 1 when its low byte is NV21 (4), else 0.
inline uint32_t Nv21Flag(ImageRawType rawType) {
    return (static_cast<uint32_t>(rawType) & 0xFFu) == static_cast<uint32_t>(NV21) ? 1u : 0u;
}

}  // namespace vimora

/*
 * Allocates typed working buffers through the caller's allocator and wraps each in an owner that
 * later frees it with the same allocator, tag and parameter record. The template body is kept
 * here, so only the element types instantiated at the end are available to other sources.
 */
#include "shared/pool_buffer.h"

namespace vimora {

template <typename T>
PoolBufferOwner<T> MakeMemPoolUniquePtr(size_t count, const zla_algo_mem_allocator_t* allocator, const char* tag,
                                        malloc_param_v1* param) {
    // A null allocator is reported like a zero count: nothing can be allocated.
    if (count == 0 || allocator == nullptr) {
        VLOG_AS(kLogError, "MakeMemPoolUniquePtr", "size = %zu, param = %p, allocator = %p, tag = %s", count,
                static_cast<void*>(param), static_cast<const void*>(allocator), tag);
        return PoolBufferOwner<T>();
    }
    // A count whose byte size does not fit size_t cannot be allocated.
    if (count > SIZE_MAX / sizeof(T)) {
        // Without this test the product would wrap and a far too small buffer would be returned.
        // This path logs nothing itself; the owner tests false, as after a failed allocation, and
        // its null pointer is never passed to free_buf.
        return PoolBufferOwner<T>(nullptr, allocator, tag, param);
    }
    void* p = allocator->malloc_buf(count * sizeof(T), tag, param);
    return PoolBufferOwner<T>(static_cast<T*>(p), allocator, tag, param);
}

// These definitions answer the extern template declarations in the header; a new element type
// needs a line in both places.
template PoolBufferOwner<uint8_t> MakeMemPoolUniquePtr<uint8_t>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                                malloc_param_v1*);
template PoolBufferOwner<char> MakeMemPoolUniquePtr<char>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                          malloc_param_v1*);
template PoolBufferOwner<uint16_t> MakeMemPoolUniquePtr<uint16_t>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                                  malloc_param_v1*);
template PoolBufferOwner<int32_t> MakeMemPoolUniquePtr<int32_t>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                                malloc_param_v1*);
template PoolBufferOwner<float> MakeMemPoolUniquePtr<float>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                            malloc_param_v1*);

}  // namespace vimora

// Working buffers from the caller's allocator.
//
// MakeMemPoolUniquePtr<T>(count, allocator, tag, param) allocates count
// elements (uncleared) and returns their owner, which gives the buffer back
// through the same allocator with the same tag and parameter record. A zero
// count or a null allocator is logged here and gives an empty owner without
// an allocator call; a null result gives an empty owner, and callers test it
// and log their own message, or use PooledOrLog, which logs the usual one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "shared/records.h"
#include "log/log.h"
#include "vimora/vimora.h"

namespace vimora {

template <typename T>
class PoolBufferOwner {
public:
    PoolBufferOwner() = default;
    PoolBufferOwner(T* ptr, const zla_algo_mem_allocator_t* allocator, const char* tag, malloc_param_v1* param)
        : mPtr(ptr), mAllocator(allocator), mTag(tag), mParam(param) {}
    PoolBufferOwner(const PoolBufferOwner&) = delete;
    PoolBufferOwner& operator=(const PoolBufferOwner&) = delete;
    PoolBufferOwner(PoolBufferOwner&& other) noexcept { Swap(other); }
    // Releases the buffer held before taking the other's.
    PoolBufferOwner& operator=(PoolBufferOwner&& other) noexcept {
        if (this != &other) {
            reset();
            Swap(other);
        }
        return *this;
    }
    ~PoolBufferOwner() { reset(); }

    T* get() const { return mPtr; }
    T& operator[](size_t i) const { return mPtr[i]; }
    explicit operator bool() const { return mPtr != nullptr; }

    // Returns the buffer to the allocator; a null pointer is not released.
    void reset() {
        if (mPtr != nullptr) {
            mAllocator->free_buf(mPtr, mTag, mParam);
            mPtr = nullptr;
        }
    }

private:
    void Swap(PoolBufferOwner& o) noexcept {
        std::swap(mPtr, o.mPtr);
        std::swap(mAllocator, o.mAllocator);
        std::swap(mTag, o.mTag);
        std::swap(mParam, o.mParam);
    }

    T* mPtr = nullptr;
    const zla_algo_mem_allocator_t* mAllocator = nullptr;
    const char* mTag = nullptr;
    malloc_param_v1* mParam = nullptr;
};

template <typename T>
PoolBufferOwner<T> MakeMemPoolUniquePtr(size_t count, const zla_algo_mem_allocator_t* allocator, const char* tag,
                                        malloc_param_v1* param);

extern template PoolBufferOwner<uint8_t> MakeMemPoolUniquePtr<uint8_t>(size_t, const zla_algo_mem_allocator_t*,
                                                                       const char*, malloc_param_v1*);
extern template PoolBufferOwner<char> MakeMemPoolUniquePtr<char>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                                 malloc_param_v1*);
extern template PoolBufferOwner<uint16_t> MakeMemPoolUniquePtr<uint16_t>(size_t, const zla_algo_mem_allocator_t*,
                                                                         const char*, malloc_param_v1*);
extern template PoolBufferOwner<int32_t> MakeMemPoolUniquePtr<int32_t>(size_t, const zla_algo_mem_allocator_t*,
                                                                       const char*, malloc_param_v1*);
extern template PoolBufferOwner<float> MakeMemPoolUniquePtr<float>(size_t, const zla_algo_mem_allocator_t*, const char*,
                                                                   malloc_param_v1*);

// count elements tagged `tag` with the shared parameter record; when the
// allocation fails, logs "Error! buffer failed, <name> = (nil)" under the
// function name `func` and gives the empty owner.
template <typename T>
PoolBufferOwner<T> PooledOrLog(size_t count, const zla_algo_mem_allocator_t* allocator, const char* tag,
                               const char* func, const char* name) {
    PoolBufferOwner<T> owner = MakeMemPoolUniquePtr<T>(count, allocator, tag, MallocParam());
    if (!owner) {
        VLOG_AS(kLogError, func, "Error! buffer failed, %s = %p", name, static_cast<void*>(owner.get()));
    }
    return owner;
}

}  // namespace vimora

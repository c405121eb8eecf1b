// Small helpers the benchmark programs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "camalloc.h"

namespace bench_support {

// The thread count of a run: POCL_MAX_PTHREAD_COUNT when set (PoCL's own
// limit, which the peers get too), otherwise every core.
inline int Threads() {
    const char* v = std::getenv("POCL_MAX_PTHREAD_COUNT");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : static_cast<int>(std::thread::hardware_concurrency());
}

// A caller buffer in shared memory, known to the allocator.
struct Buffer {
    explicit Buffer(size_t n) : bytes(n), data(static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(n))) {}
    ~Buffer() { camalloc::ReleaseCallerBuffer(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(data);
    }
    size_t bytes;
    uint8_t* data;
};

}  // namespace bench_support

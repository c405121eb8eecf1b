// Small helpers the benchmark programs share (caller buffers come from the
// test support: support/caller_buffer.h).
#pragma once

#include <cstdlib>
#include <thread>

namespace bench_support {

// The thread count of a run: POCL_MAX_PTHREAD_COUNT when set (PoCL's own
// limit, which the peers get too), otherwise every core.
inline int Threads() {
    const char* v = std::getenv("POCL_MAX_PTHREAD_COUNT");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace bench_support

/*
 * Checks a stage's buffers against the bytes it needs, stopping at the first shortfall; an empty
 * list passes.
 */
#include "stages/gpu_stage_buffers.h"

#include "log/log.h"

namespace vimora {

bool BuffersHold(const char* func, const BufferNeed* needs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Widened so the comparison with bytes is made in 64 bits.
        const uint64_t size = static_cast<uint64_t>(StageIbufSize(needs[i].ibuf));
        if (size < needs[i].bytes) {
            VLOG_AS(kLogError, func, "buffer too small! %s size = %llu, needed = %llu", needs[i].name,
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(needs[i].bytes));
            return false;
        }
    }
    return true;
}

}  // namespace vimora

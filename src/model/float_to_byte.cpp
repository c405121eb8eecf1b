/*
 * Converts an array of colours to bytes through UnitToByte, after checking its arguments.
 */
#include "model/float_to_byte.h"

#include <cstddef>

#include "log/log.h"

namespace vimora {

int UnitFloatToByte(uint8_t* dst, const float* src, int len) {
    if (dst == nullptr || src == nullptr || len < 0) {
        VLOGE("invalid argument! dst = %p, src = %p, len = %d\n", static_cast<void*>(dst),
              static_cast<const void*>(src), len);
        return -1;
    }
    // The check above matters here: a negative len would become a huge count.
    for (size_t i = 0; i < static_cast<size_t>(len); ++i) {
        dst[i] = UnitToByte(src[i]);
    }
    return 0;
}

}  // namespace vimora

/*
 * Two loops scale bytes to floats, so 0 gives 0, 51 gives 0.2 and 255 gives 1. A zero or negative
 * len writes nothing and is not treated as an error.
 */
#include "model/byte_to_float.h"

#include "log/log.h"

using namespace vimora;

int UsChar2FloatMaxMin(float* dst, const uint8_t* org, int len) {
    if (dst == nullptr || org == nullptr) {
        VLOGE("nullptr! dst = %p, org = %p\n", static_cast<void*>(dst), static_cast<const void*>(org));
        return -1;
    }
    for (int i = 0; i < len; ++i) {
        dst[i] = static_cast<float>(org[i]) / 255.0f;
    }
    return 0;
}

void UsChar2FloatNorm(float* dst, const uint8_t* data, int len) {
    if (dst == nullptr || data == nullptr) {
        VLOGE("nullptr! dst = %p, data = %p\n", static_cast<void*>(dst), static_cast<const void*>(data));
        return;
    }
    for (int i = 0; i < len; ++i) {
        dst[i] = MaskWeight(data[i]);
    }
}

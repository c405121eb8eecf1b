#include "model/blending_table.h"

#include <algorithm>

#include "log/log.h"
#include "model/lut_geometry.h"

namespace vimora {

TRetCode CalcBlendingTable(float* table, int tableSize, int riseLen, int fallLen) {
    if (table == nullptr) {
        VLOGE("nullptr! table = %p\n", static_cast<void*>(table));
        return RC_NullPointer;
    }
    if (tableSize > kBlendTableSize) {
        VLOGE("TABLE_SIZE large than 256!\n");
        return RC_NullPointer;
    }
    // The table always has 256 entries: lengths outside 0..255 must not move
    // a write outside it (bounds in 64 bits so that no length overflows).
    constexpr long long kLast = kBlendTableSize - 1;
    const long long rise = riseLen;
    const long long fall = fallLen;
    for (long long i = 0; i <= std::min(rise, kLast); ++i) {
        table[i] = static_cast<float>(i) / static_cast<float>(riseLen);
    }
    for (long long i = std::max(rise + 1, 0LL); i <= std::min(254 - fall, kLast); ++i) {
        table[i] = 1.0f;
    }
    for (long long i = std::max(255 - fall, 0LL); i < tableSize; ++i) {
        table[i] = static_cast<float>(255 - i) / static_cast<float>(fallLen);
    }
    return 0;
}

}  // namespace vimora

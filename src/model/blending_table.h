// The level-dependent fade of the enhancement: rises from 0 over the darkest
// levels, holds 1, and falls back to 0 over the brightest ones.
#pragma once

#include "vimora/vimora.h"

namespace vimora {

// Fills table[0 .. 255]: i / riseLen up to riseLen, then 1, then
// (255 - i) / fallLen from 255 - fallLen; tableSize bounds only the fall.
// 0, or RC_NullPointer for a null table or a size above 256.
// Training copy: blending_table in tools/train/vimora_ops.py; tests/train checks
// the two copies against each other.
TRetCode CalcBlendingTable(float* table, int tableSize, int riseLen, int fallLen);

}  // namespace vimora

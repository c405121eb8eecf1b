// Mixing of the five basis tables with the network's weights.
//
// lutsF and lutsB hold five plain tables each (107811 floats per table, index
// 3v + c). The foreground and skin tables are both mixed from lutsF, the
// background table from lutsB.
#pragma once

#include "vimora/vimora.h"

namespace vimora {

// Writes three tables in the cell-corner layout (862488 floats each): slot k
// of group c of vertex v holds the value at corner k = dx + 2dy + 4dz of the
// cell whose lowest corner is v. Slot 0 is written for every vertex, slots 1
// to 7 only for the lowest corners of the 32 x 32 x 32 cells. Returns -1,
// after a message naming the table, when a merged value is not finite (a NaN
// or infinite basis value or weight) or lies beyond kMaxTableMagnitude: such
// a table would ruin the photo.
// Training copy: merge_luts in tools/train/vimora_ops.py; tests/train checks
// the two copies against each other.
int MegerLuts(const float* lutsF, const float* outTF, const float* outTSkin, float* lutMergedF, float* lutMergedSkin,
              const float* lutsB, const float* outTB, float* lutMergedB);

// The five basis tables of one file (kBasisFileFloats floats): -1, after a
// message naming the file and the first bad value, when a value is not
// finite or lies beyond kMaxTableMagnitude, so a damaged file is refused when
// it is read instead of at the merge.
int CheckBasisTables(const float* luts, const char* path);

// Tests: false makes MegerLuts use its portable four-lane form (the one the
// phone runs) even where the host offers wider vectors. Both forms give
// identical floats.
void SetLutMergeWideVectors(bool allowed);

// The same mixing into three plain tables (107811 floats each).
int MegerLutsOri(const float* lutsF, const float* outTF, const float* outTSkin, float* lutMergedF, float* lutMergedSkin,
                 const float* lutsB, const float* outTB, float* lutMergedB);

}  // namespace vimora

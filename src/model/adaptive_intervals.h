// Adaptive vertex positions from the network's interval logits, and the
// per-level interval index maps that spare the GPU a per-pixel search.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

namespace vimora {

// Writes 0 to out[outIndex - 1] and the 32 cumulative softmax values of
// inp[inpIndex .. inpIndex + 31] to out[outIndex .. outIndex + 31].
int SoftmaxAndCumsum(const float* inp, int inpIndex, float* out, int outIndex);

// 96 logits (three rows of 32) to 99 positions (three rows of 33 from 0 to 1).
// Training copy: intervals in tools/train/vimora_ops.py; tests/train checks
// the two copies against each other.
int IntervalsPostProc(const float* inp, float* out);

// Interval of x among values[first .. last - 1]: the first position not below
// x, minus one, limited to 0 .. last - first - 2. An unordered comparison
// counts as "below x": a NaN x lands in the top interval, and the search moves
// up past a NaN position.
int LowerBound(float* values, int first, int last, float x);
int LowerBoundIndex(const float* values, int first, int last, float x);

// The interval index maps of the three regions from their positions:
// map[256c + L] = interval of L / 255 in row c. One pass over the levels,
// regions F, B, Skin and channels 0 to 2. 0, or -1 for a null argument.
int BuildLutCoordMaps(const float* lutCoordF, const float* lutCoordB, const float* lutCoordSkin, int32_t* lutCoordMapF,
                      int32_t* lutCoordMapB, int32_t* lutCoordMapSkin);

}  // namespace vimora

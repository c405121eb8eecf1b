// Sizes of the lookup tables, interval positions and network outputs.
#pragma once

#include <cfloat>
#include <cstddef>

namespace vimora {

constexpr int kLutDim = 33;                 // vertices per axis
constexpr int kLutIntervals = kLutDim - 1;  // 32 cells per axis
constexpr int kLutChannels = 3;
constexpr int kLutVertices = kLutDim * kLutDim * kLutDim;  // 35937
constexpr int kBasisLutCount = 5;
constexpr int kLutFloats = kLutVertices * kLutChannels;                  // 107811, one plain table
constexpr int kBasisFileFloats = kBasisLutCount * kLutFloats;            // 539055
constexpr size_t kBasisFileBytes = sizeof(float) * kBasisFileFloats;     // 2156220
constexpr int kCornerSlots = 8;                                          // corners of one cell
constexpr int kMergedFloatsPerVertex = kLutChannels * kCornerSlots;      // 24
constexpr int kMergedLutFloats = kLutVertices * kMergedFloatsPerVertex;  // 862488
constexpr int kLutCoordFloats = kLutChannels * kLutDim;                  // 99
constexpr int kLevels = 256;
constexpr int kLutCoordMapInts = kLutChannels * kLevels;  // 768
constexpr int kBlendTableSize = 256;
constexpr int kNetWeights = kBasisLutCount;               // 5 per region
constexpr int kNetLogits = kLutChannels * kLutIntervals;  // 96 per region

// The largest magnitude a basis or merged table value may have. A colour
// table maps 0...1 to about 0...1; the shipped tables span -0.62 to 2.31, so
// 32 leaves a margin of 14 times their largest value while a table of absurd
// values (which the output clamp would turn into a washed-out photo) is
// refused like a non-finite one.
constexpr float kMaxTableMagnitude = 32.0f;
// x * kBeyondTableScale overflows to an infinity exactly when |x| lies
// beyond about kMaxTableMagnitude, so one multiply folds the bound into a
// check for non-finite values (x * 0 is NaN for an infinite x).
constexpr float kBeyondTableScale = FLT_MAX / kMaxTableMagnitude;

}  // namespace vimora

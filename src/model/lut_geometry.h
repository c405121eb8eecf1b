// Sizes of the lookup tables, interval positions and network outputs.
#pragma once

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

}  // namespace vimora

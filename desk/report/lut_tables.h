// The capture's three merged tables rebuilt from the basis tables and the
// network's outputs, and their export as .cube files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "capture/run_capture.h"

namespace enhance {

constexpr int kLutDim = 33;
constexpr size_t kLutVertices = 33 * 33 * 33;

// The 99 vertex positions of one region (three rows of 33 rising from 0 to 1)
// from its 96 logits, in the library's order of operations.
std::array<float, 99> VertexPositions(const std::array<float, 96>& logits);

// Reads lutf.raw and lutb.raw of the scene (night under night/) from the data
// directory and mixes the three regions' tables with the network's weights:
// the tables of a report's numbers (a capture hands its own over).
// Throws std::runtime_error naming a file that cannot be read.
std::array<RegionTable, 3> MergedTables(const std::string& dataDir, bool night, const NetOutputs& net);

// A table sampled on a uniform size^3 grid through the library's CPU table
// application; values clamped to 0..1, red fastest, as .cube files want.
std::vector<float> SampleUniform(const RegionTable& table, int size);

// The text of an Adobe/Resolve .cube file.
std::string CubeText(const std::vector<float>& rgb, int size, const std::string& title);

extern const char* const kRegionNames[3];  // "foreground", "background", "skin"

}  // namespace enhance

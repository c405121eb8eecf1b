/*
 * Rebuilds the colour tables of the three regions and turns them into .cube text. Each region's
 * table is a weighted sum of five basis tables read from disk, paired with vertex positions
 * derived from that region's logits. Such a pair can then be resampled by the library onto an
 * evenly spaced grid, and the grid printed with the same size it was sampled at.
 */
#include "lut_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "vimora/vimora_cpu_forms.h"

namespace enhance {

const char* const kRegionNames[3] = {"foreground", "background", "skin"};

// A softmax over each channel's 32 logits gives 32 positive steps that sum to about 1, and their
// running sum gives the 33 positions. With all logits 0, each step is 1/32 and position j is j/32.
std::array<float, 99> VertexPositions(const std::array<float, 96>& logits) {
    std::array<float, 99> pos{};
    for (int c = 0; c < 3; ++c) {
        float e[32];
        float s = 0.0f;
        for (int j = 0; j < 32; ++j) {
            e[j] = std::exp(logits[static_cast<size_t>(32 * c + j)]);
            s += e[j];
        }
        float acc = 0.0f;
        pos[static_cast<size_t>(33 * c)] = 0.0f;
        for (int j = 0; j < 32; ++j) {
            acc = acc + e[j] / s;
            pos[static_cast<size_t>(33 * c + j + 1)] = acc;
        }
    }
    return pos;
}

namespace {

std::vector<float> ReadBasis(const std::string& path) {
    constexpr size_t kCount = 5 * kLutVertices * 3;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open the basis tables");
    std::vector<float> v(kCount);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(kCount * sizeof(float)));
    // Only a short file is refused; bytes after the fifth table are ignored.
    if (static_cast<size_t>(in.gcount()) != kCount * sizeof(float))
        throw std::runtime_error(path + ": shorter than the 2156220 bytes of five basis tables");
    return v;
}

RegionTable Mix(const std::vector<float>& basis, const std::array<float, 5>& w, const std::array<float, 96>& logits) {
    RegionTable t;
    t.lut.resize(kLutVertices * 3);
    constexpr size_t kTable = kLutVertices * 3;
    for (size_t v = 0; v < kLutVertices; ++v)
        for (size_t c = 0; c < 3; ++c) {
            const size_t i = 3 * v + c;
            // The library's order of the five-term sum.
            const float m = ((((basis[i] * w[0] + basis[kTable + i] * w[1]) + basis[2 * kTable + i] * w[2]) +
                              basis[3 * kTable + i] * w[3]) +
                             basis[4 * kTable + i] * w[4]);
            // The basis files interleave the channels per vertex, while the library wants one
            // whole channel after another. Vertex 2, channel 1 moves from index 7 to 35937 + 2 =
            // 35939.
            t.lut[c * kLutVertices + v] = m;
        }
    t.positions = VertexPositions(logits);
    return t;
}

}  // namespace

std::array<RegionTable, 3> MergedTables(const std::string& dataDir, bool night, const NetOutputs& net) {
    const std::string dir = dataDir + (night ? "/night" : "");
    const std::vector<float> lutf = ReadBasis(dir + "/lutf.raw");
    const std::vector<float> lutb = ReadBasis(dir + "/lutb.raw");
    // The skin region has no basis file of its own: it mixes the foreground's basis with its own
    // weights and logits.
    return {Mix(lutf, net.weights[0], net.intervals[0]), Mix(lutb, net.weights[1], net.intervals[1]),
            Mix(lutf, net.weights[2], net.intervals[2])};
}

std::vector<float> SampleUniform(const RegionTable& table, int size) {
    // Size must be at least 2, since the coordinates below divide by size - 1. The cast comes
    // first so that the whole product is computed in size_t.
    const size_t n = static_cast<size_t>(size) * size * size;
    std::vector<float> in(n * 3), out(n * 3);
    size_t p = 0;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r, ++p) {
                in[3 * p] = static_cast<float>(r) / static_cast<float>(size - 1);
                in[3 * p + 1] = static_cast<float>(g) / static_cast<float>(size - 1);
                in[3 * p + 2] = static_cast<float>(b) / static_cast<float>(size - 1);
            }
    // The grid is passed as an image one row high and n pixels wide.
    if (AdaintTriLinearForwardCpu(in.data(), table.lut.data(), table.positions.data(), static_cast<int>(n), 1, kLutDim,
                                  3, out.data()) != 0)
        throw std::runtime_error("the library's table application refused the table");
    // NaN needs its own test, because std::clamp would return it unchanged.
    for (float& v : out) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return out;
}

std::string CubeText(const std::vector<float>& rgb, int size, const std::string& title) {
    std::string s = "TITLE \"" + title + "\"\n";
    s += "LUT_3D_SIZE " + std::to_string(size) + "\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    char line[96];
    // Testing i + 2 avoids the unsigned wrap that size() - 2 would give on an empty vector, which
    // yields the header alone.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", static_cast<double>(rgb[i]),
                      static_cast<double>(rgb[i + 1]), static_cast<double>(rgb[i + 2]));
        s += line;
    }
    return s;
}

}  // namespace enhance

// Table merging against writing its three outputs with memset, and the
// interval index maps. Single-threaded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "model/adaptive_intervals.h"
#include "model/lut_geometry.h"
#include "model/lut_merge.h"

using namespace vimora;

namespace {

// A fixed seed gives the same values in [0, 1) on each run, so timings are taken on equal data.
std::vector<float> Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) {
        x = dist(gen);
    }
    return v;
}

void BM_MegerLuts(benchmark::State& state) {
    const auto lutsF = Random(kBasisFileFloats, 1);
    const auto lutsB = Random(kBasisFileFloats, 2);
    // Each set of five weights sums to 1. The sets range from a spread over all five entries to
    // wB, which puts everything on the first.
    const float wF[5] = {0.9f, 0.05f, 0.02f, 0.02f, 0.01f};
    const float wSkin[5] = {0.8f, 0.1f, 0.05f, 0.03f, 0.02f};
    const float wB[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> f(kMergedLutFloats), skin(kMergedLutFloats), b(kMergedLutFloats);
    for (auto _ : state) {
        MegerLuts(lutsF.data(), wF, wSkin, f.data(), skin.data(), lutsB.data(), wB, b.data());
        benchmark::ClobberMemory();
    }
    // Counts only the bytes written to the three outputs, not the tables read, so the rate
    // compares directly with the memset benchmark's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kMergedLutFloats * sizeof(float));
}
BENCHMARK(BM_MegerLuts)->Unit(benchmark::kMillisecond);

// The floor MegerLuts is measured against: its three outputs written once.
void BM_MemsetThreeMergedTables(benchmark::State& state) {
    std::vector<float> f(kMergedLutFloats), skin(kMergedLutFloats), b(kMergedLutFloats);
    int value = 0;
    for (auto _ : state) {
        std::memset(f.data(), value, f.size() * sizeof(float));
        std::memset(skin.data(), value, skin.size() * sizeof(float));
        std::memset(b.data(), value, b.size() * sizeof(float));
        benchmark::ClobberMemory();
        // The fill byte changes on each pass and wraps from 127 back to 0, so the memset value is
        // not a fixed constant.
        value = (value + 1) & 0x7F;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kMergedLutFloats * sizeof(float));
}
BENCHMARK(BM_MemsetThreeMergedTables)->Unit(benchmark::kMillisecond);

void BM_LutCoordMaps(benchmark::State& state) {
    std::vector<std::vector<float>> coords(3, std::vector<float>(kLutCoordFloats));
    // Seeds 10, 11 and 12 give three different sets of logits. They go through IntervalsPostProc
    // before timing, so the map builder gets coordinates in the form that step produces, not raw
    // random numbers.
    for (uint32_t r = 0; r < 3; ++r) {
        auto logits = Random(kNetLogits, 10 + r);
        IntervalsPostProc(logits.data(), coords[r].data());
    }
    std::vector<int32_t> mF(kLutCoordMapInts), mB(kLutCoordMapInts), mS(kLutCoordMapInts);
    for (auto _ : state) {
        BuildLutCoordMaps(coords[0].data(), coords[1].data(), coords[2].data(), mF.data(), mB.data(), mS.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LutCoordMaps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

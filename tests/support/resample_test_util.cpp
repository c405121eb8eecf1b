/*
 * Records which pointers a resampling test's code looks up, makes repeatable random bytes and
 * reports where two byte images part. The recording allocator answers through the shared test
 * allocator after adding the pointer to one process-wide list. Nothing here empties that list or
 * locks it, so a test clears it before the run it checks.
 */
#include "support/resample_test_util.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "gpu/gpu_bringup.h"
#include "support/gpu_test_support.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace resample_test {

namespace {

zla_ibuf* RecordingGetIbuf(const void* p) {
    RecordedLookups().push_back(p);
    return camalloc::Allocator()->get_ibuf(p);
}

}  // namespace

std::vector<const void*>& RecordedLookups() {
    static std::vector<const void*> lookups;
    return lookups;
}

const zla_algo_mem_allocator_t* RecordingAllocator() {
    static const zla_algo_mem_allocator_t recording = [] {
        // Copied so that the shared allocator keeps its own lookup; every entry other than
        // get_ibuf stays as it was.
        zla_algo_mem_allocator_t a = *camalloc::Allocator();
        a.get_ibuf = RecordingGetIbuf;
        return a;
    }();
    return &recording;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(d(rng));
    }
    return v;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width) {
    if (got.size() != want.size()) {
        return "sizes differ";
    }
    int maxDiff = 0;
    size_t first = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i]));
        if (d != 0 && first == got.size()) {
            first = i;
        }
        maxDiff = d > maxDiff ? d : maxDiff;
    }
    if (first == got.size()) {
        return "";
    }
    std::ostringstream os;
    // Position assumes one byte per pixel and a non-zero width: index 6 at width 4 prints as (x 2,
    // y 1).
    os << "max difference " << maxDiff << ", first at (x " << first % width << ", y " << first / width << "): got "
       << int(got[first]) << ", want " << int(want[first]);
    return os.str();
}

}  // namespace resample_test

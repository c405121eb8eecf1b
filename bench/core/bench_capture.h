// The benchmark's capture: a synthetic portrait of any size in the allocator
// stand-in's memory, with its stacked masks and one face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vimora/vimora.h"

namespace bench {

class BenchCapture {
public:
    BenchCapture(int width, int height, const char* dataDir);
    ~BenchCapture();
    BenchCapture(const BenchCapture&) = delete;
    BenchCapture& operator=(const BenchCapture&) = delete;

    // The blocks and the image as the caller filled them.
    void Restore();

    AiLutInput in{};
    AiLutOutput out{};
    uint8_t* image = nullptr;
    size_t imageBytes = 0;
    uint8_t* mask = nullptr;
    int maskW = 0;  // each mask half
    int maskH = 0;

private:
    AiLutInput mPristine{};
    std::vector<uint8_t> mOriginal;
};

}  // namespace bench

// The benchmark's capture: the tests' synthetic portrait at any size in
// caller buffers of the allocator stand-in, with its stacked masks and one
// face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/caller_buffer.h"
#include "support/synthetic_capture.h"
#include "vimora/vimora.h"

namespace bench {

class BenchCapture {
public:
    BenchCapture(int width, int height, const char* dataDir);
    BenchCapture(const BenchCapture&) = delete;
    BenchCapture& operator=(const BenchCapture&) = delete;

    // The blocks and the image as the caller filled them.
    void Restore();

    AiLutInput in{};
    AiLutOutput out{};
    uint8_t* image = nullptr;
    size_t imageBytes = 0;
    uint8_t* mask = nullptr;  // the two halves, each maskW x maskH without padding
    int maskW = 0;
    int maskH = 0;

private:
    vimora_test::SyntheticScene mScene;
    vimora_test::CallerBuffer mImage;
    vimora_test::CallerBuffer mMask;
    AiLutInput mPristine{};
    std::vector<uint8_t> mOriginal;
};

}  // namespace bench

// Helpers of the CPU stage tests (beside the shared guarded buffer): the
// sample photo, images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "vimora/vimora.h"

namespace stage_test {

using vimora_test::GuardedBuffer;

// The sample portrait as packed RGB (512 x 512).
std::vector<uint8_t> LoadAstronautRgb(int* width, int* height);
// A photo of samples/ as packed RGB (OpenCV reads it); throws when it cannot.
std::vector<uint8_t> LoadSampleRgb(const std::string& name, int* width, int* height);

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng);
// Random 0/255 mask with about `fraction` of its pixels 255.
std::vector<uint8_t> RandomMask(size_t n, double fraction, std::mt19937& rng);

}  // namespace stage_test

namespace stage_test {

// Bilinear sampling written directly from its definition, one destination
// value at a time, as the oracle of the resampling engine.
enum class SampleGeometry {
    kDoubleWidened,  // BilinearChl_uint8: position in double, narrowed
    kFloat,          // BilinearChlUint8 and the mask member
    kCrop,           // the crop members: offsets by the crop origin, both taps clamped
};

// Where a destination grid samples a source image: sizes, channels and
// the sample geometry of one resampling member.
struct SampleGrid {
    const uint8_t* src;
    int srcW, srcH, srcStride, channels;
    int dstW, dstH;
    SampleGeometry geometry;
    int cropX = 0, cropY = 0, cropW = 0, cropH = 0;  // kCrop only
};

// The single-precision bilinear sum for destination (i, j), channel k.
float RefBilinearSum(const SampleGrid& s, int i, int j, int k);

}  // namespace stage_test

namespace stage_test {
// A face record with only its rectangle set.
inline FaceInfo Rect(float l, float t, float r, float b) {
    FaceInfo f{};
    f.left = l, f.top = t, f.right = r, f.bottom = b;
    return f;
}
}  // namespace stage_test

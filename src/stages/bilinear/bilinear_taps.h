// Sample positions and source taps of the bilinear resampling members:
// where a destination row or column samples the source, and how its two
// source rows or columns are clamped.
#pragma once

#include <cmath>
#include <cstdint>

#include "stages/stage_math.h"

namespace vimora::bilinear {

// Two source indices (already inside 0..n-1) and the fraction between them.
struct Tap {
    int64_t i0;
    int64_t i1;
    float f;
};

// Clamping of BilinearChl_uint8 and BilinearChlUint8: the second index is 0
// left of the image, the next index inside, the last index at the far edge.
inline Tap EdgeTap(float pos, int n) {
    const float fl = std::floor(pos);
    const int64_t p0 = TruncToInt64(fl);
    const int64_t last = n - 1;
    Tap t;
    t.i0 = ClampI64(p0, 0, last);
    t.i1 = p0 < 0 ? 0 : (p0 < last ? p0 + 1 : last);
    t.f = pos - fl;
    return t;
}

// Clamping of the crop members: both indices offset by the crop origin and
// clamped to the whole source.
inline Tap CropTap(float pos, int64_t origin, int n) {
    const float fl = std::floor(pos);
    const int64_t p0 = origin + TruncToInt64(fl);
    Tap t;
    t.i0 = ClampI64(p0, 0, n - 1);
    t.i1 = ClampI64(p0 + 1, 0, n - 1);
    t.f = pos - fl;
    return t;
}

// Position in double precision with the float scale widened, narrowed.
inline float PosWidened(int d, float scale) {
    return static_cast<float>((static_cast<double>(d) + 0.5) * static_cast<double>(scale) - 0.5);
}

// Position in single precision throughout.
inline float PosFloat(int d, float scale) { return scale * (static_cast<float>(d) + 0.5f) - 0.5f; }

}  // namespace vimora::bilinear

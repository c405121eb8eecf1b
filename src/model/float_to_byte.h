// Colours between 0 and 1 back to 8-bit levels, rounded to nearest: the step
// between the region mixing and the YUV conversion of the table
// application. Rounding (not truncation) makes an identity table give the
// photo's levels back; truncation would lose a quarter level on average.
// The GPU twin is VimoraUnitToByte in kernels/common/colour.cl.
#pragma once

#include <cstdint>

namespace vimora {

// (int)(v * 255 + 0.5) limited to 0..255; a NaN gives 0.
inline uint8_t UnitToByte(float v) {
    const float scaled = v * 255.0f + 0.5f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    if (scaled >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

// dst[i] = UnitToByte(src[i]) for len values. 0, or -1 for a null pointer
// or a negative length.
int UnitFloatToByte(uint8_t* dst, const float* src, int len);

}  // namespace vimora

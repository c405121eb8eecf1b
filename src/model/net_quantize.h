// Conversions between real values and the network's 16-bit tensor codes,
// x = (q + equivalentTo0) * quantizedStepSize.
#pragma once

#include <cstdint>

namespace vimora {

// round(x / s - e) as the histogram inputs are coded: halves away from zero,
// clamped to 0 .. 65535 (a NaN gives 0).
uint16_t QuantizeHistValue(float x, int32_t equivalentTo0, float quantizedStepSize);

// (q - (-e)) * s in double precision, narrowed to float.
float DequantizeOutputCode(uint16_t q, int32_t equivalentTo0, float quantizedStepSize);

}  // namespace vimora

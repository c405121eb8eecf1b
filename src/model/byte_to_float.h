// 8-bit data to floats between 0 and 1.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// Exported with the library, in the global namespace.
// dst[i] = org[i] / 255 in single precision. 0, or -1 for a null argument.
VIMORA_API int UsChar2FloatMaxMin(float* dst, const uint8_t* org, int len);

// dst[i] = data[i] / 255 in double precision, narrowed to float (the same
// floats as UsChar2FloatMaxMin for every byte value). There is no result; a
// null pointer is logged and nothing is written rather than dereferenced.
VIMORA_API void UsChar2FloatNorm(float* dst, const uint8_t* data, int len);

namespace vimora {

using ::UsChar2FloatMaxMin;
using ::UsChar2FloatNorm;

// The mask weight of one byte: value / 255 in double precision, as float.
inline float MaskWeight(uint8_t value) { return static_cast<float>(static_cast<double>(value) / 255.0); }

}  // namespace vimora

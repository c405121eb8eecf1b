// IEEE 754 binary16 conversion for 16-bit float data handed to the GPU.
// to_half truncates the mantissa (rounds toward zero) and saturates finite
// overflow to 0x7FFF / 0xFFFF rather than to infinity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vimora {

unsigned short to_half(float x);
float to_float(unsigned short h);
// destination[i] = to_half(source[i]) for i < count.
void ConvertFloat2ClHalf(float* source, unsigned short* destination, size_t count);

}  // namespace vimora

/*
 * Converts between 32-bit floats and 16-bit halves with integer arithmetic on the bit patterns, so
 * no hardware half support is needed. Each direction splits off the sign, then handles infinities
 * and NaNs, normal values and subnormals in separate branches. The array version applies to_half
 * element by element and keeps no state.
 */
#include "gpu/half_convert.h"

#include <cmath>
#include <cstring>

namespace vimora {

namespace {

uint32_t BitsOf(float x) {
    uint32_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    memcpy(&bits, &x, sizeof(bits));
    return bits;
}

float FloatOf(uint32_t bits) {
    float x;
    memcpy(&x, &bits, sizeof(x));
    return x;
}

constexpr uint32_t kFloatInf = 0x7F800000u;
constexpr uint32_t kHalfMaxAsFloat = 0x477FE000u;  // 65504
constexpr uint32_t kFloatQuietNan = 0x7FC00000u;

}  // namespace

unsigned short to_half(float x) {
    const uint32_t bits = BitsOf(x);
    const uint32_t sign = (bits & 0x80000000u) != 0 ? 0x8000u : 0u;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > kFloatInf) {
        return 0x7FFF;  // NaN, sign dropped
    }
    if (magnitude == kFloatInf) {
        return static_cast<unsigned short>(sign != 0 ? 0xFC00u : 0x7C00u);
    }
    // The comparison is strict, so 65504 itself goes on to the normal branch and becomes 0x7BFF.
    if (magnitude > kHalfMaxAsFloat) {
        return static_cast<unsigned short>(sign | 0x7FFFu);
    }
    const uint32_t exponent = magnitude >> 23;
    // Float exponents 113 to 142 map to half exponents 1 to 30. For 1.0f, 0x3F800000 + 0x08000000
    // is 0x47800000; shifted right by 13 and masked, it gives 0x3C00.
    if (exponent > 112) {
        // Re-bias the exponent by -112 (adding 16 modulo 32) and keep 10
        // mantissa bits.
        return static_cast<unsigned short>(sign | (((magnitude + 0x08000000u) >> 13) & 0xFFFFu));
    }
    // This admits exponents 90 to 112, where the result is a subnormal half. The implicit leading
    // bit is made explicit and shifted into place: 2^-15 has exponent 112, so 0x800000 >> 1 >> 13
    // gives 0x200. Below 2^-24 all bits are shifted out and a signed zero remains.
    if ((magnitude >> 24) > 44) {
        const uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        return static_cast<unsigned short>(sign | ((mantissa >> ((113u - exponent) & 31u)) >> 13));
    }
    return static_cast<unsigned short>(sign);
}

float to_float(unsigned short h) {
    const uint32_t sign = h & 0x8000u;
    const uint32_t mantissa = h & 0x3FFu;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    if (exponent == 31) {
        if (mantissa == 0) {
            return FloatOf((sign << 16) | kFloatInf);
        }
        return FloatOf(kFloatQuietNan);
    }
    if (exponent != 0) {
        // 0x38000000 is 112 in the exponent field, the difference between the biases 127 and 15.
        // Thus 0x3C00 becomes 0x3F800000, or 1.0f.
        return FloatOf((sign << 16) | ((exponent << 23) + 0x38000000u) | (mantissa << 13));
    }
    // A subnormal half counts steps of 2^-24, so 0x0001 yields 2^-24. Zero takes this path too and
    // keeps its sign.
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -value : value;
}

void ConvertFloat2ClHalf(float* source, unsigned short* destination, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        destination[i] = to_half(source[i]);
    }
}

}  // namespace vimora

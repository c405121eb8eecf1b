/*
 * Turns real values into 16-bit codes and back with a tensor's offset and step, keeping no state.
 */
#include "model/net_quantize.h"

#include <cmath>

namespace vimora {

uint16_t QuantizeHistValue(float x, int32_t equivalentTo0, float quantizedStepSize) {
    const float m = quantizedStepSize * static_cast<float>(equivalentTo0);
    const float d = x - m;
    const float k = quantizedStepSize * 65535.0f;
    constexpr double kMaxCode = 65536.0 - 1.0;
    // For x = 0.5, equivalentTo0 = 0 and quantizedStepSize = 0.001, k is about 65.535 and t is
    // 500.
    const double t = std::round(kMaxCode * static_cast<double>(d) / static_cast<double>(k));
    if (!(t > 0.0)) {
        return 0;
    }
    if (t >= kMaxCode) {
        return 65535;
    }
    return static_cast<uint16_t>(t);
}

float DequantizeOutputCode(uint16_t q, int32_t equivalentTo0, float quantizedStepSize) {
    return static_cast<float>((static_cast<double>(q) - (-static_cast<double>(equivalentTo0))) *
                              static_cast<double>(quantizedStepSize));
}

}  // namespace vimora

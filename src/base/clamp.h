// Small numeric helpers that several subsystems share.
#pragma once

namespace vimora {

// v limited to [0, 1]; a NaN passes through unchanged.
inline float Clamp01(float v) {
    if (v < 0.0f) {
        return 0.0f;
    }
    if (v > 1.0f) {
        return 1.0f;
    }
    return v;
}

}  // namespace vimora

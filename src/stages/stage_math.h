// Small numeric helpers shared by the CPU image stages.
#pragma once

#include <cstdint>

namespace vimora {

// Truncation toward zero as a C cast does, but defined for every input:
// values beyond the int range saturate and NaN gives 0. Identical to the
// cast wherever the cast is defined.
inline int TruncToInt(float v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int>(v);
}

// The same into 64 bits, for coordinates that are offset afterwards.
inline int64_t TruncToInt64(float v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= 9.2e18f) {
        return INT64_MAX / 2;
    }
    if (v <= -9.2e18f) {
        return INT64_MIN / 2;
    }
    return static_cast<int64_t>(v);
}

inline int64_t ClampI64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline uint8_t ClampToByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace vimora

// Hot loops of the CPU stages are compiled twice on x86-64, for AVX2 and for
// the baseline, and the loader picks the one the CPU runs; a few x86-only
// AVX2 routines are chosen at run time the same way. The code is otherwise
// the same portable C++; without fused multiply-add (see deps.cmake) every
// form gives the same results bit for bit. Defining VIMORA_NO_SIMD_CLONES
// builds the baseline forms only (the tests use it to check them too).
// ThreadSanitizer builds take the baseline only: the loader runs the clones'
// resolvers before the sanitizer's runtime is up, and an instrumented
// resolver crashes there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VIMORA_NO_SIMD_CLONES) && \
    !defined(__SANITIZE_THREAD__)
#define VIMORA_X86_AVX2_PATHS 1
#define VIMORA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VIMORA_X86_AVX2_PATHS 0
#define VIMORA_SIMD_CLONES
#endif

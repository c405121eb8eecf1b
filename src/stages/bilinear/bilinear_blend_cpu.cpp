// The blend of two gathered source rows into a strip row: the vector
// kernels (compiled for AVX2 and the baseline) and their dispatch by sample
// type and output.
#include <cstdint>

#include "stages/bilinear/bilinear_strip.h"

namespace vimora::bilinear {

namespace {

// The kernel bodies, for float or byte samples; the kernels below take plain
// restrict pointers so that the compiler keeps the invariants in registers
// and vectorises the loop.
template <class T>
inline void BlendBytesBody(uint8_t* __restrict out, const T* __restrict a0, const T* __restrict b0,
                           const T* __restrict a1, const T* __restrict b1, const float* __restrict fx,
                           const float* __restrict omfx, float fy, int n) {
    // The row weight fy holds for the whole row, so its complement is worked out once; the column
    // weights fx and omfx come per element.
    const float omfy = 1.0f - fy;
    for (int e = 0; e < n; ++e) {
        // The cast to int drops the fraction, so a sum of 254.9 is stored as 254, not 255.
        out[e] = static_cast<uint8_t>(static_cast<int>(BlendOne(fy, omfy, fx[e], omfx[e], a0[e], b0[e], a1[e], b1[e])));
    }
}

// Blends as BlendBytesBody does and also returns how many stored bytes are 255. The count is of
// elements, not pixels: a white three-channel pixel adds 3.
template <class T>
inline int BlendCountBody(uint8_t* __restrict out, const T* __restrict a0, const T* __restrict b0,
                          const T* __restrict a1, const T* __restrict b1, const float* __restrict fx,
                          const float* __restrict omfx, float fy, int n) {
    const float omfy = 1.0f - fy;
    int count = 0;
    for (int e = 0; e < n; ++e) {
        // The truncated value is kept so that the stored byte and the test against 255 agree: a
        // sum of 254.9 stores 254 and is not counted.
        const int v = static_cast<int>(BlendOne(fy, omfy, fx[e], omfx[e], a0[e], b0[e], a1[e], b1[e]));
        out[e] = static_cast<uint8_t>(v);
        // Adding 0 or 1 for every element keeps a data-dependent branch out of the loop.
        count += v == 255 ? 1 : 0;
    }
    return count;
}

// Leaves the sums untruncated so that a caller can scale them first: 100.5 times 255 truncates to
// 25627, while cutting 100.5 to 100 beforehand would give 25500.
template <class T>
inline void BlendFloatsBody(float* __restrict sums, const T* __restrict a0, const T* __restrict b0,
                            const T* __restrict a1, const T* __restrict b1, const float* __restrict fx,
                            const float* __restrict omfx, float fy, int n) {
    const float omfy = 1.0f - fy;
    for (int e = 0; e < n; ++e) {
        sums[e] = BlendOne(fy, omfy, fx[e], omfx[e], a0[e], b0[e], a1[e], b1[e]);
    }
}

#define VIMORA_BLEND_PARAMS(T)                                                                      \
    const T *__restrict a0, const T *__restrict b0, const T *__restrict a1, const T *__restrict b1, \
        const float *__restrict fx, const float *__restrict omfx, float fy, int n
// Passes the names declared by VIMORA_BLEND_PARAMS by position. The four sample pointers share one
// type, so an order changed in only one macro would still compile and mix up the samples.
#define VIMORA_BLEND_PASS a0, b0, a1, b1, fx, omfx, fy, n

VIMORA_SIMD_CLONES void BlendToBytesF(uint8_t* __restrict out, VIMORA_BLEND_PARAMS(float)) {
    BlendBytesBody(out, VIMORA_BLEND_PASS);
}
VIMORA_SIMD_CLONES void BlendToBytesB(uint8_t* __restrict out, VIMORA_BLEND_PARAMS(uint8_t)) {
    BlendBytesBody(out, VIMORA_BLEND_PASS);
}
VIMORA_SIMD_CLONES int BlendCountF(uint8_t* __restrict out, VIMORA_BLEND_PARAMS(float)) {
    return BlendCountBody(out, VIMORA_BLEND_PASS);
}
VIMORA_SIMD_CLONES int BlendCountB(uint8_t* __restrict out, VIMORA_BLEND_PARAMS(uint8_t)) {
    return BlendCountBody(out, VIMORA_BLEND_PASS);
}
VIMORA_SIMD_CLONES void BlendToFloatsF(float* __restrict sums, VIMORA_BLEND_PARAMS(float)) {
    BlendFloatsBody(sums, VIMORA_BLEND_PASS);
}
VIMORA_SIMD_CLONES void BlendToFloatsB(float* __restrict sums, VIMORA_BLEND_PARAMS(uint8_t)) {
    BlendFloatsBody(sums, VIMORA_BLEND_PASS);
}

}  // namespace

// Picks the kernel by sample type and by kCount, and returns the number of stored 255s, or 0 when
// not counting. The offset e0 moves only the samples and weights; out must already point at the
// byte for element e0.
template <bool kCount>
int BlendRowToBytes(uint8_t* out, const Blend& bl, int e0, int n) {
    const float* fx = bl.taps.fx + e0;
    const float* omfx = bl.taps.omfx + e0;
    // The flag must match how the rows were gathered, since it decides whether ba and bb or the
    // float rows a and b are read.
    if (bl.bytes) {
        const uint8_t *a0 = bl.r0.ba + e0, *b0 = bl.r0.bb + e0, *a1 = bl.r1.ba + e0, *b1 = bl.r1.bb + e0;
        if (kCount) {
            return BlendCountB(out, a0, b0, a1, b1, fx, omfx, bl.fy, n);
        }
        BlendToBytesB(out, a0, b0, a1, b1, fx, omfx, bl.fy, n);
        return 0;
    }
    const float *a0 = bl.r0.a + e0, *b0 = bl.r0.b + e0, *a1 = bl.r1.a + e0, *b1 = bl.r1.b + e0;
    if (kCount) {
        return BlendCountF(out, a0, b0, a1, b1, fx, omfx, bl.fy, n);
    }
    BlendToBytesF(out, a0, b0, a1, b1, fx, omfx, bl.fy, n);
    return 0;
}

// As in BlendRowToBytes, e0 shifts only the inputs: the result for element e0 goes to sums[0].
void BlendRowToFloats(float* sums, const Blend& bl, int e0, int n) {
    const float* fx = bl.taps.fx + e0;
    const float* omfx = bl.taps.omfx + e0;
    if (bl.bytes) {
        BlendToFloatsB(sums, bl.r0.ba + e0, bl.r0.bb + e0, bl.r1.ba + e0, bl.r1.bb + e0, fx, omfx, bl.fy, n);
    } else {
        BlendToFloatsF(sums, bl.r0.a + e0, bl.r0.b + e0, bl.r1.a + e0, bl.r1.b + e0, fx, omfx, bl.fy, n);
    }
}

// The template's body is defined here, so these two instantiations are what ByteStore in
// bilinear_cpu.cpp links against.
template int BlendRowToBytes<false>(uint8_t* out, const Blend& bl, int e0, int n);
template int BlendRowToBytes<true>(uint8_t* out, const Blend& bl, int e0, int n);

}  // namespace vimora::bilinear

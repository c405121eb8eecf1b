// The working arrays of the resampling engine (bilinear_resample.h) and the
// row routines it calls: blending (bilinear_blend_cpu.cpp), gathering the
// sampled source values (bilinear_gather_cpu.cpp) and the straight
// three-channel path for shrinking rows (bilinear_direct_cpu.cpp).
//
// Every member computes, per destination element, the single-precision sum
// w00*a + w01*b + w10*c + w11*d (in this order) with w00 = (1-fy)(1-fx),
// w01 = (1-fy)fx, w10 = fy(1-fx), w11 = fy*fx (BlendOne below; every path
// uses it or repeats its order exactly).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stages/stage_math.h"

namespace vimora::bilinear {

// The source values a strip needs from one source row: the values at the
// left (a) and the right (b) sample column of every element.
struct GatheredRow {
    int64_t row;
    float* a;  // as floats, when the row is reused by several destination rows
    float* b;
    uint8_t* ba;  // as bytes (kBytePad bytes of room behind each)
    uint8_t* bb;
};

// Column taps of a strip, per element.
struct StripTaps {
    int32_t* off0;  // byte offset of the left sample inside a row
    int32_t* off1;
    float* fx;
    float* omfx;  // 1 - fx
};

// Per-element working arrays of one strip.
struct Workspace {
    StripTaps taps;
    GatheredRow rows[2];
    int cap;  // elements per strip
    // Pixels [pixLo, pixHi) of the current strip sample two neighbouring
    // source pixels (right = left + 1); the others sit at a clamped edge.
    int pixLo;
    int pixHi;

    static constexpr size_t kBytePad = 8;  // room for whole-word stores past the last element
    static constexpr size_t kBytesPerElement = 2 * sizeof(int32_t) + 6 * sizeof(float) + 4;
    static size_t BytesFor(int elements) { return static_cast<size_t>(elements) * kBytesPerElement + 4 * kBytePad; }

    void Carve(uint8_t* p, int elements) {
        const size_t n = static_cast<size_t>(elements);
        cap = elements;
        taps.off0 = reinterpret_cast<int32_t*>(p);
        taps.off1 = taps.off0 + n;
        float* f = reinterpret_cast<float*>(taps.off1 + n);
        taps.fx = f;
        taps.omfx = f + n;
        rows[0].a = f + 2 * n;
        rows[0].b = f + 3 * n;
        rows[1].a = f + 4 * n;
        rows[1].b = f + 5 * n;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(f + 6 * n);
        for (GatheredRow& r : rows) {
            r.ba = bytes;
            r.bb = bytes + n + kBytePad;
            bytes += 2 * (n + kBytePad);
        }
    }
};

// Whole destination rows make one strip when the heap gives the room (the
// source is then read row by row, in order); otherwise strips of
// kStackStrip elements on the stack.
constexpr int64_t kMaxStrip = 1 << 15;
constexpr int kStackStrip = 256;

// The weighted sums of one strip row: the two gathered source rows (as
// floats or as bytes), the column fractions and the row fraction.
struct Blend {
    const GatheredRow& r0;
    const GatheredRow& r1;
    const StripTaps& taps;
    float fy;
    bool bytes;
};

// w00 a + w01 b + w10 c + w11 d with w00 = (1-fy)(1-fx), w01 = (1-fy)fx,
// w10 = fy(1-fx), w11 = fy fx, summed in this order.
inline float BlendOne(float fy, float omfy, float fxe, float omfxe, float a, float b, float c, float d) {
    const float w00 = omfy * omfxe;
    const float w01 = omfy * fxe;
    const float w10 = fy * omfxe;
    const float w11 = fy * fxe;
    return w00 * a + w01 * b + w10 * c + w11 * d;
}

// Elements [e0, e0 + n) of a strip row into bytes, truncated; returns the
// count of 255s when kCount (0 otherwise).
template <bool kCount>
int BlendRowToBytes(uint8_t* out, const Blend& bl, int e0, int n);
// Elements [e0, e0 + n) of a strip row as the float sums.
void BlendRowToFloats(float* sums, const Blend& bl, int e0, int n);

// Enlarging along the row: each source value feeds several elements, so
// the row's sampled span is converted to floats once and the elements are
// gathered from it as floats (with the AVX2 gather where the CPU has it).
struct FloatGather {
    int32_t* idx0 = nullptr;  // element -> index into span
    int32_t* idx1 = nullptr;
    // Blocks of 8 elements whose indices lie within 8 consecutive span
    // entries: the first of them (or -1), and each element's index from it.
    int32_t* base0 = nullptr;
    int32_t* base1 = nullptr;
    int32_t* perm0 = nullptr;
    int32_t* perm1 = nullptr;
    float* span = nullptr;  // spanLen + kSpanPad floats
    int64_t spanLo = 0;     // byte offset of the span in a source row
    int spanLen = 0;

    static constexpr int kBlock = 8;
    static constexpr int kSpanPad = 8;

    // Bytes for n elements and a span of up to spanCap entries.
    static size_t BytesFor(int64_t n, int64_t spanCap) {
        return static_cast<size_t>(n) * 4 * sizeof(int32_t) +
               static_cast<size_t>(n / kBlock + 1) * 2 * sizeof(int32_t) +
               static_cast<size_t>(spanCap + kSpanPad) * sizeof(float);
    }
    void Carve(uint8_t* p, int64_t n, int64_t spanCap) {
        idx0 = reinterpret_cast<int32_t*>(p);
        idx1 = idx0 + n;
        perm0 = idx1 + n;
        perm1 = perm0 + n;
        base0 = perm1 + n;
        base1 = base0 + (n / kBlock + 1);
        span = reinterpret_cast<float*>(base1 + (n / kBlock + 1));
        for (int64_t k = 0; k < spanCap + kSpanPad; ++k) {
            span[k] = 0.0f;
        }
    }
    // Splits the indices of n elements into blocks.
    void Plan(int n) {
        for (int b = 0; (b + 1) * kBlock <= n; ++b) {
            PlanBlock(idx0 + b * kBlock, perm0 + b * kBlock, base0 + b);
            PlanBlock(idx1 + b * kBlock, perm1 + b * kBlock, base1 + b);
        }
    }
    static void PlanBlock(const int32_t* idx, int32_t* perm, int32_t* base) {
        int32_t lo = idx[0], hi = idx[0];
        for (int k = 1; k < kBlock; ++k) {
            lo = std::min(lo, idx[k]);
            hi = std::max(hi, idx[k]);
        }
        *base = hi - lo < kBlock ? lo : -1;
        for (int k = 0; k < kBlock; ++k) {
            perm[k] = idx[k] - lo;
        }
    }
};

// The values at the strip's sample columns of one source row (as bytes, and
// as floats when toFloats), and of two rows at once as bytes.
void Gather(GatheredRow* g, const uint8_t* row, const Workspace& w, int n, int channels, bool toFloats);
void GatherPair(GatheredRow* g0, GatheredRow* g1, const uint8_t* row0, const uint8_t* row1, const Workspace& w, int n,
                int channels);
// The same through the float span of an enlarged row.
void GatherFromSpan(GatheredRow* g, const uint8_t* row, const FloatGather& fg, int n);

// Shrinking three-channel rows straight into the destination: each output
// pixel reads its four source pixels and blends them in one pass, with no
// gathered copies in between (the gather would otherwise cost more than the
// blend). Lanes hold R, G, B and a zero; the weights are laid out per lane.
struct DirectLanes {
    float* fx = nullptr;    // 4 lanes per pixel: fx of the pixel
    float* omfx = nullptr;  // 1 - fx
    int p0 = 0;             // pixels [p0, p1) take the vector form
    int p1 = 0;
};

// Lays out the lane weights of a strip of n elements and the pixels the
// vector form covers.
void PlanDirect3(DirectLanes* lanes, const Workspace& w, int n);
// One destination row of a three-channel strip from the source rows row0 and
// row1, with no gathered rows.
void BlendDirect3(uint8_t* out, const uint8_t* row0, const uint8_t* row1, const Workspace& w, const DirectLanes& lanes,
                  float fy, int n);

// Whether the AVX2 routines may run (always false without them).
inline bool HasAvx2() {
#if VIMORA_X86_AVX2_PATHS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace vimora::bilinear

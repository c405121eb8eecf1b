// Bilinear resampling.
//
// Every member computes, per destination element, the single-precision sum
// w00*a + w01*b + w10*c + w11*d (in this order) with w00 = (1-fy)(1-fx),
// w01 = (1-fy)fx, w10 = fy(1-fx), w11 = fy*fx. The members differ only in how
// a destination row or column maps to its two source rows or columns and
// fraction, and in how the sum is stored.
//
// For speed the destination is processed in strips of whole rows (column
// strips when rows are very wide or the heap is short). Per strip the column
// taps are computed once, and each source row the strip needs is gathered
// once (the values at the left and the right sample column of every
// element): kept as bytes when it serves one destination row, converted to
// floats when several destination rows reuse it, and expanded from the
// row's converted span when the row is enlarged. The blend is then plain
// float arithmetic on contiguous arrays, which the compiler vectorises.
// Shrinking three-channel images into plain bytes skips the gathered rows on
// AVX2 hosts: each destination row is blended straight from its two source
// rows, two pixels per vector, as the gather would otherwise cost more than
// the blend.
#include "stages/bilinear_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "diag/log/log.h"
#include "stages/stage_math.h"

#if VIMORA_X86_AVX2_PATHS
#include <immintrin.h>
#endif

namespace {

using vimora::ClampI64;
using vimora::TruncToInt64;

// Two source indices (already inside 0..n-1) and the fraction between them.
struct Tap {
    int64_t i0;
    int64_t i1;
    float f;
};

// Clamping of BilinearChl_uint8 and BilinearChlUint8: the second index is 0
// left of the image, the next index inside, the last index at the far edge.
inline Tap EdgeTap(float pos, int n) {
    const float fl = std::floor(pos);
    const int64_t p0 = TruncToInt64(fl);
    const int64_t last = n - 1;
    Tap t;
    t.i0 = ClampI64(p0, 0, last);
    t.i1 = p0 < 0 ? 0 : (p0 < last ? p0 + 1 : last);
    t.f = pos - fl;
    return t;
}

// Clamping of the crop members: both indices offset by the crop origin and
// clamped to the whole source.
inline Tap CropTap(float pos, int64_t origin, int n) {
    const float fl = std::floor(pos);
    const int64_t p0 = origin + TruncToInt64(fl);
    Tap t;
    t.i0 = ClampI64(p0, 0, n - 1);
    t.i1 = ClampI64(p0 + 1, 0, n - 1);
    t.f = pos - fl;
    return t;
}

// Position in double precision with the float scale widened, narrowed.
inline float PosWidened(int d, float scale) {
    return static_cast<float>((static_cast<double>(d) + 0.5) * static_cast<double>(scale) - 0.5);
}

// Position in single precision throughout.
inline float PosFloat(int d, float scale) { return scale * (static_cast<float>(d) + 0.5f) - 0.5f; }

// The source values a strip needs from one source row: the values at the
// left (a) and the right (b) sample column of every element.
struct GatheredRow {
    int64_t row;
    float* a;     // as floats, when the row is reused by several destination rows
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
    static size_t BytesFor(int elements) {
        return static_cast<size_t>(elements) * kBytesPerElement + 4 * kBytePad;
    }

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

// The kernel bodies, for float or byte samples; the kernels below take plain
// restrict pointers so that the compiler keeps the invariants in registers
// and vectorises the loop.
template <class T>
inline void BlendBytesBody(uint8_t* __restrict out, const T* __restrict a0, const T* __restrict b0,
                           const T* __restrict a1, const T* __restrict b1, const float* __restrict fx,
                           const float* __restrict omfx, float fy, int n) {
    const float omfy = 1.0f - fy;
    for (int e = 0; e < n; ++e) {
        out[e] = static_cast<uint8_t>(static_cast<int>(BlendOne(fy, omfy, fx[e], omfx[e], a0[e], b0[e], a1[e], b1[e])));
    }
}

template <class T>
inline int BlendCountBody(uint8_t* __restrict out, const T* __restrict a0, const T* __restrict b0,
                          const T* __restrict a1, const T* __restrict b1, const float* __restrict fx,
                          const float* __restrict omfx, float fy, int n) {
    const float omfy = 1.0f - fy;
    int count = 0;
    for (int e = 0; e < n; ++e) {
        const int v = static_cast<int>(BlendOne(fy, omfy, fx[e], omfx[e], a0[e], b0[e], a1[e], b1[e]));
        out[e] = static_cast<uint8_t>(v);
        count += v == 255 ? 1 : 0;
    }
    return count;
}

template <class T>
inline void BlendFloatsBody(float* __restrict sums, const T* __restrict a0, const T* __restrict b0,
                            const T* __restrict a1, const T* __restrict b1, const float* __restrict fx,
                            const float* __restrict omfx, float fy, int n) {
    const float omfy = 1.0f - fy;
    for (int e = 0; e < n; ++e) {
        sums[e] = BlendOne(fy, omfy, fx[e], omfx[e], a0[e], b0[e], a1[e], b1[e]);
    }
}

#define VIMORA_BLEND_PARAMS(T)                                                                             \
    const T *__restrict a0, const T *__restrict b0, const T *__restrict a1, const T *__restrict b1,       \
        const float *__restrict fx, const float *__restrict omfx, float fy, int n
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

// Elements [e0, e0 + n) of a strip row into bytes; returns the count of 255s
// when kCount.
template <bool kCount>
int BlendRowToBytes(uint8_t* out, const Blend& bl, int e0, int n) {
    const float* fx = bl.taps.fx + e0;
    const float* omfx = bl.taps.omfx + e0;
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

void BlendRowToFloats(float* sums, const Blend& bl, int e0, int n) {
    const float* fx = bl.taps.fx + e0;
    const float* omfx = bl.taps.omfx + e0;
    if (bl.bytes) {
        BlendToFloatsB(sums, bl.r0.ba + e0, bl.r0.bb + e0, bl.r1.ba + e0, bl.r1.bb + e0, fx, omfx, bl.fy, n);
    } else {
        BlendToFloatsF(sums, bl.r0.a + e0, bl.r0.b + e0, bl.r1.a + e0, bl.r1.b + e0, fx, omfx, bl.fy, n);
    }
}

VIMORA_SIMD_CLONES
void BytesToFloats(float* __restrict out, const uint8_t* __restrict in, int n) {
    for (int e = 0; e < n; ++e) {
        out[e] = static_cast<float>(in[e]);
    }
}

// The bytes of one source row at the strip's sample columns, as floats.
// Byte by byte: elements [e0, e1).
inline void GatherBytes(uint8_t* __restrict a, uint8_t* __restrict b, const uint8_t* row, const int32_t* off0,
                        const int32_t* off1, int e0, int e1) {
    for (int e = e0; e < e1; ++e) {
        a[e] = row[off0[e]];
        b[e] = row[off1[e]];
    }
}

inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof(v)); }

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The bytes of one source row at the strip's sample columns, as floats.
// Pixels whose two samples are neighbours are copied whole: for one
// channel both bytes with one 16-bit load; for three channels the left
// pixel with a 32-bit load at its first byte and the right one with a
// 32-bit load ending at its last byte, so no load passes the right pixel.
void Gather(GatheredRow* g, const uint8_t* row, const Workspace& w, int n, int channels, bool toFloats) {
    const int32_t* off0 = w.taps.off0;
    const int32_t* off1 = w.taps.off1;
    uint8_t* __restrict a = g->ba;
    uint8_t* __restrict b = g->bb;
    const int pixLo = w.pixLo;
    const int pixHi = w.pixHi;
    if (kLittleEndian && channels == 1) {
        GatherBytes(a, b, row, off0, off1, 0, pixLo);
        for (int e = pixLo; e < pixHi; ++e) {
            const uint16_t v = Load16(row + off0[e]);
            a[e] = static_cast<uint8_t>(v);
            b[e] = static_cast<uint8_t>(v >> 8);
        }
        GatherBytes(a, b, row, off0, off1, pixHi, n);
    } else if (kLittleEndian && channels == 3) {
        GatherBytes(a, b, row, off0, off1, 0, 3 * pixLo);
        for (int p = pixLo; p < pixHi; ++p) {
            const uint8_t* left = row + off0[3 * p];
            Store32(a + 3 * p, Load32(left));
            Store32(b + 3 * p, Load32(left + 2) >> 8);
        }
        GatherBytes(a, b, row, off0, off1, 3 * pixHi, n);
    } else {
        GatherBytes(a, b, row, off0, off1, 0, n);
    }
    if (toFloats) {
        BytesToFloats(g->a, a, n);
        BytesToFloats(g->b, b, n);
    }
}

// Both rows of a destination row at once, as bytes (shrinking, where both
// rows are new for every destination row): the offsets are read once and
// twice as many loads are in flight.
void GatherPair(GatheredRow* g0, GatheredRow* g1, const uint8_t* row0, const uint8_t* row1, const Workspace& w,
                int n, int channels) {
    const int32_t* off0 = w.taps.off0;
    const int32_t* off1 = w.taps.off1;
    uint8_t* __restrict a0 = g0->ba;
    uint8_t* __restrict b0 = g0->bb;
    uint8_t* __restrict a1 = g1->ba;
    uint8_t* __restrict b1 = g1->bb;
    const int pixLo = w.pixLo;
    const int pixHi = w.pixHi;
    if (kLittleEndian && channels == 3) {
        GatherBytes(a0, b0, row0, off0, off1, 0, 3 * pixLo);
        GatherBytes(a1, b1, row1, off0, off1, 0, 3 * pixLo);
        for (int p = pixLo; p < pixHi; ++p) {
            const int32_t o = off0[3 * p];
            Store32(a0 + 3 * p, Load32(row0 + o));
            Store32(b0 + 3 * p, Load32(row0 + o + 2) >> 8);
            Store32(a1 + 3 * p, Load32(row1 + o));
            Store32(b1 + 3 * p, Load32(row1 + o + 2) >> 8);
        }
        GatherBytes(a0, b0, row0, off0, off1, 3 * pixHi, n);
        GatherBytes(a1, b1, row1, off0, off1, 3 * pixHi, n);
    } else if (kLittleEndian && channels == 1) {
        GatherBytes(a0, b0, row0, off0, off1, 0, pixLo);
        GatherBytes(a1, b1, row1, off0, off1, 0, pixLo);
        for (int e = pixLo; e < pixHi; ++e) {
            const int32_t o = off0[e];
            const uint16_t v0 = Load16(row0 + o);
            const uint16_t v1 = Load16(row1 + o);
            a0[e] = static_cast<uint8_t>(v0);
            b0[e] = static_cast<uint8_t>(v0 >> 8);
            a1[e] = static_cast<uint8_t>(v1);
            b1[e] = static_cast<uint8_t>(v1 >> 8);
        }
        GatherBytes(a0, b0, row0, off0, off1, pixHi, n);
        GatherBytes(a1, b1, row1, off0, off1, pixHi, n);
    } else {
        GatherBytes(a0, b0, row0, off0, off1, 0, n);
        GatherBytes(a1, b1, row1, off0, off1, 0, n);
    }
}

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
        return static_cast<size_t>(n) * 4 * sizeof(int32_t) + static_cast<size_t>(n / kBlock + 1) * 2 * sizeof(int32_t) +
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

#if VIMORA_X86_AVX2_PATHS
// One block of 8: a load of 8 neighbouring span entries and a permutation
// when they cover the block, else a gather.
__attribute__((target("avx2"))) inline __m256 ExpandBlock(const float* span, const int32_t* idx, const int32_t* perm,
                                                          int32_t base) {
    if (base >= 0) {
        const __m256 v = _mm256_loadu_ps(span + base);
        return _mm256_permutevar8x32_ps(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(perm)));
    }
    return _mm256_i32gather_ps(span, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx)), 4);
}

__attribute__((target("avx2"))) void GatherFloatsAvx2(float* __restrict a, float* __restrict b, const FloatGather& fg,
                                                      int n) {
    int e = 0;
    for (int blk = 0; e + FloatGather::kBlock <= n; e += FloatGather::kBlock, ++blk) {
        _mm256_storeu_ps(a + e, ExpandBlock(fg.span, fg.idx0 + e, fg.perm0 + e, fg.base0[blk]));
        _mm256_storeu_ps(b + e, ExpandBlock(fg.span, fg.idx1 + e, fg.perm1 + e, fg.base1[blk]));
    }
    for (; e < n; ++e) {
        a[e] = fg.span[fg.idx0[e]];
        b[e] = fg.span[fg.idx1[e]];
    }
}
#endif

void GatherFloats(float* __restrict a, float* __restrict b, const FloatGather& fg, int n) {
#if VIMORA_X86_AVX2_PATHS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        GatherFloatsAvx2(a, b, fg, n);
        return;
    }
#endif
    for (int e = 0; e < n; ++e) {
        a[e] = fg.span[fg.idx0[e]];
        b[e] = fg.span[fg.idx1[e]];
    }
}

void GatherFromSpan(GatheredRow* g, const uint8_t* row, const FloatGather& fg, int n) {
    BytesToFloats(fg.span, row + fg.spanLo, fg.spanLen);
    GatherFloats(g->a, g->b, fg, n);
}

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

// Elements [e0, e1) of a destination row from the two source rows, one by one.
inline void BlendDirectScalar(uint8_t* out, const uint8_t* row0, const uint8_t* row1, const StripTaps& taps, float fy,
                              int e0, int e1) {
    const float omfy = 1.0f - fy;
    for (int e = e0; e < e1; ++e) {
        const float a = row0[taps.off0[e]], b = row0[taps.off1[e]];
        const float c = row1[taps.off0[e]], d = row1[taps.off1[e]];
        out[e] = static_cast<uint8_t>(static_cast<int>(BlendOne(fy, omfy, taps.fx[e], taps.omfx[e], a, b, c, d)));
    }
}

#if VIMORA_X86_AVX2_PATHS
// Pixels [p0, p1) (a multiple of 4 of them) whose two samples are neighbours:
// an 8-byte load at the left pixel holds both. Each group of 4 pixels stores
// 16 bytes, the last 4 of which belong to the next pixels and are rewritten.
// Pixels p and p + 1 (lanes R, G, B, 0 each): the truncated sums.
__attribute__((target("avx2"))) inline __m256i BlendTwoAvx2(const uint8_t* row0, const uint8_t* row1,
                                                             const int32_t* off0, const DirectLanes& lanes,
                                                             __m256 vfy, __m256 vomfy, int p) {
    // left R G B of pixel p, of pixel p + 1, then their right pixels
    const __m128i split = _mm_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1);
    const int32_t o = off0[3 * p];
    const int32_t q = off0[3 * p + 3];
    int64_t v0, u0, v1, u1;
    std::memcpy(&v0, row0 + o, 8);
    std::memcpy(&u0, row0 + q, 8);
    std::memcpy(&v1, row1 + o, 8);
    std::memcpy(&u1, row1 + q, 8);
    const __m128i x0 = _mm_shuffle_epi8(_mm_set_epi64x(u0, v0), split);
    const __m128i x1 = _mm_shuffle_epi8(_mm_set_epi64x(u1, v1), split);
    const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x0));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(x0, 8)));
    const __m256 c = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x1));
    const __m256 d = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(x1, 8)));
    const __m256 fx = _mm256_loadu_ps(lanes.fx + 4 * p);
    const __m256 omfx = _mm256_loadu_ps(lanes.omfx + 4 * p);
    const __m256 w00 = _mm256_mul_ps(vomfy, omfx);
    const __m256 w01 = _mm256_mul_ps(vomfy, fx);
    const __m256 w10 = _mm256_mul_ps(vfy, omfx);
    const __m256 w11 = _mm256_mul_ps(vfy, fx);
    __m256 sum = _mm256_add_ps(_mm256_mul_ps(w00, a), _mm256_mul_ps(w01, b));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(w10, c));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(w11, d));
    return _mm256_cvttps_epi32(sum);
}

// Pixels [p0, p1) (a multiple of 4 of them) whose two samples are neighbours:
// an 8-byte load at the left pixel holds both. Each group of 4 pixels stores
// 16 bytes, the last 4 of which belong to the next pixels and are rewritten.
__attribute__((target("avx2"))) void BlendDirect3Avx2(uint8_t* out, const uint8_t* row0, const uint8_t* row1,
                                                      const int32_t* off0, const DirectLanes& lanes, float fy, int p0,
                                                      int p1) {
    const __m256 vfy = _mm256_set1_ps(fy);
    const __m256 vomfy = _mm256_set1_ps(1.0f - fy);
    const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int p = p0; p < p1; p += 4) {
        const __m256i s01 = BlendTwoAvx2(row0, row1, off0, lanes, vfy, vomfy, p);
        const __m256i s23 = BlendTwoAvx2(row0, row1, off0, lanes, vfy, vomfy, p + 2);
        const __m256i b8 = _mm256_packus_epi16(_mm256_packs_epi32(s01, s23), _mm256_setzero_si256());
        // lane 0: pixels p, p + 2; lane 1: pixels p + 1, p + 3
        const __m128i px = _mm_unpacklo_epi32(_mm256_castsi256_si128(b8), _mm256_extracti128_si256(b8, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * p), _mm_shuffle_epi8(px, squeeze));
    }
}
#endif

// Lays out the lane weights of a strip of n elements and the pixels the
// vector form covers: neighbouring samples whose 8-byte loads stay within
// the sampled part of the row, in groups of 4 that are followed by at least
// two more pixels of the strip (a group's store passes it by 4 bytes).
void PlanDirect3(DirectLanes* lanes, const Workspace& w, int n) {
    const int pixels = n / 3;
    int32_t end = 0;  // one past the last byte the strip samples
    for (int e = 0; e < n; ++e) {
        end = std::max(end, std::max(w.taps.off0[e], w.taps.off1[e]) + 1);
    }
    for (int p = 0; p < pixels; ++p) {
        for (int k = 0; k < 4; ++k) {
            lanes->fx[4 * p + k] = w.taps.fx[3 * p];
            lanes->omfx[4 * p + k] = w.taps.omfx[3 * p];
        }
    }
    int p1 = std::min(w.pixHi, pixels - 2);
    while (p1 > w.pixLo && w.taps.off0[3 * (p1 - 1)] + 8 > end) {
        --p1;
    }
    lanes->p0 = w.pixLo;
    lanes->p1 = p1 > w.pixLo ? w.pixLo + (p1 - w.pixLo) / 4 * 4 : w.pixLo;
}

// One destination row of a three-channel strip from the source rows row0 and
// row1, with no gathered rows.
void BlendDirect3(uint8_t* out, const uint8_t* row0, const uint8_t* row1, const Workspace& w, const DirectLanes& lanes,
                  float fy, int n) {
    BlendDirectScalar(out, row0, row1, w.taps, fy, 0, 3 * lanes.p0);
#if VIMORA_X86_AVX2_PATHS
    if (lanes.p1 > lanes.p0) {
        BlendDirect3Avx2(out, row0, row1, w.taps.off0, lanes, fy, lanes.p0, lanes.p1);
    }
#endif
    BlendDirectScalar(out, row0, row1, w.taps, fy, 3 * lanes.p1, n);
}

// Sinks that store plain bytes into a strided destination may take rows
// blended straight from the source.
template <class SinkFn>
struct DirectRow {
    static constexpr bool kAble = false;
    static uint8_t* Of(const SinkFn&, int, int64_t) { return nullptr; }
};

bool HasAvx2() {
#if VIMORA_X86_AVX2_PATHS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

// Resamples a dstW x dstH grid. rowTap(i) and colTap(j) give the taps;
// sink(i, e0, n, blend) writes elements e0 .. e0 + n - 1 of destination row
// i (element = column * channels + channel).
template <class RowTapFn, class ColTapFn, class SinkFn>
void Resample(const uint8_t* src, int srcStride, int channels, int dstW, int dstH, RowTapFn rowTap, ColTapFn colTap,
              SinkFn sink) {
    const int64_t ch = channels;
    const int64_t rowElems = static_cast<int64_t>(dstW) * ch;
    const size_t srcRowBytes = static_cast<size_t>(srcStride) * static_cast<size_t>(channels);

    Workspace ws;
    const int64_t want = rowElems < kMaxStrip ? rowElems : kMaxStrip;
    std::unique_ptr<uint8_t[]> heap(new (std::nothrow) uint8_t[Workspace::BytesFor(static_cast<int>(want))]);
    alignas(16) uint8_t stack[kStackStrip * Workspace::kBytesPerElement + 4 * Workspace::kBytePad];
    if (heap) {
        ws.Carve(heap.get(), static_cast<int>(want));
    } else {
        ws.Carve(stack, kStackStrip);
    }
    StripTaps& taps = ws.taps;
    // Strips hold whole pixels when a pixel fits.
    const int64_t strip = ws.cap >= ch ? ws.cap / ch * ch : ws.cap;
    const bool wholePixels = strip % ch == 0;
    // The float gather pays when the destination row is wider than the source row.
    const int64_t srcRowElems = static_cast<int64_t>(srcStride) * ch;
    FloatGather fg;
    std::unique_ptr<uint8_t[]> fgHeap;
    if (heap && strip == rowElems && rowElems > 2 * srcRowElems && srcRowElems < (int64_t{1} << 24)) {
        fgHeap.reset(new (std::nothrow) uint8_t[FloatGather::BytesFor(rowElems, srcRowElems)]);
        if (fgHeap) {
            fg.Carve(fgHeap.get(), rowElems, srcRowElems);
        }
    }

    // Gathered rows stay bytes when each serves about one destination row
    // (shrinking in height); when several destination rows reuse them they are
    // converted to floats once.
    const Tap firstRow = rowTap(0);
    const Tap lastRow = rowTap(dstH - 1);
    const int64_t rowSpan = std::max(std::max(firstRow.i0, firstRow.i1), std::max(lastRow.i0, lastRow.i1)) -
                            std::min(std::min(firstRow.i0, firstRow.i1), std::min(lastRow.i0, lastRow.i1)) + 1;
    const bool bytesMode = !fgHeap && dstH <= rowSpan;
    // Shrinking three-channel images into plain bytes: rows blended straight
    // from the source where the CPU has the vector form.
    DirectLanes lanes;
    std::unique_ptr<float[]> laneHeap;
    if (bytesMode && ch == 3 && wholePixels && HasAvx2() && DirectRow<SinkFn>::kAble) {
        laneHeap.reset(new (std::nothrow) float[static_cast<size_t>(strip / ch) * 8]);
        if (laneHeap) {
            lanes.fx = laneHeap.get();
            lanes.omfx = lanes.fx + static_cast<size_t>(strip / ch) * 4;
        }
    }

    for (int64_t e0 = 0; e0 < rowElems; e0 += strip) {
        const int n = static_cast<int>(rowElems - e0 < strip ? rowElems - e0 : strip);
        {
            int64_t j = e0 / ch;
            int64_t k = e0 % ch;
            Tap t = colTap(static_cast<int>(j));
            for (int e = 0; e < n; ++e) {
                taps.off0[e] = static_cast<int32_t>(t.i0 * ch + k);
                taps.off1[e] = static_cast<int32_t>(t.i1 * ch + k);
                taps.fx[e] = t.f;
                taps.omfx[e] = 1.0f - t.f;
                if (++k == ch && e + 1 < n) {
                    k = 0;
                    t = colTap(static_cast<int>(++j));
                }
            }
            // Neighbouring samples form one run between the clamped edges.
            ws.pixLo = 0;
            ws.pixHi = 0;
            if (wholePixels) {
                const int pixels = static_cast<int>(n / ch);
                int lo = 0;
                while (lo < pixels && taps.off1[lo * ch] != taps.off0[lo * ch] + ch) {
                    ++lo;
                }
                int hi = pixels;
                while (hi > lo && taps.off1[(hi - 1) * ch] != taps.off0[(hi - 1) * ch] + ch) {
                    --hi;
                }
                bool run = true;
                for (int p = lo; p < hi && run; ++p) {
                    run = taps.off1[p * ch] == taps.off0[p * ch] + ch;
                }
                if (run) {
                    ws.pixLo = lo;
                    ws.pixHi = hi;
                }
            }
            if (fgHeap) {
                int32_t lo = taps.off0[0], hi = taps.off0[0];
                for (int e = 0; e < n; ++e) {
                    lo = std::min(lo, std::min(taps.off0[e], taps.off1[e]));
                    hi = std::max(hi, std::max(taps.off0[e], taps.off1[e]));
                }
                fg.spanLo = lo;
                fg.spanLen = static_cast<int>(hi - lo + 1);
                for (int e = 0; e < n; ++e) {
                    fg.idx0[e] = static_cast<int32_t>(taps.off0[e] - lo);
                    fg.idx1[e] = static_cast<int32_t>(taps.off1[e] - lo);
                }
                fg.Plan(n);
            }
            if (laneHeap) {
                PlanDirect3(&lanes, ws, n);
            }
        }
        GatheredRow* r0 = &ws.rows[0];
        GatheredRow* r1 = &ws.rows[1];
        r0->row = -1;
        r1->row = -1;
        for (int i = 0; i < dstH; ++i) {
            const Tap t = rowTap(i);
            const bool fresh = r0->row != t.i0 && r0->row != t.i1 && r1->row != t.i0 && r1->row != t.i1;
            if (bytesMode && fresh && t.i0 != t.i1) {
                if (laneHeap) {
                    // The gathered rows keep what they hold.
                    BlendDirect3(DirectRow<SinkFn>::Of(sink, i, e0), src + static_cast<size_t>(t.i0) * srcRowBytes,
                                 src + static_cast<size_t>(t.i1) * srcRowBytes, ws, lanes, t.f, n);
                    continue;
                }
                GatherPair(r0, r1, src + static_cast<size_t>(t.i0) * srcRowBytes,
                           src + static_cast<size_t>(t.i1) * srcRowBytes, ws, n, channels);
                r0->row = t.i0;
                r1->row = t.i1;
            }
            if (r0->row != t.i0) {
                if (r1->row == t.i0) {
                    std::swap(r0, r1);
                } else {
                    if (fgHeap) {
                        GatherFromSpan(r0, src + static_cast<size_t>(t.i0) * srcRowBytes, fg, n);
                    } else {
                        Gather(r0, src + static_cast<size_t>(t.i0) * srcRowBytes, ws, n, channels, !bytesMode);
                    }
                    r0->row = t.i0;
                }
            }
            if (r1->row != t.i1) {
                if (fgHeap) {
                    GatherFromSpan(r1, src + static_cast<size_t>(t.i1) * srcRowBytes, fg, n);
                } else {
                    Gather(r1, src + static_cast<size_t>(t.i1) * srcRowBytes, ws, n, channels, !bytesMode);
                }
                r1->row = t.i1;
            }
            sink(i, e0, n, Blend{*r0, *r1, taps, t.f, bytesMode});
        }
    }
}

// A source row's bytes must be addressable with 32-bit offsets.
bool SourceRowFits(int srcStride, int channels) {
    return static_cast<int64_t>(srcStride) * channels <= INT32_MAX;
}

bool SizesValid(int dstW, int dstH, int dstStride, int srcW, int srcH, int srcStride, int channels) {
    return dstW > 0 && dstH > 0 && dstStride >= dstW && srcW > 0 && srcH > 0 && srcStride >= srcW && channels > 0 &&
           SourceRowFits(srcStride, channels);
}

void LogInvalidSizes(const char* func, int dstW, int dstH, int dstStride, int srcW, int srcH, int srcStride,
                     int channels) {
    VLOG_AS(vimora::kLogError, func,
            "invalid size! dstW = %d, dstH = %d, dstStride = %d, srcW = %d, srcH = %d, srcStride = %d, "
            "channels = %d\n",
            dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
}

// Stores truncated sums as bytes into a strided destination; counts the
// stored 255s when kCount.
template <bool kCount>
struct ByteStore {
    uint8_t* dst;
    size_t rowBytes;  // dstStride * channels
    int64_t* count;
    void operator()(int i, int64_t e0, int n, const Blend& blend) const {
        uint8_t* o = dst + static_cast<size_t>(i) * rowBytes + static_cast<size_t>(e0);
        const int c = BlendRowToBytes<kCount>(o, blend, 0, n);
        if (kCount) {
            *count += c;
        }
    }
};

template <>
struct DirectRow<ByteStore<false>> {
    static constexpr bool kAble = true;
    static uint8_t* Of(const ByteStore<false>& s, int i, int64_t e0) {
        return s.dst + static_cast<size_t>(i) * s.rowBytes + static_cast<size_t>(e0);
    }
};

// The uniform-scale members without a crop.
template <bool kCount>
void ResampleFloat(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                   int srcStride, int channels, int64_t* count) {
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    ByteStore<kCount> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), count};
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return EdgeTap(PosFloat(i, sy), srcH); },
        [&](int j) { return EdgeTap(PosFloat(j, sx), srcW); }, store);
}

// The 2% test shared by the two mask members.
constexpr float kMinValidRatio = 0.02f;

}  // namespace

long BilinearChl_uint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                       int srcStride, int channels) {
    if (dst == nullptr || src == nullptr || !SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        return 0;
    }
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    ByteStore<false> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), nullptr};
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return EdgeTap(PosWidened(i, sy), srcH); },
        [&](int j) { return EdgeTap(PosWidened(j, sx), srcW); }, store);
    return 0;
}

TRetCode BilinearChlUint8(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride, int srcW, int srcH,
                          int srcStride, int channels) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        LogInvalidSizes(__func__, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    ResampleFloat<false>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, nullptr);
    return RC_OK;
}

TRetCode BilinearChlUint8AndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                                           int srcW, int srcH, int srcStride, int channels) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        LogInvalidSizes(__func__, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    int64_t count = 0;
    ResampleFloat<true>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, channels, &count);
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(dstW) * dstH);
    VLOGI("validPixelRatio = %f, validPixelNum = %d", ratio, static_cast<int>(count));
    if (ratio < kMinValidRatio) {
        VLOGE("the Mask is not valid!, validPixelRatio = %f < 0.02f", ratio);
        return RC_InvalidArgument;
    }
    return RC_OK;
}

TRetCode BilinearChlUint8CropAndCheckMaskValid(uint8_t* dst, const uint8_t* src, int dstW, int dstH, int dstStride,
                                               int srcW, int srcH, int srcStride, int channels, int cropX, int cropY,
                                               int cropW, int cropH) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (!SizesValid(dstW, dstH, dstStride, srcW, srcH, srcStride, channels)) {
        LogInvalidSizes(__func__, dstW, dstH, dstStride, srcW, srcH, srcStride, channels);
        return RC_InvalidArgument;
    }
    const float sx = static_cast<float>(cropW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(cropH) / static_cast<float>(dstH);
    int64_t count = 0;
    ByteStore<true> store{dst, static_cast<size_t>(dstStride) * static_cast<size_t>(channels), &count};
    Resample(
        src, srcStride, channels, dstW, dstH, [&](int i) { return CropTap(PosFloat(i, sy), cropY, srcH); },
        [&](int j) { return CropTap(PosFloat(j, sx), cropX, srcW); }, store);
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(dstW) * dstH);
    if (ratio < kMinValidRatio) {
        VLOGE("the Mask is not valid!, validPixelRatio = %f < 0.02f", ratio);
        return RC_InvalidArgument;
    }
    return RC_OK;
}

TRetCode BilinearChlUint8CropAndBackToDstROI(uint16_t* dst, const uint8_t* src, int roiX, int roiY, int roiW,
                                             int roiH, int side, int srcW, int srcH, int srcStride, int channels,
                                             int cropX, int cropY, int cropW, int cropH, int phoneAngle) {
    if (dst == nullptr || src == nullptr) {
        VLOGE("nullptr! dst = %p, src = %p\n", static_cast<void*>(dst), static_cast<const void*>(src));
        return RC_NullPointer;
    }
    if (side < 1 || srcW < 1 || srcH < 1 || srcStride < srcW || channels < 1 || !SourceRowFits(srcStride, channels)) {
        VLOGE("invalid size! side = %d, srcW = %d, srcH = %d, srcStride = %d, channels = %d\n", side, srcW, srcH,
              srcStride, channels);
        return RC_InvalidArgument;
    }
    if (phoneAngle != 0 && phoneAngle != 90 && phoneAngle != 180 && phoneAngle != 270) {
        return RC_OK;
    }
    if (roiW < 1 || roiH < 1) {
        return RC_OK;  // an empty window: nothing to write
    }
    // Every window pixel must land in the side x side grid whatever the turn,
    // so the whole unturned window must lie inside it.
    const int64_t x0 = roiX;
    const int64_t y0 = roiY;
    if (x0 < 0 || y0 < 0 || x0 + roiW > side || y0 + roiH > side) {
        VLOGW("AddFaceToNetInput downsample idx out of net input!");
        return RC_NoImplementation;
    }
    const int64_t s = side;
    const int64_t ch = channels;
    // P = base + x * dx + y * dy for the turned grid.
    int64_t base = 0, dx = 0, dy = 0;
    switch (phoneAngle) {
        case 0:
            base = 0, dx = 1, dy = s;
            break;
        case 90:
            base = s - 1, dx = s, dy = -1;
            break;
        case 180:
            base = s * (s - 1) + (s - 1), dx = -1, dy = -s;
            break;
        default:  // 270
            base = s * (s - 1), dx = -s, dy = 1;
            break;
    }
    const float sx = static_cast<float>(cropW) / static_cast<float>(roiW);
    const float sy = static_cast<float>(cropH) / static_cast<float>(roiH);
    auto store = [&](int i, int64_t e0, int n, const Blend& blend) {
        const int64_t rowBase = base + (y0 + i) * dy;
        int64_t j = e0 / ch;
        int64_t k = e0 % ch;
        constexpr int kChunk = 256;
        float sums[kChunk];
        for (int c0 = 0; c0 < n; c0 += kChunk) {
            const int m = n - c0 < kChunk ? n - c0 : kChunk;
            BlendRowToFloats(sums, blend, c0, m);
            for (int e = 0; e < m; ++e) {
                const int64_t p = rowBase + (x0 + j) * dx;
                dst[k + ch * p] = static_cast<uint16_t>(static_cast<int>(sums[e] * 255.0f));
                if (++k == ch) {
                    k = 0;
                    ++j;
                }
            }
        }
    };
    Resample(
        src, srcStride, channels, roiW, roiH, [&](int i) { return CropTap(PosFloat(i, sy), cropY, srcH); },
        [&](int j) { return CropTap(PosFloat(j, sx), cropX, srcW); }, store);
    return RC_OK;
}

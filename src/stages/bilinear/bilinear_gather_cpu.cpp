// Gathering the source values a strip samples from one source row: byte by
// byte, whole neighbouring pixels at once, or (enlarging rows) from the
// row's span converted to floats, with the AVX2 gather where the CPU has it.
#include <cstdint>
#include <cstring>

#include "stages/bilinear/bilinear_strip.h"

#if VIMORA_X86_AVX2_PATHS
#include <immintrin.h>
#endif

namespace vimora::bilinear {

namespace {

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

}  // namespace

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
void GatherPair(GatheredRow* g0, GatheredRow* g1, const uint8_t* row0, const uint8_t* row1, const Workspace& w, int n,
                int channels) {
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

namespace {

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
    if (HasAvx2()) {
        GatherFloatsAvx2(a, b, fg, n);
        return;
    }
#endif
    for (int e = 0; e < n; ++e) {
        a[e] = fg.span[fg.idx0[e]];
        b[e] = fg.span[fg.idx1[e]];
    }
}

}  // namespace

void GatherFromSpan(GatheredRow* g, const uint8_t* row, const FloatGather& fg, int n) {
    BytesToFloats(fg.span, row + fg.spanLo, fg.spanLen);
    GatherFloats(g->a, g->b, fg, n);
}

}  // namespace vimora::bilinear

// Shrinking three-channel rows blended straight from the two source rows
// into the destination (AVX2 hosts), with no gathered copies in between.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "stages/bilinear/bilinear_strip.h"

#if VIMORA_X86_AVX2_PATHS
#include <immintrin.h>
#endif

namespace vimora::bilinear {

namespace {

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
// Pixels p and p + 1 (lanes R, G, B, 0 each): the truncated sums.
__attribute__((target("avx2"))) inline __m256i BlendTwoAvx2(const uint8_t* row0, const uint8_t* row1,
                                                            const int32_t* off0, const DirectLanes& lanes, __m256 vfy,
                                                            __m256 vomfy, int p) {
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

}  // namespace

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

}  // namespace vimora::bilinear

#include "model/lut_merge.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "log/log.h"
#include "model/lut_geometry.h"

namespace vimora {
namespace {

constexpr int kPlane = kLutDim * kLutDim;
constexpr int kCells = kLutIntervals;  // cells per axis
constexpr int kMaxTablesPerPass = 2;   // foreground and skin share their basis tables

std::atomic<bool> gWideVectorsAllowed{true};

bool AnyNull(const char* func, const float* lutsF, const float* outTF, const float* outTSkin, const float* lutMergedF,
             const float* lutMergedSkin, const float* lutsB, const float* outTB, const float* lutMergedB) {
    if (lutsF != nullptr && outTF != nullptr && outTSkin != nullptr && lutMergedF != nullptr &&
        lutMergedSkin != nullptr && lutsB != nullptr && outTB != nullptr && lutMergedB != nullptr) {
        return false;
    }
    VLOG_AS(kLogError, func,
            "nullptr! lutsF = %p, outTF = %p, outTSkin = %p, lutMergedF = %p, lutMergedSkin = %p, lutsB = %p, "
            "outTB = %p, lutMergedB = %p",
            static_cast<const void*>(lutsF), static_cast<const void*>(outTF), static_cast<const void*>(outTSkin),
            static_cast<const void*>(lutMergedF), static_cast<const void*>(lutMergedSkin),
            static_cast<const void*>(lutsB), static_cast<const void*>(outTB), static_cast<const void*>(lutMergedB));
    return true;
}

// The five-term mix of element i, summed in table order. Every vector form
// below performs the same operations in the same order on each element, so
// all forms give identical floats.
inline float Mix(const float* luts, const float* w, int i) {
    return (((luts[i] * w[0] + luts[kLutFloats + i] * w[1]) + luts[2 * kLutFloats + i] * w[2]) +
            luts[3 * kLutFloats + i] * w[3]) +
           luts[4 * kLutFloats + i] * w[4];
}

// Plane z of a mixed table, 33 x 33 values per channel.
struct MixedPlane {
    alignas(32) float ch[kLutChannels][kPlane];
};

// One pass mixes `count` tables from the same five basis tables, so their
// basis values are read once.
struct MergePass {
    const float* luts;
    int count;
    const float* w[kMaxTablesPerPass];
    float* merged[kMaxTablesPerPass];
    const char* names[kMaxTablesPerPass];
};

float* GroupOf(float* merged, int x, int y, int z) {
    return merged + kMergedFloatsPerVertex * (x + kLutDim * y + kPlane * z);
}

// Slot 0 of the three groups of vertex (x, y) of plane z.
inline void PutSlotZero(const MixedPlane& plane, int x, int y, int z, float* merged) {
    float* group = GroupOf(merged, x, y, z);
    const int p = x + kLutDim * y;
    group[0] = plane.ch[0][p];
    group[kCornerSlots] = plane.ch[1][p];
    group[2 * kCornerSlots] = plane.ch[2][p];
}

// The mixing functions also tell which tables got a value that is not
// finite (bit t for table t of the pass), on the values still in registers:
// x * 0 is 0 for a finite x and NaN for an infinite or NaN one, and a NaN
// stays in a sum, so one multiply-add per vector finds a damaged basis value
// (which no weight, not even 0, can mask) as well as a non-finite weight or
// an overflowing mix. Each value is first scaled by kBeyondTableScale, so a
// finite value beyond kMaxTableMagnitude overflows and is caught the same way.
using NonFiniteMask = unsigned;

// Mixing of the tail vertices of a plane that no vector step covers.
NonFiniteMask MixTail(const MergePass& pass, int z, int from, MixedPlane* out) {
    const int base = kLutChannels * kPlane * z;
    NonFiniteMask bad = 0;
    for (int v = from; v < kPlane; ++v) {
        for (int t = 0; t < pass.count; ++t) {
            for (int c = 0; c < kLutChannels; ++c) {
                const float m = Mix(pass.luts, pass.w[t], base + kLutChannels * v + c);
                out[t].ch[c][v] = m;
                if (!((m * kBeyondTableScale) * 0.0f == 0.0f)) {
                    bad |= 1u << t;
                }
            }
        }
    }
    return bad;
}

// ---- Portable form (four lanes; NEON on the phone, SSE on x86-64) ----

using V4 = float __attribute__((vector_size(16)));

inline V4 Load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store4(float* p, V4 v) { std::memcpy(p, &v, sizeof(v)); }

inline bool LanesNonZero(V4 v) { return ((v[0] + v[1]) + (v[2] + v[3])) != 0.0f; }

// Mixes plane z, four vertices (twelve values) at a time, split by channel.
NonFiniteMask MixPlanes4(const MergePass& pass, int z, MixedPlane* out) {
    const V4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const V4 scale = {kBeyondTableScale, kBeyondTableScale, kBeyondTableScale, kBeyondTableScale};
    V4 check[kMaxTablesPerPass] = {zero, zero};
    V4 wv[kMaxTablesPerPass][kBasisLutCount];
    for (int t = 0; t < pass.count; ++t) {
        for (int k = 0; k < kBasisLutCount; ++k) {
            const float w = pass.w[t][k];
            wv[t][k] = V4{w, w, w, w};
        }
    }
    const int base = kLutChannels * kPlane * z;
    int v = 0;
    for (; v + 4 <= kPlane; v += 4) {
        const float* src = pass.luts + base + kLutChannels * v;
        V4 l[kBasisLutCount][3];
        for (int k = 0; k < kBasisLutCount; ++k) {
            for (int j = 0; j < 3; ++j) {
                l[k][j] = Load4(src + k * kLutFloats + 4 * j);
            }
        }
        for (int t = 0; t < pass.count; ++t) {
            const V4* w = wv[t];
            V4 m[3];
            for (int j = 0; j < 3; ++j) {
                m[j] = (((l[0][j] * w[0] + l[1][j] * w[1]) + l[2][j] * w[2]) + l[3][j] * w[3]) + l[4][j] * w[4];
                check[t] += (m[j] * scale) * zero;
            }
            // m0 = r0 g0 b0 r1, m1 = g1 b1 r2 g2, m2 = b2 r3 g3 b3
            Store4(out[t].ch[0] + v,
                   __builtin_shufflevector(__builtin_shufflevector(m[0], m[1], 0, 3, 6, 7), m[2], 0, 1, 2, 5));
            Store4(out[t].ch[1] + v,
                   __builtin_shufflevector(__builtin_shufflevector(m[0], m[1], 1, 4, 7, 7), m[2], 0, 1, 2, 6));
            Store4(out[t].ch[2] + v,
                   __builtin_shufflevector(__builtin_shufflevector(m[0], m[1], 2, 5, 5, 5), m[2], 0, 1, 4, 7));
        }
    }
    NonFiniteMask bad = MixTail(pass, z, v, out);
    for (int t = 0; t < pass.count; ++t) {
        if (LanesNonZero(check[t])) {
            bad |= 1u << t;
        }
    }
    return bad;
}

// All eight slots of the groups of the cells whose lowest corners lie in
// row y of plane z, four cells at a time: slot k holds the value at the
// corner (dx, dy, dz), k = dx + 2dy + 4dz, from planes z (lo) and z + 1 (hi).
void WriteCellRow4(const MixedPlane& lo, const MixedPlane& hi, int y, int z, float* merged) {
    float* row = GroupOf(merged, 0, y, z);
    for (int x = 0; x < kCells; x += 4) {
        for (int c = 0; c < kLutChannels; ++c) {
            const float* a = lo.ch[c] + kLutDim * y + x;  // (x, y, z)
            const float* b = a + kLutDim;                 // (x, y + 1, z)
            const float* d = hi.ch[c] + kLutDim * y + x;  // (x, y, z + 1)
            const float* e = d + kLutDim;                 // (x, y + 1, z + 1)
            // Pairs (p[x], p[x + 1]) for four consecutive x.
            const V4 a0 = Load4(a), a1 = Load4(a + 1);
            const V4 b0 = Load4(b), b1 = Load4(b + 1);
            const V4 d0 = Load4(d), d1 = Load4(d + 1);
            const V4 e0 = Load4(e), e1 = Load4(e + 1);
            const V4 aLo = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
            const V4 aHi = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
            const V4 bLo = __builtin_shufflevector(b0, b1, 0, 4, 1, 5);
            const V4 bHi = __builtin_shufflevector(b0, b1, 2, 6, 3, 7);
            const V4 dLo = __builtin_shufflevector(d0, d1, 0, 4, 1, 5);
            const V4 dHi = __builtin_shufflevector(d0, d1, 2, 6, 3, 7);
            const V4 eLo = __builtin_shufflevector(e0, e1, 0, 4, 1, 5);
            const V4 eHi = __builtin_shufflevector(e0, e1, 2, 6, 3, 7);
            float* g = row + kMergedFloatsPerVertex * x + kCornerSlots * c;
            Store4(g, __builtin_shufflevector(aLo, bLo, 0, 1, 4, 5));
            Store4(g + 4, __builtin_shufflevector(dLo, eLo, 0, 1, 4, 5));
            g += kMergedFloatsPerVertex;
            Store4(g, __builtin_shufflevector(aLo, bLo, 2, 3, 6, 7));
            Store4(g + 4, __builtin_shufflevector(dLo, eLo, 2, 3, 6, 7));
            g += kMergedFloatsPerVertex;
            Store4(g, __builtin_shufflevector(aHi, bHi, 0, 1, 4, 5));
            Store4(g + 4, __builtin_shufflevector(dHi, eHi, 0, 1, 4, 5));
            g += kMergedFloatsPerVertex;
            Store4(g, __builtin_shufflevector(aHi, bHi, 2, 3, 6, 7));
            Store4(g + 4, __builtin_shufflevector(dHi, eHi, 2, 3, 6, 7));
        }
    }
}

void WriteCells4(const MixedPlane& lo, const MixedPlane& hi, int z, float* merged) {
    for (int y = 0; y < kCells; ++y) {
        WriteCellRow4(lo, hi, y, z, merged);
        PutSlotZero(lo, kCells, y, z, merged);
    }
}

// ---- x86-64 form with eight lanes, chosen at run time ----

#if defined(__x86_64__)

#define VIMORA_AVX2 __attribute__((target("avx2")))

// Splits 8 interleaved vertices (m0 = r0 g0 b0 r1 g1 b1 r2 g2, m1 = b2 r3 g3
// b3 r4 g4 b4 r5, m2 = g5 b5 r6 g6 b6 r7 g7 b7) into one vector per channel.
VIMORA_AVX2 inline void SplitChannels8(__m256 m0, __m256 m1, __m256 m2, float* r, float* g, float* b) {
    const __m256 rx = _mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x92), m2, 0x24);  // r0 r3 r6 r1 r4 r7 r2 r5
    const __m256 gx = _mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x24), m2, 0x49);  // g5 g0 g3 g6 g1 g4 g7 g2
    const __m256 bx = _mm256_blend_ps(_mm256_blend_ps(m0, m1, 0x49), m2, 0x92);  // b2 b5 b0 b3 b6 b1 b4 b7
    _mm256_storeu_ps(r, _mm256_permutevar8x32_ps(rx, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)));
    _mm256_storeu_ps(g, _mm256_permutevar8x32_ps(gx, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)));
    _mm256_storeu_ps(b, _mm256_permutevar8x32_ps(bx, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)));
}

VIMORA_AVX2 NonFiniteMask MixPlanes8(const MergePass& pass, int z, MixedPlane* out) {
    const int base = kLutChannels * kPlane * z;
    constexpr int kVector = 8;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 scale = _mm256_set1_ps(kBeyondTableScale);
    NonFiniteMask bad = 0;
    for (int t = 0; t < pass.count; ++t) {
        const float* w = pass.w[t];
        const __m256 w0 = _mm256_set1_ps(w[0]), w1 = _mm256_set1_ps(w[1]), w2 = _mm256_set1_ps(w[2]),
                     w3 = _mm256_set1_ps(w[3]), w4 = _mm256_set1_ps(w[4]);
        MixedPlane& o = out[t];
        __m256 check = zero;
        for (int v = 0; v + kVector <= kPlane; v += kVector) {
            const float* src = pass.luts + base + kLutChannels * v;
            __m256 m[3];
            for (int j = 0; j < 3; ++j) {
                const float* l = src + kVector * j;
                __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(l), w0),
                                         _mm256_mul_ps(_mm256_loadu_ps(l + kLutFloats), w1));
                s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(l + 2 * kLutFloats), w2));
                s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(l + 3 * kLutFloats), w3));
                m[j] = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(l + 4 * kLutFloats), w4));
                check = _mm256_add_ps(check, _mm256_mul_ps(_mm256_mul_ps(m[j], scale), zero));
            }
            SplitChannels8(m[0], m[1], m[2], o.ch[0] + v, o.ch[1] + v, o.ch[2] + v);
        }
        alignas(32) float lanes[kVector];
        _mm256_store_ps(lanes, check);
        float sum = 0.0f;
        for (const float x : lanes) {
            sum += x;
        }
        if (sum != 0.0f) {
            bad |= 1u << t;
        }
    }
    return bad | MixTail(pass, z, kPlane / kVector * kVector, out);
}

// Rows of planes z and z + 1 side by side: lanes 0 to 3 hold lo[i .. i + 3],
// lanes 4 to 7 hi[i .. i + 3], so that in-lane shuffles serve both planes.
VIMORA_AVX2 inline __m256 TwoPlanes(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

VIMORA_AVX2 void WriteCells8(const MixedPlane& lo, const MixedPlane& hi, int z, float* merged) {
    for (int y = 0; y < kCells; ++y) {
        float* row = GroupOf(merged, 0, y, z);
        for (int x = 0; x < kCells; x += 4) {
            for (int c = 0; c < kLutChannels; ++c) {
                const float* a = lo.ch[c] + kLutDim * y + x;  // (x, y, z); a + 33 is (x, y + 1, z)
                const float* d = hi.ch[c] + kLutDim * y + x;  // (x, y, z + 1)
                // Pairs (p[x], p[x + 1]) of rows y (a) and y + 1 (b), both planes.
                const __m256 a0 = TwoPlanes(a, d), a1 = TwoPlanes(a + 1, d + 1);
                const __m256 b0 = TwoPlanes(a + kLutDim, d + kLutDim), b1 = TwoPlanes(a + kLutDim + 1, d + kLutDim + 1);
                const __m256d aLo = _mm256_castps_pd(_mm256_unpacklo_ps(a0, a1));  // pairs 0, 1 | 0, 1
                const __m256d aHi = _mm256_castps_pd(_mm256_unpackhi_ps(a0, a1));  // pairs 2, 3 | 2, 3
                const __m256d bLo = _mm256_castps_pd(_mm256_unpacklo_ps(b0, b1));
                const __m256d bHi = _mm256_castps_pd(_mm256_unpackhi_ps(b0, b1));
                double* g = reinterpret_cast<double*>(row + kMergedFloatsPerVertex * x + kCornerSlots * c);
                constexpr int kStep = kMergedFloatsPerVertex / 2;  // in doubles
                _mm256_storeu_pd(g, _mm256_unpacklo_pd(aLo, bLo));
                _mm256_storeu_pd(g + kStep, _mm256_unpackhi_pd(aLo, bLo));
                _mm256_storeu_pd(g + 2 * kStep, _mm256_unpacklo_pd(aHi, bHi));
                _mm256_storeu_pd(g + 3 * kStep, _mm256_unpackhi_pd(aHi, bHi));
            }
        }
        PutSlotZero(lo, kCells, y, z, merged);
    }
}

bool UseAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has && gWideVectorsAllowed.load(std::memory_order_relaxed);
}

#endif  // __x86_64__

using MixPlanesFn = NonFiniteMask (*)(const MergePass&, int, MixedPlane*);
using WriteCellsFn = void (*)(const MixedPlane&, const MixedPlane&, int, float*);

// Plane by plane: mixing plane z + 1 just before writing the cells of plane
// z keeps both planes in cache and on the stack (two planes per table, 52 KB
// for the foreground and skin pass), so the basis tables are read once, the
// output is written once, in address order (each plane's cell rows, each
// ending with the vertex at x = 32, then its row y = 32; the last plane only
// in slot 0), and the merge needs no working buffer.
// Fails (after a message naming the table) at the first plane that holds a
// non-finite value or one beyond kMaxTableMagnitude.
bool RunPass(const MergePass& pass) {
    MixPlanesFn mix = MixPlanes4;
    WriteCellsFn cells = WriteCells4;
#if defined(__x86_64__)
    if (UseAvx2()) {
        mix = MixPlanes8;
        cells = WriteCells8;
    }
#endif
    MixedPlane planes[2][kMaxTablesPerPass];
    auto finite = [&pass](NonFiniteMask bad, int z) {
        for (int t = 0; t < pass.count; ++t) {
            if ((bad & (1u << t)) != 0) {
                VLOG_AS(kLogError, "MegerLuts",
                        "merged table %s holds a non-finite value or one beyond +-%g in plane z = %d", pass.names[t],
                        static_cast<double>(kMaxTableMagnitude), z);
                return false;
            }
        }
        return true;
    };
    if (!finite(mix(pass, 0, planes[0]), 0)) {
        return false;
    }
    for (int z = 0; z < kCells; ++z) {
        MixedPlane* lo = planes[z & 1];
        MixedPlane* hi = planes[(z + 1) & 1];
        if (!finite(mix(pass, z + 1, hi), z + 1)) {
            return false;
        }
        for (int t = 0; t < pass.count; ++t) {
            cells(lo[t], hi[t], z, pass.merged[t]);
            for (int x = 0; x < kLutDim; ++x) {
                PutSlotZero(lo[t], x, kCells, z, pass.merged[t]);
            }
        }
    }
    for (int t = 0; t < pass.count; ++t) {
        for (int y = 0; y < kLutDim; ++y) {
            for (int x = 0; x < kLutDim; ++x) {
                PutSlotZero(planes[kCells & 1][t], x, y, kCells, pass.merged[t]);
            }
        }
    }
    return true;
}

void MixPlain(const float* luts, const float* w, float* merged) {
    for (int i = 0; i < kLutFloats; ++i) {
        merged[i] = Mix(luts, w, i);
    }
}

}  // namespace

int MegerLuts(const float* lutsF, const float* outTF, const float* outTSkin, float* lutMergedF, float* lutMergedSkin,
              const float* lutsB, const float* outTB, float* lutMergedB) {
    if (AnyNull(__func__, lutsF, outTF, outTSkin, lutMergedF, lutMergedSkin, lutsB, outTB, lutMergedB)) {
        return -1;
    }
    if (!RunPass(MergePass{lutsF, 2, {outTF, outTSkin}, {lutMergedF, lutMergedSkin}, {"F", "Skin"}}) ||
        !RunPass(MergePass{lutsB, 1, {outTB, nullptr}, {lutMergedB, nullptr}, {"B", nullptr}})) {
        return -1;
    }
    return 0;
}

void SetLutMergeWideVectors(bool allowed) { gWideVectorsAllowed.store(allowed, std::memory_order_relaxed); }

int MegerLutsOri(const float* lutsF, const float* outTF, const float* outTSkin, float* lutMergedF, float* lutMergedSkin,
                 const float* lutsB, const float* outTB, float* lutMergedB) {
    if (AnyNull(__func__, lutsF, outTF, outTSkin, lutMergedF, lutMergedSkin, lutsB, outTB, lutMergedB)) {
        return -1;
    }
    MixPlain(lutsF, outTF, lutMergedF);
    MixPlain(lutsF, outTSkin, lutMergedSkin);
    MixPlain(lutsB, outTB, lutMergedB);
    return 0;
}

int CheckBasisTables(const float* luts, const char* path) {
    for (int i = 0; i < kBasisFileFloats; ++i) {
        const float v = luts[i];
        if (!(v >= -kMaxTableMagnitude && v <= kMaxTableMagnitude)) {
            VLOG_AS(kLogError, "LoadTables", "basis table file %s: value %g of table %d is not finite or beyond +-%g",
                    path, static_cast<double>(v), i / kLutFloats, static_cast<double>(kMaxTableMagnitude));
            return -1;
        }
    }
    return 0;
}

}  // namespace vimora

#include "model/lut_merge.h"

#include <cstring>

#include "diag/log.h"
#include "model/lut_geometry.h"

namespace vimora {
namespace {

constexpr int kPlane = kLutDim * kLutDim;
constexpr int kCells = kLutIntervals;  // cells per axis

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

// The five-term mix of element i, summed in table order. The vector form
// below performs the same operations in the same order on four elements.
inline float Mix(const float* luts, const float* w, int i) {
    return (((luts[i] * w[0] + luts[kLutFloats + i] * w[1]) + luts[2 * kLutFloats + i] * w[2]) +
            luts[3 * kLutFloats + i] * w[3]) +
           luts[4 * kLutFloats + i] * w[4];
}

using V4 = float __attribute__((vector_size(16)));

inline V4 Load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store4(float* p, V4 v) { std::memcpy(p, &v, sizeof(v)); }

inline V4 Mix4(const float* luts, const V4* w, int i) {
    return (((Load4(luts + i) * w[0] + Load4(luts + kLutFloats + i) * w[1]) +
             Load4(luts + 2 * kLutFloats + i) * w[2]) +
            Load4(luts + 3 * kLutFloats + i) * w[3]) +
           Load4(luts + 4 * kLutFloats + i) * w[4];
}

// Plane z of the mixed table, 33 x 33 values per channel.
struct MixedPlane {
    float ch[kLutChannels][kPlane];
};

// Mixes plane z, four vertices (twelve values) at a time, split by channel.
void MixPlane(const float* luts, const V4* wv, const float* w, int z, MixedPlane* plane) {
    const int base = kLutChannels * kPlane * z;
    int v = 0;
    for (; v + 4 <= kPlane; v += 4) {
        const int i = base + kLutChannels * v;
        const V4 m0 = Mix4(luts, wv, i);      // r0 g0 b0 r1
        const V4 m1 = Mix4(luts, wv, i + 4);  // g1 b1 r2 g2
        const V4 m2 = Mix4(luts, wv, i + 8);  // b2 r3 g3 b3
        Store4(plane->ch[0] + v, __builtin_shufflevector(__builtin_shufflevector(m0, m1, 0, 3, 6, 7), m2, 0, 1, 2, 5));
        Store4(plane->ch[1] + v, __builtin_shufflevector(__builtin_shufflevector(m0, m1, 1, 4, 7, 7), m2, 0, 1, 2, 6));
        Store4(plane->ch[2] + v, __builtin_shufflevector(__builtin_shufflevector(m0, m1, 2, 5, 5, 5), m2, 0, 1, 4, 7));
    }
    for (; v < kPlane; ++v) {
        for (int c = 0; c < kLutChannels; ++c) {
            plane->ch[c][v] = Mix(luts, w, base + kLutChannels * v + c);
        }
    }
}

// All eight slots of the groups of the cells whose lowest corners lie in
// plane z: slot k holds the value at the corner (dx, dy, dz), k = dx + 2dy +
// 4dz, taken from planes z (lo) and z + 1 (hi). Four cells of a row at a time.
void WriteCells(const MixedPlane& lo, const MixedPlane& hi, int z, float* merged) {
    for (int y = 0; y < kCells; ++y) {
        float* row = merged + kMergedFloatsPerVertex * (kLutDim * y + kPlane * z);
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
}

// Slot 0 of the vertices of plane z that are no lowest cell corner: x or y
// is 32, or every vertex of the last plane.
void WriteEdgeSlotZero(const MixedPlane& plane, int z, float* merged) {
    const auto put = [&](int p) {
        float* group = merged + kMergedFloatsPerVertex * (p + kPlane * z);
        for (int c = 0; c < kLutChannels; ++c) {
            group[kCornerSlots * c] = plane.ch[c][p];
        }
    };
    if (z == kCells) {
        for (int p = 0; p < kPlane; ++p) {
            put(p);
        }
        return;
    }
    for (int y = 0; y < kCells; ++y) {
        put(kCells + kLutDim * y);
    }
    for (int x = 0; x < kLutDim; ++x) {
        put(x + kLutDim * kCells);
    }
}

// Plane by plane: mixing plane z + 1 just before writing the cells of plane
// z keeps both planes in cache and on the stack (26 KB), so each output line
// is written once, in order, and the merge needs no working buffer.
void MergeOneTable(const float* luts, const float* w, float* merged) {
    V4 wv[kBasisLutCount];
    for (int k = 0; k < kBasisLutCount; ++k) {
        wv[k] = V4{w[k], w[k], w[k], w[k]};
    }
    MixedPlane planes[2];
    MixPlane(luts, wv, w, 0, &planes[0]);
    WriteEdgeSlotZero(planes[0], 0, merged);
    for (int z = 0; z < kCells; ++z) {
        const MixedPlane& lo = planes[z & 1];
        MixedPlane& hi = planes[(z + 1) & 1];
        MixPlane(luts, wv, w, z + 1, &hi);
        WriteCells(lo, hi, z, merged);
        WriteEdgeSlotZero(hi, z + 1, merged);
    }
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
    MergeOneTable(lutsF, outTF, lutMergedF);
    MergeOneTable(lutsF, outTSkin, lutMergedSkin);
    MergeOneTable(lutsB, outTB, lutMergedB);
    return 0;
}

int MegerLutsOri(const float* lutsF, const float* outTF, const float* outTSkin, float* lutMergedF,
                 float* lutMergedSkin, const float* lutsB, const float* outTB, float* lutMergedB) {
    if (AnyNull(__func__, lutsF, outTF, outTSkin, lutMergedF, lutMergedSkin, lutsB, outTB, lutMergedB)) {
        return -1;
    }
    MixPlain(lutsF, outTF, lutMergedF);
    MixPlain(lutsF, outTSkin, lutMergedSkin);
    MixPlain(lutsB, outTB, lutMergedB);
    return 0;
}

}  // namespace vimora

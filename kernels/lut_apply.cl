// Table application: the three merged tables (foreground, background, skin)
// applied to the RGB photo, mixed by the blurred masks, converted to the
// photo's YUV layout and blended into it ("PostProcessGpu"); and the two
// tables alone into float images ("AdaintTriLinear1").
//
// CPU references, step by step: AdaintTriLinearForwardCpu per region
// (src/model/trilinear_cpu.cpp), MergeFBSkin and YUVPostProcess
// (src/model/output_blend_cpu.cpp), UnitToByte (src/model/float_to_byte.h),
// RGBToNV12AddStride / RGBToNV21AddStride (src/stages/yuv_rgb_convert_cpu.cpp).
// Every formula below keeps the operand order of its CPU form.
//
// Table layout (cell-corner form): vertex v = r + 33 g + 1089 b owns 24
// floats, one group of eight per output channel at 24 v + 8 c; slot
// k = dr + 2 dg + 4 db of a group is the channel's value at corner (dr, dg,
// db) of the cell whose lowest corner is v. The cell of a level comes from
// the region's index map (entry 256 c + level), not from a search; a map
// entry outside 0..31 is clamped into it, so a corrupted map cannot reach
// outside the table or the positions.
//
// Exactness: the program keeps the written operation order (see
// VimoraClKernel.cl), levels and mask bytes become fractions of 255 through
// the exact table kVimoraLevelUnit, and the rounding to 8 bits is the CPU's.
// What relaxed math may still change is the division of the fractions (a
// multiplication by the reciprocal, up to a float step): the table results
// then differ from the CPU's by far less than 1e-5 (measured: under 1e-6),
// and a blended byte by at most 1 where a value lands within that step of a
// level boundary. Measured on PoCL against the CPU chain
// (tests/stages_gpu_lut): at most 2 of 12,000,000 luma and 5 of 6,000,000
// chroma bytes of a 4000 x 3000 photo, at most 2 of 262,144 luma bytes of a
// 512 x 512 one; never more than 1 apart.

#define VIMORA_LUT_DIM 33
#define VIMORA_LUT_CELLS 32
#define VIMORA_LUT_GROUP 24

// Per region, the cell and fraction of every level of every channel: entry
// 256 c + v holds the table offset of the cell's lowest corner along channel
// c (k 24 33^c floats for interval k) and the fraction (x - p0) / (p1 - p0 +
// 1e-10) of x = v / 255 between the cell's positions p0 and p1. A work group
// fills the 768 entries of each region once in local memory, so the
// division runs per level and not per pixel; the values are those the
// per-pixel formula gives.
#define VIMORA_LEVEL_ENTRIES 768

inline void VimoraFillLevelCells(__local int* offsets, __local float* fractions, __global const int* map,
                                 __global const float* coord, int first, int step) {
    for (int e = first; e < VIMORA_LEVEL_ENTRIES; e += step) {
        const int c = e >> 8;
        const int k = clamp(map[e], 0, VIMORA_LUT_CELLS - 1);
        const float p0 = coord[c * VIMORA_LUT_DIM + k];
        const float p1 = coord[c * VIMORA_LUT_DIM + k + 1];
        fractions[e] = (kVimoraLevelUnit[e & 255] - p0) / (p1 - p0 + 1e-10f);
        const int axis = c == 0 ? 1 : (c == 1 ? VIMORA_LUT_DIM : VIMORA_LUT_DIM * VIMORA_LUT_DIM);
        offsets[e] = k * axis * VIMORA_LUT_GROUP;
    }
}

// The table result of one region for one pixel of levels `level`: the cell
// and fractions of its three levels, the eight corner weights built as the
// CPU builds them, the cell's three groups of eight read with three vload8,
// and the weighted sum over the slots in slot order, the three output
// channels side by side in one three-lane vector (the CPU's order per
// channel, with no horizontal sums). Inlined: a called helper costs twice
// the time on PoCL.
inline __attribute__((always_inline)) float3 VimoraApplyLut(__global const float* lut, __local const int* offsets,
                                                            __local const float* fractions, int3 level) {
    const float fr = fractions[level.x];
    const float fg = fractions[256 + level.y];
    const float fb = fractions[512 + level.z];
    const float rg01 = (1.0f - fr) * fg;
    const float rg11 = fr * fg;
    const float rg00 = (1.0f - fr) * (1.0f - fg);
    const float rg10 = fr * (1.0f - fg);
    const float omfb = 1.0f - fb;
    const float8 w = (float8)(rg00 * omfb, rg10 * omfb, rg01 * omfb, rg11 * omfb, rg00 * fb, rg10 * fb, rg01 * fb,
                              rg11 * fb);
    __global const float* cell = lut + offsets[level.x] + offsets[256 + level.y] + offsets[512 + level.z];
    const float8 t0 = vload8(0, cell);
    const float8 t1 = vload8(1, cell);
    const float8 t2 = vload8(2, cell);
    // The three channels side by side, each summed over the slots in order.
    float3 acc = w.s0 * (float3)(t0.s0, t1.s0, t2.s0);
    acc = acc + w.s1 * (float3)(t0.s1, t1.s1, t2.s1);
    acc = acc + w.s2 * (float3)(t0.s2, t1.s2, t2.s2);
    acc = acc + w.s3 * (float3)(t0.s3, t1.s3, t2.s3);
    acc = acc + w.s4 * (float3)(t0.s4, t1.s4, t2.s4);
    acc = acc + w.s5 * (float3)(t0.s5, t1.s5, t2.s5);
    acc = acc + w.s6 * (float3)(t0.s6, t1.s6, t2.s6);
    return acc + w.s7 * (float3)(t0.s7, t1.s7, t2.s7);
}

// This work item's share of filling a work group's level tables.
inline int VimoraLocalIndex(void) { return (int)(get_local_id(1) * get_local_size(0) + get_local_id(0)); }
inline int VimoraLocalCount(void) { return (int)(get_local_size(0) * get_local_size(1)); }

// The region strength of a pixel or block with masks m and s, as the CPU's
// RegionStrength: (1 - m) rB + (s rS + (m - s) rF), limited to 0..1.
inline float VimoraRegionStrength(float m, float s, float rF, float rB, float rS) {
    return clamp((1.0f - m) * rB + (s * rS + (m - s) * rF), 0.0f, 1.0f);
}

// A blended value truncated to a byte, saturating as the CPU's TruncToByte.
inline uchar VimoraTruncToByte(float v) { return (uchar)(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : (int)v)); }

// One work item per 2 x 2 block (one chroma pair). For each of the block's
// pixels: the three table results, the region mix
// (Skin s + F (m - s)) + B (1 - m) limited to 0..1, the 8-bit colour
// (rounded), its luma, and the luma blend
// (1 - t) Y + t ((1 - w) Y + w Y') with t = blendTable[Y]. The chroma pair
// comes from the top-left pixel's colour and is blended with the block's
// mean masks and the table at the mean incoming luma. Luma and chroma are
// written in place; an odd last row or column has no block and stays as it
// was.
__kernel void PostProcessGpu(__global const uchar* iRgb, __global const int* lutCoordMapF,
                             __global const int* lutCoordMapB, __global const int* lutCoordMapSkin,
                             __global const float* lutMergedF, __global const float* lutMergedB,
                             __global const float* lutMergedSkin, __global const float* lutCoordF,
                             __global const float* lutCoordB, __global const float* lutCoordSkin,
                             __global const uchar* weightM, __global const uchar* weightSkin, __global uchar* iYuv,
                             __global const float* blendTable, float ratioBright, float ratioColor,
                             float ratioBrightB, float ratioColorB, float ratioBrightSkin, float ratioColorSkin,
                             int width, int height, int wStride, uint nv21) {
    __local int offsets[3][VIMORA_LEVEL_ENTRIES];
    __local float fractions[3][VIMORA_LEVEL_ENTRIES];
    const int first = VimoraLocalIndex();
    const int step = VimoraLocalCount();
    VimoraFillLevelCells(offsets[0], fractions[0], lutCoordMapF, lutCoordF, first, step);
    VimoraFillLevelCells(offsets[1], fractions[1], lutCoordMapB, lutCoordB, first, step);
    VimoraFillLevelCells(offsets[2], fractions[2], lutCoordMapSkin, lutCoordSkin, first, step);
    barrier(CLK_LOCAL_MEM_FENCE);

    const int bx = (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx >= width / 2 || by >= height / 2) {
        return;
    }
    const int col = 2 * bx;
    const int row = 2 * by;
    float y[4];
    float yNew[4];
    float m[4];
    float s[4];
    int2 chroma = (int2)(0, 0);
    for (int q = 0; q < 4; ++q) {
        const int pr = row + (q >> 1);
        const int pc = col + (q & 1);
        const uint pix = (uint)pr * (uint)width + (uint)pc;
        const int3 level = convert_int3(vload3(pix, iRgb));
        const float3 f = VimoraApplyLut(lutMergedF, offsets[0], fractions[0], level);
        const float3 b = VimoraApplyLut(lutMergedB, offsets[1], fractions[1], level);
        const float3 k = VimoraApplyLut(lutMergedSkin, offsets[2], fractions[2], level);
        m[q] = kVimoraLevelUnit[weightM[pix]];
        s[q] = kVimoraLevelUnit[weightSkin[pix]];
        const float3 mixed = clamp((k * s[q] + f * (m[q] - s[q])) + b * (1.0f - m[q]), 0.0f, 1.0f);
        const int3 out8 = (int3)(VimoraUnitToByte(mixed.x), VimoraUnitToByte(mixed.y), VimoraUnitToByte(mixed.z));
        yNew[q] = (float)VimoraRgbToLuma(out8);
        if (q == 0) {
            chroma = VimoraRgbToChroma(out8);
        }
        y[q] = (float)iYuv[(uint)pr * (uint)wStride + (uint)pc];
    }
    for (int q = 0; q < 4; ++q) {
        const int pr = row + (q >> 1);
        const int pc = col + (q & 1);
        const float w = VimoraRegionStrength(m[q], s[q], ratioBright, ratioBrightB, ratioBrightSkin);
        const float t = blendTable[(int)y[q]];
        iYuv[(uint)pr * (uint)wStride + (uint)pc] =
            VimoraTruncToByte((1.0f - t) * y[q] + t * ((1.0f - w) * y[q] + w * yNew[q]));
    }
    const float yAvg = ((y[0] * 0.25f + y[1] * 0.25f) + y[2] * 0.25f) + y[3] * 0.25f;
    const float tv = blendTable[(int)yAvg];
    const float mAvg = (((m[0] + m[1]) + m[2]) + m[3]) * 0.25f;
    const float sAvg = (((s[0] + s[1]) + s[2]) + s[3]) * 0.25f;
    const float l = VimoraRegionStrength(mAvg, sAvg, ratioColor, ratioColorB, ratioColorSkin);
    __global uchar* pair = iYuv + (uint)(height + by) * (uint)wStride + (uint)col;
    const float2 c = convert_float2(vload2(0, pair));
    const float2 ce = nv21 != 0 ? (float2)((float)chroma.y, (float)chroma.x) : convert_float2(chroma);
    const float2 blended = (1.0f - tv) * c + tv * (l * ce + (1.0f - l) * c);
    vstore2((uchar2)(VimoraTruncToByte(blended.x), VimoraTruncToByte(blended.y)), 0, pair);
}

// The foreground and background table results of every pixel as three
// floats each, one work item per 2 x 2 block. The sampler is accepted and
// not used: images are sampled in software on some drivers, and the
// hand-written interpolation reads the cell-corner table directly.
// `stride` is accepted and not used (the RGB image is packed).
__kernel void AdaintTriLinear1(__global const uchar* iRgb, __global const int* lutCoordMapF,
                               __global const int* lutCoordMapB, __global const float* lutMergedF,
                               __global const float* lutMergedB, __global const float* lutCoordF,
                               __global const float* lutCoordB, __global float* lutedF, __global float* lutedB,
                               sampler_t sampler, int width, int height, int stride) {
    __local int offsets[2][VIMORA_LEVEL_ENTRIES];
    __local float fractions[2][VIMORA_LEVEL_ENTRIES];
    const int first = VimoraLocalIndex();
    const int step = VimoraLocalCount();
    VimoraFillLevelCells(offsets[0], fractions[0], lutCoordMapF, lutCoordF, first, step);
    VimoraFillLevelCells(offsets[1], fractions[1], lutCoordMapB, lutCoordB, first, step);
    barrier(CLK_LOCAL_MEM_FENCE);

    const int bx = (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx >= width / 2 || by >= height / 2) {
        return;
    }
    for (int q = 0; q < 4; ++q) {
        const uint pix = (uint)(2 * by + (q >> 1)) * (uint)width + (uint)(2 * bx + (q & 1));
        const int3 level = convert_int3(vload3(pix, iRgb));
        vstore3(VimoraApplyLut(lutMergedF, offsets[0], fractions[0], level), pix, lutedF);
        vstore3(VimoraApplyLut(lutMergedB, offsets[1], fractions[1], level), pix, lutedB);
    }
}

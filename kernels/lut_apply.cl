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

// The table result of one region for one pixel of levels (r, g, b): the
// cell and fractions of its three levels, the eight corner weights built as
// the CPU builds them, and per output channel the weighted sum of the cell's
// group of eight in slot order (the CPU's order). Plain scalar code: PoCL's
// work-group compiler handles it best. Inlined: a called helper costs twice
// the time on PoCL.
inline __attribute__((always_inline)) void VimoraApplyLut(__global const float* restrict lut,
                                                          __local const int* restrict offsets,
                                                          __local const float* restrict fractions, int r, int g,
                                                          int b, float* restrict out) {
    const float fr = fractions[r];
    const float fg = fractions[256 + g];
    const float fb = fractions[512 + b];
    const float rg01 = (1.0f - fr) * fg;
    const float rg11 = fr * fg;
    const float rg00 = (1.0f - fr) * (1.0f - fg);
    const float rg10 = fr * (1.0f - fg);
    const float omfb = 1.0f - fb;
    const float w0 = rg00 * omfb;
    const float w1 = rg10 * omfb;
    const float w2 = rg01 * omfb;
    const float w3 = rg11 * omfb;
    const float w4 = rg00 * fb;
    const float w5 = rg10 * fb;
    const float w6 = rg01 * fb;
    const float w7 = rg11 * fb;
    __global const float* restrict cell = lut + offsets[r] + offsets[256 + g] + offsets[512 + b];
    for (int c = 0; c < 3; ++c) {
        __global const float* restrict t = cell + 8 * c;
        float acc = w0 * t[0];
        acc = acc + w1 * t[1];
        acc = acc + w2 * t[2];
        acc = acc + w3 * t[3];
        acc = acc + w4 * t[4];
        acc = acc + w5 * t[5];
        acc = acc + w6 * t[6];
        out[c] = acc + w7 * t[7];
    }
}

// This work item's share of filling a work group's level tables.
inline int VimoraLocalIndex(void) { return (int)(get_local_id(1) * get_local_size(0) + get_local_id(0)); }
inline int VimoraLocalCount(void) { return (int)(get_local_size(0) * get_local_size(1)); }

// The block a work item takes. A group's band is the rows of blocks the
// group spans, across the launch's whole width; its blocks are dealt out in
// row order, group after group along the band, so that a group takes one
// run of consecutive blocks along a row instead of a column a few blocks
// wide. Every block of the launch is still taken exactly once, also when a
// last group is smaller or the launch has an offset.
inline void VimoraBandBlock(int* bx, int* by) {
    const size_t lx = get_local_id(0);
    const size_t ly = get_local_id(1);
    const size_t offset = get_global_offset(0);
    const size_t bandWidth = get_global_size(0);
    const size_t groupColumn = get_global_id(0) - lx - offset;
    const size_t n = groupColumn * get_local_size(1) + ly * get_local_size(0) + lx;
    *bx = (int)(offset + n % bandWidth);
    *by = (int)(get_global_id(1) - ly + n / bandWidth);
}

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
//
// A region whose weight is exactly zero in a pixel (skin where s = 0,
// foreground where m = s, background where m = 1) is not looked up: its
// result stays 0, so its term adds 0 where the lookup would add 0 times a
// finite value, and no byte changes. A non-finite value in a merged table
// therefore reaches only the pixels whose weight for that region is not
// zero; there the colour is not a number and its bytes are whatever the
// conversion makes of it. Every read and write stays in place whatever the
// table holds: the addresses come from the byte levels, the clamped index
// maps and the pixel's position, never from a table value.
inline __attribute__((always_inline)) void VimoraPostProcessBlock(
    __global const uchar* restrict iRgb, __global const float* restrict lutMergedF,
    __global const float* restrict lutMergedB, __global const float* restrict lutMergedSkin,
    __local const int* restrict offsetsF, __local const float* restrict fractionsF,
    __local const int* restrict offsetsB, __local const float* restrict fractionsB,
    __local const int* restrict offsetsS, __local const float* restrict fractionsS,
    __global const uchar* restrict weightM, __global const uchar* restrict weightSkin, __global uchar* restrict iYuv,
    __global const float* restrict blendTable, float ratioBright, float ratioColor, float ratioBrightB,
    float ratioColorB, float ratioBrightSkin, float ratioColorSkin, int width, int height, int wStride, uint nv21,
    int bx, int by) {
    const int col = 2 * bx;
    const int row = 2 * by;
    float y[4];
    float yNew[4];
    float m[4];
    float s[4];
    int chromaU = 0;
    int chromaV = 0;
    for (int q = 0; q < 4; ++q) {
        const uint pr = (uint)(row + (q >> 1));
        const uint pc = (uint)(col + (q & 1));
        const uint pix = pr * (uint)width + pc;
        const int r = iRgb[3 * pix];
        const int g = iRgb[3 * pix + 1];
        const int b = iRgb[3 * pix + 2];
        const int mb = weightM[pix];
        const int sb = weightSkin[pix];
        float f[3] = {0.0f, 0.0f, 0.0f};
        float k[3] = {0.0f, 0.0f, 0.0f};
        float bg[3] = {0.0f, 0.0f, 0.0f};
        if (mb != sb) {
            VimoraApplyLut(lutMergedF, offsetsF, fractionsF, r, g, b, f);
        }
        if (mb != 255) {
            VimoraApplyLut(lutMergedB, offsetsB, fractionsB, r, g, b, bg);
        }
        if (sb != 0) {
            VimoraApplyLut(lutMergedSkin, offsetsS, fractionsS, r, g, b, k);
        }
        const float mq = kVimoraLevelUnit[mb];
        const float sq = kVimoraLevelUnit[sb];
        m[q] = mq;
        s[q] = sq;
        int out8[3];
        for (int c = 0; c < 3; ++c) {
            out8[c] = VimoraUnitToByte(clamp((k[c] * sq + f[c] * (mq - sq)) + bg[c] * (1.0f - mq), 0.0f, 1.0f));
        }
        yNew[q] = (float)VimoraLumaOf(out8[0], out8[1], out8[2]);
        if (q == 0) {
            chromaU = VimoraChromaUOf(out8[0], out8[1], out8[2]);
            chromaV = VimoraChromaVOf(out8[0], out8[1], out8[2]);
        }
        y[q] = (float)iYuv[pr * (uint)wStride + pc];
    }
    for (int q = 0; q < 4; ++q) {
        const uint pr = (uint)(row + (q >> 1));
        const uint pc = (uint)(col + (q & 1));
        const float w = VimoraRegionStrength(m[q], s[q], ratioBright, ratioBrightB, ratioBrightSkin);
        const float t = blendTable[(int)y[q]];
        iYuv[pr * (uint)wStride + pc] = VimoraTruncToByte((1.0f - t) * y[q] + t * ((1.0f - w) * y[q] + w * yNew[q]));
    }
    const float yAvg = ((y[0] * 0.25f + y[1] * 0.25f) + y[2] * 0.25f) + y[3] * 0.25f;
    const float tv = blendTable[(int)yAvg];
    const float mAvg = (((m[0] + m[1]) + m[2]) + m[3]) * 0.25f;
    const float sAvg = (((s[0] + s[1]) + s[2]) + s[3]) * 0.25f;
    const float l = VimoraRegionStrength(mAvg, sAvg, ratioColor, ratioColorB, ratioColorSkin);
    __global uchar* restrict pair = iYuv + (uint)(height + by) * (uint)wStride + (uint)col;
    const float c0 = (float)pair[0];
    const float c1 = (float)pair[1];
    const float e0 = (float)(nv21 != 0 ? chromaV : chromaU);
    const float e1 = (float)(nv21 != 0 ? chromaU : chromaV);
    pair[0] = VimoraTruncToByte((1.0f - tv) * c0 + tv * (l * e0 + (1.0f - l) * c0));
    pair[1] = VimoraTruncToByte((1.0f - tv) * c1 + tv * (l * e1 + (1.0f - l) * c1));
}

__kernel void PostProcessGpu(__global const uchar* restrict iRgb, __global const int* restrict lutCoordMapF,
                             __global const int* restrict lutCoordMapB, __global const int* restrict lutCoordMapSkin,
                             __global const float* restrict lutMergedF, __global const float* restrict lutMergedB,
                             __global const float* restrict lutMergedSkin, __global const float* restrict lutCoordF,
                             __global const float* restrict lutCoordB, __global const float* restrict lutCoordSkin,
                             __global const uchar* restrict weightM, __global const uchar* restrict weightSkin,
                             __global uchar* restrict iYuv, __global const float* restrict blendTable,
                             float ratioBright, float ratioColor, float ratioBrightB, float ratioColorB,
                             float ratioBrightSkin, float ratioColorSkin, int width, int height, int wStride,
                             uint nv21) {
    __local int offsets[3][VIMORA_LEVEL_ENTRIES];
    __local float fractions[3][VIMORA_LEVEL_ENTRIES];
    const int first = VimoraLocalIndex();
    const int step = VimoraLocalCount();
    VimoraFillLevelCells(offsets[0], fractions[0], lutCoordMapF, lutCoordF, first, step);
    VimoraFillLevelCells(offsets[1], fractions[1], lutCoordMapB, lutCoordB, first, step);
    VimoraFillLevelCells(offsets[2], fractions[2], lutCoordMapSkin, lutCoordSkin, first, step);
    barrier(CLK_LOCAL_MEM_FENCE);

    int bx;
    int by;
    VimoraBandBlock(&bx, &by);
    if (bx < width / 2 && by < height / 2) {
        VimoraPostProcessBlock(iRgb, lutMergedF, lutMergedB, lutMergedSkin, offsets[0], fractions[0], offsets[1],
                               fractions[1], offsets[2], fractions[2], weightM, weightSkin, iYuv, blendTable,
                               ratioBright, ratioColor, ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin,
                               width, height, wStride, nv21, bx, by);
    }
}

// The foreground and background table results of every pixel as three
// floats each, one work item per 2 x 2 block. The sampler is accepted and
// not used: images are sampled in software on some drivers, and the
// hand-written interpolation reads the cell-corner table directly.
// `stride` is accepted and not used (the RGB image is packed).
__kernel void AdaintTriLinear1(__global const uchar* restrict iRgb, __global const int* restrict lutCoordMapF,
                               __global const int* restrict lutCoordMapB, __global const float* restrict lutMergedF,
                               __global const float* restrict lutMergedB, __global const float* restrict lutCoordF,
                               __global const float* restrict lutCoordB, __global float* restrict lutedF,
                               __global float* restrict lutedB, sampler_t sampler, int width, int height,
                               int stride) {
    __local int offsets[2][VIMORA_LEVEL_ENTRIES];
    __local float fractions[2][VIMORA_LEVEL_ENTRIES];
    const int first = VimoraLocalIndex();
    const int step = VimoraLocalCount();
    VimoraFillLevelCells(offsets[0], fractions[0], lutCoordMapF, lutCoordF, first, step);
    VimoraFillLevelCells(offsets[1], fractions[1], lutCoordMapB, lutCoordB, first, step);
    barrier(CLK_LOCAL_MEM_FENCE);

    int bx;
    int by;
    VimoraBandBlock(&bx, &by);
    if (bx < width / 2 && by < height / 2) {
        for (int q = 0; q < 4; ++q) {
            const uint pix = (uint)(2 * by + (q >> 1)) * (uint)width + (uint)(2 * bx + (q & 1));
            const int r = iRgb[3 * pix];
            const int g = iRgb[3 * pix + 1];
            const int b = iRgb[3 * pix + 2];
            float f[3];
            float bg[3];
            VimoraApplyLut(lutMergedF, offsets[0], fractions[0], r, g, b, f);
            VimoraApplyLut(lutMergedB, offsets[1], fractions[1], r, g, b, bg);
            for (int c = 0; c < 3; ++c) {
                lutedF[3 * pix + c] = f[c];
                lutedB[3 * pix + c] = bg[c];
            }
        }
    }
}

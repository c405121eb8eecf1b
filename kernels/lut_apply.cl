// Table application: the three merged tables (foreground, background, skin)
// applied to the RGB photo, mixed by the blurred masks, converted to the
// photo's YUV layout and blended into it ("PostProcessGpu"); and the two
// tables alone into float images ("AdaintTriLinear1").
//
// CPU references, step by step: AdaintTriLinearForwardCpu per region
// (src/model/trilinear_cpu.cpp), MergeFBSkin and YUVPostProcess
// (src/model/output_blend_cpu.cpp), UnitToByte (src/model/float_to_byte.h),
// RGBToNV12AddStride / RGBToNV21AddStride (src/stages/colour/yuv_rgb_convert_cpu.cpp).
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
        const int k = VimoraClampInt(map[e], 0, VIMORA_LUT_CELLS - 1);
        const float p0 = coord[c * VIMORA_LUT_DIM + k];
        const float p1 = coord[c * VIMORA_LUT_DIM + k + 1];
        fractions[e] = (kVimoraLevelUnit[e & 255] - p0) / (p1 - p0 + 1e-10f);
        const int axis = c == 0 ? 1 : (c == 1 ? VIMORA_LUT_DIM : VIMORA_LUT_DIM * VIMORA_LUT_DIM);
        offsets[e] = k * axis * VIMORA_LUT_GROUP;
    }
}

// Output channel c of the table result of one region for one pixel of
// levels (r, g, b): the cell and fractions of its three levels, the eight
// corner weights built as the CPU builds them, and the weighted sum of the
// channel's group of eight in slot order (the CPU's order). Called once per
// channel; the compiler shares the weights and the cell between the calls.
// Plain scalar code with no private arrays: PoCL keeps a private array of
// every work item of a group in memory, and vector-typed values and called
// helpers keep its work-group compiler from optimising across items.
inline __attribute__((always_inline)) float VimoraLutChannel(__global const float* restrict lut,
                                                             __local const int* restrict offsets,
                                                             __local const float* restrict fractions, int r, int g,
                                                             int b, int c) {
    const float fr = fractions[r];
    const float fg = fractions[256 + g];
    const float fb = fractions[512 + b];
    const float rg01 = (1.0f - fr) * fg;
    const float rg11 = fr * fg;
    const float rg00 = (1.0f - fr) * (1.0f - fg);
    const float rg10 = fr * (1.0f - fg);
    const float omfb = 1.0f - fb;
    __global const float* restrict t =
        lut + offsets[r] + offsets[256 + g] + offsets[512 + b] + 8 * c;
    float acc = (rg00 * omfb) * t[0];
    acc = acc + (rg10 * omfb) * t[1];
    acc = acc + (rg01 * omfb) * t[2];
    acc = acc + (rg11 * omfb) * t[3];
    acc = acc + (rg00 * fb) * t[4];
    acc = acc + (rg10 * fb) * t[5];
    acc = acc + (rg01 * fb) * t[6];
    return acc + (rg11 * fb) * t[7];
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
    return VimoraClampUnit((1.0f - m) * rB + (s * rS + (m - s) * rF));
}

// A blended value truncated to a byte, saturating as the CPU's TruncToByte.
inline uchar VimoraTruncToByte(float v) { return (uchar)(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : (int)v)); }

// The table state of one work group: per region the merged table and its
// level cells and fractions in local memory.
typedef struct {
    __global const float* restrict lutF;
    __global const float* restrict lutB;
    __global const float* restrict lutS;
    __local const int* restrict offsetsF;
    __local const int* restrict offsetsB;
    __local const int* restrict offsetsS;
    __local const float* restrict fractionsF;
    __local const float* restrict fractionsB;
    __local const float* restrict fractionsS;
} VimoraTables;

// The mixed 8-bit colour of one pixel, packed as r | g << 8 | b << 16: the
// three table results mixed as (Skin s + F (m - s)) + B (1 - m), limited to
// 0..1 and rounded.
// CPU form: MergeFBSkin (src/model/output_blend_cpu.cpp); training copy: mix_regions (tools/train/vimora_ops.py).
//
// A region whose weight is exactly zero in the pixel (skin where s = 0,
// foreground where m = s, background where m = 1) is not looked up: its
// result stays 0, so its term adds 0 where the lookup would add 0 times a
// finite value, and no byte changes. A non-finite value in a merged table
// therefore reaches only the pixels whose weight for that region is not
// zero; there the mixed colour is not a number and its bytes are not
// defined (relaxed math lets the compiler assume finite values). Every read
// and write stays in place whatever the table holds: the addresses come
// from the byte levels, the clamped index maps and the pixel's position,
// never from a table value.
inline __attribute__((always_inline)) uint VimoraMixedColour(VimoraTables tables,
                                                             __global const uchar* restrict iRgb, int mb, int sb,
                                                             uint pix) {
    const int r = iRgb[3 * pix];
    const int g = iRgb[3 * pix + 1];
    const int b = iRgb[3 * pix + 2];
    float f0 = 0.0f, f1 = 0.0f, f2 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float k0 = 0.0f, k1 = 0.0f, k2 = 0.0f;
    if (mb != sb) {
        f0 = VimoraLutChannel(tables.lutF, tables.offsetsF, tables.fractionsF, r, g, b, 0);
        f1 = VimoraLutChannel(tables.lutF, tables.offsetsF, tables.fractionsF, r, g, b, 1);
        f2 = VimoraLutChannel(tables.lutF, tables.offsetsF, tables.fractionsF, r, g, b, 2);
    }
    if (mb != 255) {
        b0 = VimoraLutChannel(tables.lutB, tables.offsetsB, tables.fractionsB, r, g, b, 0);
        b1 = VimoraLutChannel(tables.lutB, tables.offsetsB, tables.fractionsB, r, g, b, 1);
        b2 = VimoraLutChannel(tables.lutB, tables.offsetsB, tables.fractionsB, r, g, b, 2);
    }
    if (sb != 0) {
        k0 = VimoraLutChannel(tables.lutS, tables.offsetsS, tables.fractionsS, r, g, b, 0);
        k1 = VimoraLutChannel(tables.lutS, tables.offsetsS, tables.fractionsS, r, g, b, 1);
        k2 = VimoraLutChannel(tables.lutS, tables.offsetsS, tables.fractionsS, r, g, b, 2);
    }
    const float m = kVimoraLevelUnit[mb];
    const float s = kVimoraLevelUnit[sb];
    const int r8 = VimoraUnitToByte(VimoraClampUnit((k0 * s + f0 * (m - s)) + b0 * (1.0f - m)));
    const int g8 = VimoraUnitToByte(VimoraClampUnit((k1 * s + f1 * (m - s)) + b1 * (1.0f - m)));
    const int b8 = VimoraUnitToByte(VimoraClampUnit((k2 * s + f2 * (m - s)) + b2 * (1.0f - m)));
    return (uint)r8 | ((uint)g8 << 8) | ((uint)b8 << 16);
}

// The luma blend of one pixel, (1 - t) Y + t ((1 - w) Y + w Y') with
// t = blendTable[Y], Y the incoming and Y' the mixed colour's luma.
inline uchar VimoraBlendLuma(float y, uint colour, float m, float s, __global const float* restrict blendTable,
                             float ratioBright, float ratioBrightB, float ratioBrightSkin) {
    const float yNew = (float)VimoraLumaOf((int)(colour & 255u), (int)((colour >> 8) & 255u), (int)(colour >> 16));
    const float w = VimoraRegionStrength(m, s, ratioBright, ratioBrightB, ratioBrightSkin);
    const float t = blendTable[(int)y];
    return VimoraTruncToByte((1.0f - t) * y + t * ((1.0f - w) * y + w * yNew));
}

// One work item per 2 x 2 block (one chroma pair): the mixed colour and the
// luma blend of each of its pixels; the chroma pair comes from the top-left
// pixel's colour and is blended with the block's mean masks and the table
// at the mean incoming luma. Luma and chroma are written in place; an odd
// last row or column has no block and stays as it was.
inline __attribute__((always_inline)) void VimoraPostProcessBlock(
    VimoraTables tables, __global const uchar* restrict iRgb, __global const uchar* restrict weightM,
    __global const uchar* restrict weightSkin, __global uchar* restrict iYuv,
    __global const float* restrict blendTable, float ratioBright, float ratioColor, float ratioBrightB,
    float ratioColorB, float ratioBrightSkin, float ratioColorSkin, int width, int height, int wStride, uint nv21,
    int bx, int by) {
    const uint col = (uint)(2 * bx);
    const uint row = (uint)(2 * by);
    const uint p0 = row * (uint)width + col;
    const uint p2 = p0 + (uint)width;
    const uint l0 = row * (uint)wStride + col;
    const uint l2 = l0 + (uint)wStride;
    const int mb0 = weightM[p0], mb1 = weightM[p0 + 1], mb2 = weightM[p2], mb3 = weightM[p2 + 1];
    const int sb0 = weightSkin[p0], sb1 = weightSkin[p0 + 1], sb2 = weightSkin[p2], sb3 = weightSkin[p2 + 1];
    const uint c0 = VimoraMixedColour(tables, iRgb, mb0, sb0, p0);
    const uint c1 = VimoraMixedColour(tables, iRgb, mb1, sb1, p0 + 1);
    const uint c2 = VimoraMixedColour(tables, iRgb, mb2, sb2, p2);
    const uint c3 = VimoraMixedColour(tables, iRgb, mb3, sb3, p2 + 1);
    const float m0 = kVimoraLevelUnit[mb0], m1 = kVimoraLevelUnit[mb1];
    const float m2 = kVimoraLevelUnit[mb2], m3 = kVimoraLevelUnit[mb3];
    const float s0 = kVimoraLevelUnit[sb0], s1 = kVimoraLevelUnit[sb1];
    const float s2 = kVimoraLevelUnit[sb2], s3 = kVimoraLevelUnit[sb3];
    const float y0 = (float)iYuv[l0], y1 = (float)iYuv[l0 + 1], y2 = (float)iYuv[l2], y3 = (float)iYuv[l2 + 1];
    iYuv[l0] = VimoraBlendLuma(y0, c0, m0, s0, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);
    iYuv[l0 + 1] = VimoraBlendLuma(y1, c1, m1, s1, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);
    iYuv[l2] = VimoraBlendLuma(y2, c2, m2, s2, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);
    iYuv[l2 + 1] = VimoraBlendLuma(y3, c3, m3, s3, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);

    const float yAvg = ((y0 * 0.25f + y1 * 0.25f) + y2 * 0.25f) + y3 * 0.25f;
    const float tv = blendTable[(int)yAvg];
    const float mAvg = (((m0 + m1) + m2) + m3) * 0.25f;
    const float sAvg = (((s0 + s1) + s2) + s3) * 0.25f;
    const float l = VimoraRegionStrength(mAvg, sAvg, ratioColor, ratioColorB, ratioColorSkin);
    const int r8 = (int)(c0 & 255u);
    const int g8 = (int)((c0 >> 8) & 255u);
    const int b8 = (int)(c0 >> 16);
    const int u = VimoraChromaUOf(r8, g8, b8);
    const int v = VimoraChromaVOf(r8, g8, b8);
    __global uchar* restrict pair = iYuv + (uint)(height + by) * (uint)wStride + col;
    const float cIn0 = (float)pair[0];
    const float cIn1 = (float)pair[1];
    const float e0 = (float)(nv21 != 0 ? v : u);
    const float e1 = (float)(nv21 != 0 ? u : v);
    pair[0] = VimoraTruncToByte((1.0f - tv) * cIn0 + tv * (l * e0 + (1.0f - l) * cIn0));
    pair[1] = VimoraTruncToByte((1.0f - tv) * cIn1 + tv * (l * e1 + (1.0f - l) * cIn1));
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
        VimoraTables tables;
        tables.lutF = lutMergedF;
        tables.lutB = lutMergedB;
        tables.lutS = lutMergedSkin;
        tables.offsetsF = offsets[0];
        tables.offsetsB = offsets[1];
        tables.offsetsS = offsets[2];
        tables.fractionsF = fractions[0];
        tables.fractionsB = fractions[1];
        tables.fractionsS = fractions[2];
        VimoraPostProcessBlock(tables, iRgb, weightM, weightSkin, iYuv, blendTable, ratioBright, ratioColor,
                               ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin, width, height, wStride,
                               nv21, bx, by);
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
            for (int c = 0; c < 3; ++c) {
                lutedF[3 * pix + c] = VimoraLutChannel(lutMergedF, offsets[0], fractions[0], r, g, b, c);
                lutedB[3 * pix + c] = VimoraLutChannel(lutMergedB, offsets[1], fractions[1], r, g, b, c);
            }
        }
    }
}

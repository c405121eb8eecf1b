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

// ---- Vector form ("PostProcessGpu") ----
//
// PoCL builds its work-item loops only after it has vectorised one work
// item's own code, and then never vectorises across work items, so the
// lanes are written out here: a work item takes 8 consecutive blocks of a
// block row, lane i being block bx0 + i, and every float8 operation below
// is the scalar form's operation for the same pixel of each of the 8
// blocks, in the same order (the program's pragmas keep it unfused and
// ungrouped). The bytes equal the scalar form's (tests/stages_gpu_lut).
//
// Reads: the photo's bytes (luma, chroma, masks, colours) as 16- and
// 48-byte vector loads split into lanes by constant swizzles; each lane's
// eight table corners of a channel as one vload8 and an 8 x 8 transpose in
// registers (3 shuffle stages), so that corner k of all lanes is one float8;
// the colour levels, level cells, level fractions, mask fractions and blend
// weights, which differ per lane, as one scalar load per lane, not as a
// gather, which costs about 3x eight scalar loads on the x86 processors
// measured; a lane's cell is a scalar sum that only forms its address. A
// region's lookups run when any lane's weight for it is not zero, and
// select gives those lanes exactly 0, as the scalar form's skipped lookup
// does. No private arrays (PoCL keeps them in memory per work item) and no
// shuffle()/shuffle2() (a library call in PoCL). The vector helpers are
// left to the optimiser to inline: forced inlining in the front end made
// the program's stored bitcode four times larger, and PoCL reads it back
// at every context's build from the binary (24 against 10 ms per bring-up).
//
// Cost model, per 8 blocks (32 pixels) on a CPU with 8-float registers:
// per region looked up, 4 x (3 x 8 local level-cell loads + 3 x 8 fraction
// loads + 3 x (8 vload8 + 24 shuffles + 8 mul + 8 mul + 7 add)); the mix,
// rounding and blend about 60 packed operations and 4 x 8 blend-weight
// loads per pixel position; the chroma about 30. A GPU whose work items are
// already SIMD lanes pays for the transpose and gains nothing from the
// float8 arithmetic: there the scalar form with one block per work item is
// the one to run.
//
// Launch: global ceil(blocks per row / 8) x block rows, local 1 x 128 (128
// work items, the 18 KiB of level tables per group as before): within every
// phone driver's group limits. The global size is rarely a multiple of the
// local one; drivers without non-uniform groups get the launch split into
// uniform parts by the vendor layer's launch split
// (platform/opencl_layer/launches.cpp), whose offsets the kernel reads
// through get_global_id. The last work item of a row with fewer than 8
// blocks runs the scalar form for each of them.

// Eight lanes of a per-lane table read: one scalar load per lane. PoCL 3.1
// keeps them as eight loads here (no vgatherdps in its x86 code); a
// compiler that forms a gather from them would want the pointer volatile.
#define VIMORA_LANE_LOAD(space, type, p, i) (((space const type*)(p))[i])
#define VIMORA_GATHER8(space, type, p, v)                                                                            \
    (type##8)(VIMORA_LANE_LOAD(space, type, p, (v).s0), VIMORA_LANE_LOAD(space, type, p, (v).s1),                     \
              VIMORA_LANE_LOAD(space, type, p, (v).s2), VIMORA_LANE_LOAD(space, type, p, (v).s3),                     \
              VIMORA_LANE_LOAD(space, type, p, (v).s4), VIMORA_LANE_LOAD(space, type, p, (v).s5),                     \
              VIMORA_LANE_LOAD(space, type, p, (v).s6), VIMORA_LANE_LOAD(space, type, p, (v).s7))

// The weighted sum of one channel's eight corners for 8 lanes: row i of the
// input is lane i's corners (vload8), the 8 x 8 transpose makes corner k of
// every lane one float8, and the sum runs in the scalar form's slot order.
inline float8 VimoraCornerSum8(float8 v0, float8 v1, float8 v2, float8 v3, float8 v4,
                                                              float8 v5, float8 v6, float8 v7, float8 w0, float8 w1,
                                                              float8 w2, float8 w3, float8 w4, float8 w5, float8 w6,
                                                              float8 w7) {
    // Pairs of rows interleaved.
    const float8 a0 = (float8)(v0.s0, v1.s0, v0.s1, v1.s1, v0.s4, v1.s4, v0.s5, v1.s5);
    const float8 a1 = (float8)(v0.s2, v1.s2, v0.s3, v1.s3, v0.s6, v1.s6, v0.s7, v1.s7);
    const float8 a2 = (float8)(v2.s0, v3.s0, v2.s1, v3.s1, v2.s4, v3.s4, v2.s5, v3.s5);
    const float8 a3 = (float8)(v2.s2, v3.s2, v2.s3, v3.s3, v2.s6, v3.s6, v2.s7, v3.s7);
    const float8 a4 = (float8)(v4.s0, v5.s0, v4.s1, v5.s1, v4.s4, v5.s4, v4.s5, v5.s5);
    const float8 a5 = (float8)(v4.s2, v5.s2, v4.s3, v5.s3, v4.s6, v5.s6, v4.s7, v5.s7);
    const float8 a6 = (float8)(v6.s0, v7.s0, v6.s1, v7.s1, v6.s4, v7.s4, v6.s5, v7.s5);
    const float8 a7 = (float8)(v6.s2, v7.s2, v6.s3, v7.s3, v6.s6, v7.s6, v6.s7, v7.s7);
    // Quads of rows: corner k of rows 0-3 (4-7) in the low half, k + 4 in the high.
    const float8 b0 = (float8)(a0.s0, a0.s1, a2.s0, a2.s1, a0.s4, a0.s5, a2.s4, a2.s5);
    const float8 b1 = (float8)(a0.s2, a0.s3, a2.s2, a2.s3, a0.s6, a0.s7, a2.s6, a2.s7);
    const float8 b2 = (float8)(a1.s0, a1.s1, a3.s0, a3.s1, a1.s4, a1.s5, a3.s4, a3.s5);
    const float8 b3 = (float8)(a1.s2, a1.s3, a3.s2, a3.s3, a1.s6, a1.s7, a3.s6, a3.s7);
    const float8 b4 = (float8)(a4.s0, a4.s1, a6.s0, a6.s1, a4.s4, a4.s5, a6.s4, a6.s5);
    const float8 b5 = (float8)(a4.s2, a4.s3, a6.s2, a6.s3, a4.s6, a4.s7, a6.s6, a6.s7);
    const float8 b6 = (float8)(a5.s0, a5.s1, a7.s0, a7.s1, a5.s4, a5.s5, a7.s4, a7.s5);
    const float8 b7 = (float8)(a5.s2, a5.s3, a7.s2, a7.s3, a5.s6, a5.s7, a7.s6, a7.s7);
    float8 acc = w0 * (float8)(b0.lo, b4.lo);
    acc = acc + w1 * (float8)(b1.lo, b5.lo);
    acc = acc + w2 * (float8)(b2.lo, b6.lo);
    acc = acc + w3 * (float8)(b3.lo, b7.lo);
    acc = acc + w4 * (float8)(b0.hi, b4.hi);
    acc = acc + w5 * (float8)(b1.hi, b5.hi);
    acc = acc + w6 * (float8)(b2.hi, b6.hi);
    return acc + w7 * (float8)(b3.hi, b7.hi);
}

// The three channels of one region's table result for 8 lanes of levels
// (r, g, b), as VimoraLutChannel computes each.
inline void VimoraLutRegion8(__global const float* restrict lut,
                                                            __local const int* restrict offsets,
                                                            __local const float* restrict fractions, int8 r, int8 g,
                                                            int8 b, float8* o0, float8* o1, float8* o2) {
    const float8 fr = VIMORA_GATHER8(__local, float, fractions, r);
    const float8 fg = VIMORA_GATHER8(__local, float, fractions + 256, g);
    const float8 fb = VIMORA_GATHER8(__local, float, fractions + 512, b);
    const float8 rg01 = (1.0f - fr) * fg;
    const float8 rg11 = fr * fg;
    const float8 rg00 = (1.0f - fr) * (1.0f - fg);
    const float8 rg10 = fr * (1.0f - fg);
    const float8 omfb = 1.0f - fb;
    const float8 w0 = rg00 * omfb, w1 = rg10 * omfb, w2 = rg01 * omfb, w3 = rg11 * omfb;
    const float8 w4 = rg00 * fb, w5 = rg10 * fb, w6 = rg01 * fb, w7 = rg11 * fb;
    // Each lane's cell as a scalar: it only forms the lane's address.
#define VIMORA_CELL(lane) (offsets[r.lane] + offsets[256 + g.lane] + offsets[512 + b.lane])
    const int c0 = VIMORA_CELL(s0), c1 = VIMORA_CELL(s1), c2 = VIMORA_CELL(s2), c3 = VIMORA_CELL(s3);
    const int c4 = VIMORA_CELL(s4), c5 = VIMORA_CELL(s5), c6 = VIMORA_CELL(s6), c7 = VIMORA_CELL(s7);
#undef VIMORA_CELL
#define VIMORA_CHANNEL8(c)                                                                                           \
    VimoraCornerSum8(vload8(0, lut + c0 + 8 * (c)), vload8(0, lut + c1 + 8 * (c)), vload8(0, lut + c2 + 8 * (c)),     \
                     vload8(0, lut + c3 + 8 * (c)), vload8(0, lut + c4 + 8 * (c)), vload8(0, lut + c5 + 8 * (c)),     \
                     vload8(0, lut + c6 + 8 * (c)), vload8(0, lut + c7 + 8 * (c)), w0, w1, w2, w3, w4, w5, w6, w7)
    *o0 = VIMORA_CHANNEL8(0);
    *o1 = VIMORA_CHANNEL8(1);
    *o2 = VIMORA_CHANNEL8(2);
#undef VIMORA_CHANNEL8
}

inline float8 VimoraClampUnit8(float8 v) {
    return select((float8)(0.0f), select((float8)(1.0f), v, v < 1.0f), v > 0.0f);
}

inline int8 VimoraUnitToByte8(float8 v) {
    const float8 scaled = v * 255.0f + 0.5f;
    return select(select(convert_int8(scaled), (int8)(255), scaled >= 255.0f), (int8)(0), scaled <= 0.0f);
}

inline int8 VimoraTruncToByte8(float8 v) {
    return select(select(convert_int8(v), (int8)(255), v >= 255.0f), (int8)(0), v <= 0.0f);
}

inline float8 VimoraRegionStrength8(float8 m, float8 s, float rF, float rB, float rS) {
    return VimoraClampUnit8((1.0f - m) * rB + (s * rS + (m - s) * rF));
}

inline int8 VimoraLumaOf8(int8 r, int8 g, int8 b) {
    const int8 y = (77 * r + 151 * g + 30 * b + 128) >> 8;
    return select(y, (int8)(255), y > 255);
}

inline int8 VimoraChromaByte8(int8 c) { return (select(c, (int8)(127), c > 127) ^ 0x80) & 0xFF; }

// The mixed 8-bit colour of one pixel of each lane, as VimoraMixedColour.
inline void VimoraMixedColour8(VimoraTables tables, int8 r, int8 g, int8 b, int8 mb,
                                                              int8 sb, float8 m, float8 s, int8* r8, int8* g8,
                                                              int8* b8) {
    float8 f0 = 0.0f, f1 = 0.0f, f2 = 0.0f;
    float8 b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float8 k0 = 0.0f, k1 = 0.0f, k2 = 0.0f;
    const int8 needF = mb != sb;
    const int8 needB = mb != 255;
    const int8 needS = sb != 0;
    if (any(needF)) {
        VimoraLutRegion8(tables.lutF, tables.offsetsF, tables.fractionsF, r, g, b, &f0, &f1, &f2);
        f0 = select((float8)(0.0f), f0, needF);
        f1 = select((float8)(0.0f), f1, needF);
        f2 = select((float8)(0.0f), f2, needF);
    }
    if (any(needB)) {
        VimoraLutRegion8(tables.lutB, tables.offsetsB, tables.fractionsB, r, g, b, &b0, &b1, &b2);
        b0 = select((float8)(0.0f), b0, needB);
        b1 = select((float8)(0.0f), b1, needB);
        b2 = select((float8)(0.0f), b2, needB);
    }
    if (any(needS)) {
        VimoraLutRegion8(tables.lutS, tables.offsetsS, tables.fractionsS, r, g, b, &k0, &k1, &k2);
        k0 = select((float8)(0.0f), k0, needS);
        k1 = select((float8)(0.0f), k1, needS);
        k2 = select((float8)(0.0f), k2, needS);
    }
    *r8 = VimoraUnitToByte8(VimoraClampUnit8((k0 * s + f0 * (m - s)) + b0 * (1.0f - m)));
    *g8 = VimoraUnitToByte8(VimoraClampUnit8((k1 * s + f1 * (m - s)) + b1 * (1.0f - m)));
    *b8 = VimoraUnitToByte8(VimoraClampUnit8((k2 * s + f2 * (m - s)) + b2 * (1.0f - m)));
}

// The luma blend of one pixel of each lane, as VimoraBlendLuma; yb holds the
// incoming luma bytes and y the same as floats.
inline int8 VimoraBlendLuma8(int8 yb, float8 y, int8 r8, int8 g8, int8 b8, float8 m, float8 s,
                             __global const float* restrict blendTable, float ratioBright, float ratioBrightB,
                             float ratioBrightSkin) {
    const float8 yNew = convert_float8(VimoraLumaOf8(r8, g8, b8));
    const float8 w = VimoraRegionStrength8(m, s, ratioBright, ratioBrightB, ratioBrightSkin);
    const float8 t = VIMORA_GATHER8(__global, float, blendTable, yb);
    return VimoraTruncToByte8((1.0f - t) * y + t * ((1.0f - w) * y + w * yNew));
}

// The levels of channel c of the 8 pixels p, p + 2, ..., p + 14 of the packed
// RGB photo, one byte load per lane: the lanes' levels form addresses only,
// so the compiler keeps each as the scalar it loaded.
#define VIMORA_LEVELS8(rgb, p, c)                                                                                    \
    (int8)((rgb)[3 * (p) + (c)], (rgb)[3 * ((p) + 2) + (c)], (rgb)[3 * ((p) + 4) + (c)], (rgb)[3 * ((p) + 6) + (c)], \
           (rgb)[3 * ((p) + 8) + (c)], (rgb)[3 * ((p) + 10) + (c)], (rgb)[3 * ((p) + 12) + (c)],                     \
           (rgb)[3 * ((p) + 14) + (c)])

// Two byte lanes interleaved into 16 consecutive bytes.
inline uchar16 VimoraInterleave8(int8 even, int8 odd) {
    const uchar8 a = convert_uchar8(even);
    const uchar8 b = convert_uchar8(odd);
    return (uchar16)(a.s0, b.s0, a.s1, b.s1, a.s2, b.s2, a.s3, b.s3, a.s4, b.s4, a.s5, b.s5, a.s6, b.s6, a.s7, b.s7);
}

// Eight consecutive blocks from block (bx0, by), as VimoraPostProcessBlock
// does each.
inline void VimoraPostProcess8Blocks(
    VimoraTables tables, __global const uchar* restrict iRgb, __global const uchar* restrict weightM,
    __global const uchar* restrict weightSkin, __global uchar* restrict iYuv,
    __global const float* restrict blendTable, float ratioBright, float ratioColor, float ratioBrightB,
    float ratioColorB, float ratioBrightSkin, float ratioColorSkin, int width, int height, int wStride, uint nv21,
    int bx0, int by) {
    const uint col = (uint)(2 * bx0);
    const uint row = (uint)(2 * by);
    const uint p0 = row * (uint)width + col;
    const uint p2 = p0 + (uint)width;
    const uint l0 = row * (uint)wStride + col;
    const uint l2 = l0 + (uint)wStride;
    const uchar16 mTop = vload16(0, weightM + p0), mBottom = vload16(0, weightM + p2);
    const uchar16 sTop = vload16(0, weightSkin + p0), sBottom = vload16(0, weightSkin + p2);
    const int8 mb0 = convert_int8(mTop.even), mb1 = convert_int8(mTop.odd);
    const int8 mb2 = convert_int8(mBottom.even), mb3 = convert_int8(mBottom.odd);
    const int8 sb0 = convert_int8(sTop.even), sb1 = convert_int8(sTop.odd);
    const int8 sb2 = convert_int8(sBottom.even), sb3 = convert_int8(sBottom.odd);
    const float8 m0 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, mb0);
    const float8 m1 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, mb1);
    const float8 m2 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, mb2);
    const float8 m3 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, mb3);
    const float8 s0 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, sb0);
    const float8 s1 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, sb1);
    const float8 s2 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, sb2);
    const float8 s3 = VIMORA_GATHER8(__constant, float, kVimoraLevelUnit, sb3);

    int8 r80, g80, b80, r8, g8, b8;
    const uchar16 yTop = vload16(0, iYuv + l0), yBottom = vload16(0, iYuv + l2);
    const int8 yb0 = convert_int8(yTop.even), yb1 = convert_int8(yTop.odd);
    const int8 yb2 = convert_int8(yBottom.even), yb3 = convert_int8(yBottom.odd);
    const float8 y0 = convert_float8(yb0), y1 = convert_float8(yb1);
    const float8 y2 = convert_float8(yb2), y3 = convert_float8(yb3);

    VimoraMixedColour8(tables, VIMORA_LEVELS8(iRgb, p0, 0), VIMORA_LEVELS8(iRgb, p0, 1), VIMORA_LEVELS8(iRgb, p0, 2), mb0, sb0, m0, s0, &r80, &g80, &b80);
    const int8 o0 = VimoraBlendLuma8(yb0, y0, r80, g80, b80, m0, s0, blendTable, ratioBright, ratioBrightB,
                                     ratioBrightSkin);
    VimoraMixedColour8(tables, VIMORA_LEVELS8(iRgb, p0 + 1, 0), VIMORA_LEVELS8(iRgb, p0 + 1, 1),
                       VIMORA_LEVELS8(iRgb, p0 + 1, 2), mb1, sb1, m1, s1, &r8, &g8, &b8);
    const int8 o1 =
        VimoraBlendLuma8(yb1, y1, r8, g8, b8, m1, s1, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);
    vstore16(VimoraInterleave8(o0, o1), 0, iYuv + l0);

    VimoraMixedColour8(tables, VIMORA_LEVELS8(iRgb, p2, 0), VIMORA_LEVELS8(iRgb, p2, 1), VIMORA_LEVELS8(iRgb, p2, 2), mb2, sb2, m2, s2, &r8, &g8, &b8);
    const int8 o2 =
        VimoraBlendLuma8(yb2, y2, r8, g8, b8, m2, s2, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);
    VimoraMixedColour8(tables, VIMORA_LEVELS8(iRgb, p2 + 1, 0), VIMORA_LEVELS8(iRgb, p2 + 1, 1),
                       VIMORA_LEVELS8(iRgb, p2 + 1, 2), mb3, sb3, m3, s3, &r8, &g8, &b8);
    const int8 o3 =
        VimoraBlendLuma8(yb3, y3, r8, g8, b8, m3, s3, blendTable, ratioBright, ratioBrightB, ratioBrightSkin);
    vstore16(VimoraInterleave8(o2, o3), 0, iYuv + l2);

    const float8 yAvg = ((y0 * 0.25f + y1 * 0.25f) + y2 * 0.25f) + y3 * 0.25f;
    const float8 tv = VIMORA_GATHER8(__global, float, blendTable, convert_int8(yAvg));
    const float8 mAvg = (((m0 + m1) + m2) + m3) * 0.25f;
    const float8 sAvg = (((s0 + s1) + s2) + s3) * 0.25f;
    const float8 l = VimoraRegionStrength8(mAvg, sAvg, ratioColor, ratioColorB, ratioColorSkin);
    const int8 u = VimoraChromaByte8((128 * b80 - 85 * g80 - 43 * r80 + 128) >> 8);
    const int8 v = VimoraChromaByte8((128 * r80 - 107 * g80 - 21 * b80 + 128) >> 8);
    __global uchar* restrict pair = iYuv + (uint)(height + by) * (uint)wStride + col;
    const uchar16 cIn = vload16(0, pair);
    const float8 cIn0 = convert_float8(cIn.even);
    const float8 cIn1 = convert_float8(cIn.odd);
    const float8 e0 = convert_float8(nv21 != 0 ? v : u);
    const float8 e1 = convert_float8(nv21 != 0 ? u : v);
    const int8 c0 = VimoraTruncToByte8((1.0f - tv) * cIn0 + tv * (l * e0 + (1.0f - l) * cIn0));
    const int8 c1 = VimoraTruncToByte8((1.0f - tv) * cIn1 + tv * (l * e1 + (1.0f - l) * cIn1));
    vstore16(VimoraInterleave8(c0, c1), 0, pair);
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

    const int blocks = width / 2;
    const int bx0 = 8 * (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx0 < blocks && by < height / 2) {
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
        if (bx0 + 8 <= blocks) {
            VimoraPostProcess8Blocks(tables, iRgb, weightM, weightSkin, iYuv, blendTable, ratioBright, ratioColor,
                                     ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin, width, height,
                                     wStride, nv21, bx0, by);
        } else {
            for (int bx = bx0; bx < blocks; ++bx) {
                VimoraPostProcessBlock(tables, iRgb, weightM, weightSkin, iYuv, blendTable, ratioBright, ratioColor,
                                       ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin, width, height,
                                       wStride, nv21, bx, by);
            }
        }
    }
}

// The scalar form of the whole launch, one work item per 2 x 2 block with
// the band mapping above, local size 4 x 256: the reference the vector
// form is checked against, kept for the agreement test and the old-against-
// new benchmark.
__kernel void PostProcessGpuScalar(__global const uchar* restrict iRgb, __global const int* restrict lutCoordMapF,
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

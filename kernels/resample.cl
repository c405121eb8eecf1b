// Resampling and colour conversion: "BilinearChlUint8Gpu" resizes two
// single-channel byte images to one new size in one launch, "Nv21ToRgbGpu"
// turns an NV12/NV21 photo into packed RGB bytes and RGB fractions of 255.
// Their CPU references are BilinearChlUint8 (src/stages/bilinear/bilinear_cpu.cpp,
// one channel) and NV12ToRGBRemoveStride / NV21ToRGBRemoveStride with
// UsChar2FloatMaxMin.
//
// How the results stay exact under -cl-fast-relaxed-math, which lets the
// compiler fuse a multiply with a following add (one rounding instead of
// two), reassociate sums and products, and divide by multiplying with a
// reciprocal:
//  - The colour conversion is integer arithmetic (kernels/common/colour.cl),
//    and v / 255 is read from the table of correctly rounded quotients in
//    kernels/common/colour.cl (kVimoraLevelUnit).
//  - The resize does every float operation of the CPU form, in its order,
//    and has no division. The program keeps the written operation order
//    (no contraction, no reassociation: see kernels/VimoraClKernel.cl), so
//    each product and sum rounds as the CPU form's does. Measured on PoCL:
//    every byte equal to the CPU form's on the stage tests' size cases and
//    on the portrait masks.
//  - Both images share the taps and weights. PoCL does not vectorise across
//    work items, so the resize's lanes are written out in the kernel
//    (float8, see BilinearChlUint8Gpu); the colour conversion is scalar.

// Two source indices inside 0..n-1 and the fraction between them, as the
// CPU form's EdgeTap: position scale * (d + 0.5) - 0.5 in single precision,
// the second index 0 left of the image, the next index inside, the last at
// the far edge.
typedef struct {
    int i0;
    int i1;
    float f;   // fraction
    float omf; // 1 - fraction
} ResampleTap;

// floor(v) for the positions here (above -1, below 2^32), inlined where
// PoCL calls its library's floor.
inline float ResampleFloor(float v) {
    const float t = (float)(long)v;
    return t > v ? t - 1.0f : t;
}

inline ResampleTap ResampleEdgeTap(int d, float scale, int n) {
    const float pos = scale * ((float)d + 0.5f) - 0.5f;
    const float fl = ResampleFloor(pos);
    const int p0 = (int)fl;
    const int last = n - 1;
    ResampleTap t;
    t.i0 = p0 < 0 ? 0 : (p0 < last ? p0 : last);
    t.i1 = p0 < 0 ? 0 : (p0 < last ? p0 + 1 : last);
    t.f = pos - fl;
    t.omf = 1.0f - t.f;
    return t;
}

// The single-precision sum w00 a + w01 b + w10 c + w11 d of four source
// values, in this order, truncated toward zero.
inline uchar ResampleBlendFloats(float w00, float w01, float w10, float w11, float a, float b, float c, float d) {
    return (uchar)(int)(((w00 * a + w01 * b) + w10 * c) + w11 * d);
}

// One destination pixel (x, y) of both images, as the CPU form computes it;
// inlined, so that the scalar kernel is the code it was before the vector
// form came.
inline __attribute__((always_inline)) void ResamplePixel(__global const uchar* restrict src1,
                                                         __global const uchar* restrict src2,
                                                         __global uchar* restrict dst1, __global uchar* restrict dst2,
                                                         float scaleX, float scaleY, int srcW, int srcH, int dstW,
                                                         int x, int y) {
    const ResampleTap tx = ResampleEdgeTap(x, scaleX, srcW);
    const ResampleTap ty = ResampleEdgeTap(y, scaleY, srcH);
    const float w00 = ty.omf * tx.omf;
    const float w01 = ty.omf * tx.f;
    const float w10 = ty.f * tx.omf;
    const float w11 = ty.f * tx.f;
    const uint o = (uint)y * (uint)dstW + (uint)x;
    // Offsets fit 32 bits: the host checks each image against its
    // buffer, whose size is a 32-bit count.
    const uint r0 = (uint)ty.i0 * (uint)srcW;
    const uint r1 = (uint)ty.i1 * (uint)srcW;
    dst1[o] = ResampleBlendFloats(w00, w01, w10, w11, (float)src1[r0 + tx.i0], (float)src1[r0 + tx.i1],
                                  (float)src1[r1 + tx.i0], (float)src1[r1 + tx.i1]);
    dst2[o] = ResampleBlendFloats(w00, w01, w10, w11, (float)src2[r0 + tx.i0], (float)src2[r0 + tx.i1],
                                  (float)src2[r1 + tx.i0], (float)src2[r1 + tx.i1]);
}

// The scalar form: one work item per destination pixel (x, y) of both
// images, the reference of the vector form below (its test and benchmark); scaleX =
// srcW / dstW and scaleY = srcH / dstH. Rows are packed (stride = width).
//
// The four source bytes are read directly: the two source rows of a group
// stay in the first-level cache, and the row's tap and offsets do not depend
// on the column, so the compiler can compute them once per row. Staging the
// rows in local memory behind a barrier cost more than it saved on PoCL,
// which keeps a copy of every value live across a barrier for each work
// item (measured: 155 against 121 ms of CPU time for two 500 x 375 masks
// enlarged to 4000 x 3000 on two threads).
__kernel void BilinearChlUint8GpuScalar(__global const uchar* restrict src1, __global const uchar* restrict src2,
                                        __global uchar* restrict dst1, __global uchar* restrict dst2, float scaleX,
                                        float scaleY, int srcW, int srcH, int dstW, int dstH) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (x < dstW && y < dstH) {
        ResamplePixel(src1, src2, dst1, dst2, scaleX, scaleY, srcW, srcH, dstW, x, y);
    }
}

// The vector form: one work item per 16 consecutive destination columns of
// RESAMPLE_ROWS consecutive rows, lane k being column x0 + k; every float16
// operation is the scalar form's operation for each lane's pixel, in its
// order (the program keeps it unfused and ungrouped), so the bytes are the
// scalar form's. The column taps are computed once per work item and each
// row's tap once per row. The four source bytes of the lanes are read with
// one byte load each (no gather, which costs about 3x scalar loads on the
// x86 processors measured, and no shuffle(), a library call in PoCL), and
// only when a row's source rows differ from the previous row's: enlarging
// by k, about k consecutive rows read the same two source rows, so the
// loads are shared by them. A row's last dstW % 16 pixels take the scalar
// form.
//
// Cost model per 16 pixels of both images on a CPU with 8-float registers
// (float16 = two registers): per row the 4 weights (8 multiplies) and per
// image 14 multiply/add and 4 conversion operations and a 16-byte store;
// per source row pair, per image, 64 byte loads with their inserts and 8
// conversions; per work item the column taps, about 40 operations. A GPU
// whose work items are already SIMD lanes gains nothing from the float16
// arithmetic; the shared loads count there too.
//
// Launch: global ceil(dstW / 16) x ceil(dstH / RESAMPLE_ROWS), local the
// largest divisor of the first global size within the device's work-item
// limit (x 1), as every resize here has had: such a launch is uniform, and
// the vendor layer's launch split (platform/opencl_layer/launches.cpp)
// covers a driver that would be handed a remainder.
#define RESAMPLE_LANES 16
#define RESAMPLE_ROWS 8

// The source bytes src[row + i] of the 16 lanes, one byte load each.
#define RESAMPLE_BYTES16(src, row, i)                                                                                \
    convert_float16((uchar16)((src)[(row) + (i).s0], (src)[(row) + (i).s1], (src)[(row) + (i).s2],                     \
                              (src)[(row) + (i).s3], (src)[(row) + (i).s4], (src)[(row) + (i).s5],                     \
                              (src)[(row) + (i).s6], (src)[(row) + (i).s7], (src)[(row) + (i).s8],                     \
                              (src)[(row) + (i).s9], (src)[(row) + (i).sa], (src)[(row) + (i).sb],                     \
                              (src)[(row) + (i).sc], (src)[(row) + (i).sd], (src)[(row) + (i).se],                     \
                              (src)[(row) + (i).sf]))

inline __attribute__((always_inline)) uchar16 ResampleBlendFloats16(float16 w00, float16 w01, float16 w10,
                                                                    float16 w11, float16 a, float16 b, float16 c,
                                                                    float16 d) {
    return convert_uchar16(convert_int16(((w00 * a + w01 * b) + w10 * c) + w11 * d));
}

__kernel void BilinearChlUint8Gpu(__global const uchar* restrict src1, __global const uchar* restrict src2,
                                  __global uchar* restrict dst1, __global uchar* restrict dst2, float scaleX,
                                  float scaleY, int srcW, int srcH, int dstW, int dstH) {
    const int x0 = RESAMPLE_LANES * (int)get_global_id(0);
    const int y0 = RESAMPLE_ROWS * (int)get_global_id(1);
    if (x0 >= dstW || y0 >= dstH) {
        return;
    }
    const int yEnd = y0 + RESAMPLE_ROWS < dstH ? y0 + RESAMPLE_ROWS : dstH;
    if (x0 + RESAMPLE_LANES > dstW) {
        for (int y = y0; y < yEnd; ++y) {
            for (int x = x0; x < dstW; ++x) {
                ResamplePixel(src1, src2, dst1, dst2, scaleX, scaleY, srcW, srcH, dstW, x, y);
            }
        }
        return;
    }
    // ResampleEdgeTap for 16 columns: the same conversions (an int truncation
    // equals the long one for positions below 2^31) and choices.
    const int16 d = x0 + (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const float16 pos = scaleX * (convert_float16(d) + 0.5f) - 0.5f;
    const float16 t = convert_float16(convert_int16(pos));
    const float16 fl = select(t, t - 1.0f, t > pos);
    const int16 p0 = convert_int16(fl);
    const int last = srcW - 1;
    const int16 i0 = select(select((int16)(last), p0, p0 < last), (int16)(0), p0 < 0);
    const int16 i1 = select(select((int16)(last), p0 + 1, p0 < last), (int16)(0), p0 < 0);
    const float16 f = pos - fl;
    const float16 omf = 1.0f - f;
    float16 a1 = 0.0f, b1 = 0.0f, c1 = 0.0f, e1 = 0.0f;
    float16 a2 = 0.0f, b2 = 0.0f, c2 = 0.0f, e2 = 0.0f;
    int rows0 = -1;
    int rows1 = -1;
    for (int y = y0; y < yEnd; ++y) {
        const ResampleTap ty = ResampleEdgeTap(y, scaleY, srcH);
        if (ty.i0 != rows0 || ty.i1 != rows1) {
            // Offsets fit 32 bits: the host checks each image against its
            // buffer, whose size is a 32-bit count.
            const uint r0 = (uint)ty.i0 * (uint)srcW;
            const uint r1 = (uint)ty.i1 * (uint)srcW;
            a1 = RESAMPLE_BYTES16(src1, r0, i0);
            b1 = RESAMPLE_BYTES16(src1, r0, i1);
            c1 = RESAMPLE_BYTES16(src1, r1, i0);
            e1 = RESAMPLE_BYTES16(src1, r1, i1);
            a2 = RESAMPLE_BYTES16(src2, r0, i0);
            b2 = RESAMPLE_BYTES16(src2, r0, i1);
            c2 = RESAMPLE_BYTES16(src2, r1, i0);
            e2 = RESAMPLE_BYTES16(src2, r1, i1);
            rows0 = ty.i0;
            rows1 = ty.i1;
        }
        const float16 w00 = ty.omf * omf;
        const float16 w01 = ty.omf * f;
        const float16 w10 = ty.f * omf;
        const float16 w11 = ty.f * f;
        const uint o = (uint)y * (uint)dstW + (uint)x0;
        vstore16(ResampleBlendFloats16(w00, w01, w10, w11, a1, b1, c1, e1), 0, dst1 + o);
        vstore16(ResampleBlendFloats16(w00, w01, w10, w11, a2, b2, c2, e2), 0, dst2 + o);
    }
}

// One work item per 2 x 2 block (bx, by); the chroma pair of the block is
// (U, V) in NV12 and (V, U) in NV21. An odd last row or column is not
// converted, as in the CPU form.
__kernel void Nv21ToRgbGpu(__global const uchar* iYuv, __global uchar* oRgb, __global float* oRgbNorm, int width,
                           int height, int wStride, uint nv21) {
    const int bx = (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx >= width / 2 || by >= height / 2) {
        return;
    }
    const size_t stride = (size_t)wStride;
    const size_t x = 2 * (size_t)bx;
    const size_t y = 2 * (size_t)by;
    __global const uchar* pair = iYuv + stride * (size_t)height + (size_t)by * stride + x;
    const int first = pair[0];
    const int second = pair[1];
    const int3 terms = nv21 != 0 ? VimoraChromaTerms(second, first) : VimoraChromaTerms(first, second);
    for (size_t r = 0; r < 2; ++r) {
        __global const uchar* luma = iYuv + (y + r) * stride + x;
        const size_t o = ((y + r) * (size_t)width + x) * 3;
        const uchar3 p0 = VimoraLumaToRgb(luma[0], terms);
        const uchar3 p1 = VimoraLumaToRgb(luma[1], terms);
        vstore3(p0, 0, oRgb + o);
        vstore3(p1, 0, oRgb + o + 3);
        vstore3((float3)(kVimoraLevelUnit[p0.x], kVimoraLevelUnit[p0.y], kVimoraLevelUnit[p0.z]), 0, oRgbNorm + o);
        vstore3((float3)(kVimoraLevelUnit[p1.x], kVimoraLevelUnit[p1.y], kVimoraLevelUnit[p1.z]), 0,
                oRgbNorm + o + 3);
    }
}

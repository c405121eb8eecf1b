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
//  - Both images share the taps and weights. The code is scalar, with no
//    vector-typed values and no library conversions, which keep PoCL's
//    work-group compiler from working across work items.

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

// One work item per destination pixel (x, y) of both images; scaleX =
// srcW / dstW and scaleY = srcH / dstH. Rows are packed (stride = width).
//
// The four source bytes are read directly: the two source rows of a group
// stay in the first-level cache, and the row's tap and offsets do not depend
// on the column, so the compiler can compute them once per row. Staging the
// rows in local memory behind a barrier cost more than it saved on PoCL,
// which keeps a copy of every value live across a barrier for each work
// item (measured: 155 against 121 ms of CPU time for two 500 x 375 masks
// enlarged to 4000 x 3000 on two threads).
__kernel void BilinearChlUint8Gpu(__global const uchar* restrict src1, __global const uchar* restrict src2,
                                  __global uchar* restrict dst1, __global uchar* restrict dst2, float scaleX,
                                  float scaleY, int srcW, int srcH, int dstW, int dstH) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (x < dstW && y < dstH) {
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

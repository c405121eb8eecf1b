// Resampling and colour conversion: "BilinearChlUint8Gpu" resizes two
// single-channel byte images to one new size in one launch, "Nv21ToRgbGpu"
// turns an NV12/NV21 photo into packed RGB bytes and RGB fractions of 255.
// Their CPU references are BilinearChlUint8 (src/stages/bilinear_cpu.cpp,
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

// Source columns a work group can stage: four floats per column, the two
// source rows of both images (16 KB of local memory).
#define RESAMPLE_STAGED_COLUMNS 1024

// The source rows of destination row y and the span of source columns that
// destination columns x0 .. x1 read; the same for every work item of a group
// of one row.
typedef struct {
    uint r0;   // offset of the upper source row
    uint r1;   // offset of the lower source row
    int first; // first source column read
    int count; // number of source columns read
} ResampleSpan;

inline ResampleSpan ResampleGroupSpan(int y, int x0, int x1, float scaleX, float scaleY, int srcW, int srcH) {
    const ResampleTap ty = ResampleEdgeTap(y, scaleY, srcH);
    // Positions rise with the column, so the span runs from the first
    // column's lower tap to the last column's upper one.
    const ResampleTap t0 = ResampleEdgeTap(x0, scaleX, srcW);
    const ResampleTap t1 = ResampleEdgeTap(x1, scaleX, srcW);
    ResampleSpan g;
    g.r0 = (uint)ty.i0 * (uint)srcW;
    g.r1 = (uint)ty.i1 * (uint)srcW;
    g.first = t0.i0;
    g.count = t1.i1 - t0.i0 + 1;
    return g;
}

// One work item per destination pixel (x, y) of both images; scaleX =
// srcW / dstW and scaleY = srcH / dstH. Rows are packed (stride = width).
//
// A group of one destination row (the default local size) that enlarges
// first stages the source columns it reads: each item copies at most one
// column of the two source rows of both images into local memory, already
// as floats, and after a barrier every item blends from two staged columns
// instead of eight scattered byte loads and conversions. A group whose span
// is wider than the group or than the staging space (shrinking), or that
// covers several rows, reads the source directly; both paths blend the same
// values in the same order.
__kernel void BilinearChlUint8Gpu(__global const uchar* restrict src1, __global const uchar* restrict src2,
                                  __global uchar* restrict dst1, __global uchar* restrict dst2, float scaleX,
                                  float scaleY, int srcW, int srcH, int dstW, int dstH) {
    __local float staged[4 * RESAMPLE_STAGED_COLUMNS];

    // The group's span, from values common to the group (its id and size,
    // the arguments), which the work-group compiler computes once per group
    // and keeps without per-item copies across the barrier.
    const int groupSize = (int)get_local_size(0);
    const int gx0 = (int)(get_group_id(0) * get_local_size(0) + get_global_offset(0));
    const int gy = (int)(get_group_id(1) * get_local_size(1) + get_global_offset(1));
    const int gx1 = min(gx0 + groupSize, dstW) - 1;
    const bool oneRow = get_local_size(1) == 1 && gy < dstH && gx0 <= gx1;
    const ResampleSpan g = ResampleGroupSpan(oneRow ? gy : 0, oneRow ? gx0 : 0, oneRow ? gx1 : 0, scaleX, scaleY,
                                             srcW, srcH);
    const bool stage = oneRow && g.count <= groupSize && g.count <= RESAMPLE_STAGED_COLUMNS;
    if (stage) {
        for (int c = (int)get_local_id(0); c < g.count; c += groupSize) {
            const uint col = (uint)(g.first + c);
            // Upper row of image 1 and 2, then the lower row, as floats.
            staged[4 * c] = (float)src1[g.r0 + col];
            staged[4 * c + 1] = (float)src2[g.r0 + col];
            staged[4 * c + 2] = (float)src1[g.r1 + col];
            staged[4 * c + 3] = (float)src2[g.r1 + col];
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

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
        if (stage) {
            __local const float* left = staged + 4 * (tx.i0 - g.first);
            __local const float* right = staged + 4 * (tx.i1 - g.first);
            dst1[o] = ResampleBlendFloats(w00, w01, w10, w11, left[0], right[0], left[2], right[2]);
            dst2[o] = ResampleBlendFloats(w00, w01, w10, w11, left[1], right[1], left[3], right[3]);
        } else {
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

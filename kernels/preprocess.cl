// Pre-processing of one capture: the photo to packed RGB ("PreProcessGpu1")
// and the network input, resized, turned to the phone's orientation and
// packed with the two masks ("PreProcessGpu2"). The CPU references are
// NV12ToRGBRemoveStride / NV21ToRGBRemoveStride and PreProssCpu
// (BilinearChl_uint8, then the rotations of src/stages/colour/rotate_cpu.cpp).

// One work item per 2 x 2 block: the block's four pixels from their lumas and
// the block's chroma pair (U, V in NV12, V, U in NV21), integer arithmetic
// identical to the CPU form. Every pixel of the image is written: where the
// width or the height is odd, the last column or row has no block of its own
// (and no chroma pair in the plane), so the work items of the last block
// column and row also convert it with their own block's pair. Nothing is read
// outside the luma rows and the height / 2 chroma rows.
//
// Plain scalar code, without vector-typed values, loops or a return before
// the end, so that the compiler sees one straight block per work item; the
// remainder is the same straight code behind two conditions.
inline void VimoraStoreRgb(__global uchar* restrict o, int luma, int tr, int tg, int tb) {
    o[0] = VimoraClampToByte(luma + tr);
    o[1] = VimoraClampToByte(luma + tg);
    o[2] = VimoraClampToByte(luma + tb);
}

// One 2 x 2 block (bx, by), with the odd last column or row beside it.
inline __attribute__((always_inline)) void VimoraPreProcessBlock(__global const uchar* restrict iYuv,
                                                                 __global uchar* restrict oRgb, uint width,
                                                                 uint height, uint wStride, uint nv21, uint bx,
                                                                 uint by) {
    const uint blocksX = width / 2;
    const uint blocksY = height / 2;
    if (bx < blocksX && by < blocksY) {
        const uint col = 2 * bx;
        const uint row = 2 * by;
        __global const uchar* restrict pair = iYuv + (height + by) * wStride + col;
        const int first = pair[0];
        const int second = pair[1];
        const int du = (nv21 != 0 ? second : first) - 128;
        const int dv = (nv21 != 0 ? first : second) - 128;
        // The chroma terms of VimoraChromaTerms, one by one.
        const int tr = (360 * dv + 128) >> 8;
        const int tg = (-88 * du - 183 * dv + 128) >> 8;
        const int tb = (454 * du + 128) >> 8;
        __global const uchar* restrict l0 = iYuv + row * wStride + col;
        __global const uchar* restrict l1 = l0 + wStride;
        __global uchar* restrict o0 = oRgb + (row * width + col) * 3;
        __global uchar* restrict o1 = o0 + width * 3;
        VimoraStoreRgb(o0, l0[0], tr, tg, tb);
        VimoraStoreRgb(o0 + 3, l0[1], tr, tg, tb);
        VimoraStoreRgb(o1, l1[0], tr, tg, tb);
        VimoraStoreRgb(o1 + 3, l1[1], tr, tg, tb);

        // The odd remainder: the last column beside the last block column,
        // the last row below the last block row (with the corner pixel).
        const bool extraCol = (width & 1u) != 0 && bx == blocksX - 1;
        const bool extraRow = (height & 1u) != 0 && by == blocksY - 1;
        if (extraCol) {
            const uint last = width - 1;
            VimoraStoreRgb(o0 + 3 * (last - col), l0[last - col], tr, tg, tb);
            VimoraStoreRgb(o1 + 3 * (last - col), l1[last - col], tr, tg, tb);
        }
        if (extraRow) {
            __global const uchar* restrict l2 = l1 + wStride;
            __global uchar* restrict o2 = o1 + width * 3;
            VimoraStoreRgb(o2, l2[0], tr, tg, tb);
            VimoraStoreRgb(o2 + 3, l2[1], tr, tg, tb);
            if (extraCol) {
                VimoraStoreRgb(o2 + 6, l2[2], tr, tg, tb);
            }
        }
    }
}

// The scalar form, one work item per block: the reference of the vector
// form below, kept for its test and the benchmark's A/B.
__kernel void PreProcessGpu1Scalar(__global const uchar* restrict iYuv, __global uchar* restrict oRgb, uint width,
                                   uint height, uint wStride, uint nv21) {
    VimoraPreProcessBlock(iYuv, oRgb, width, height, wStride, nv21, get_global_id(0), get_global_id(1));
}

// Pixels 2i (even lanes) and 2i + 1 (odd lanes) of 16 consecutive pixels as
// 48 packed RGB bytes.
inline void VimoraStoreRgb16(__global uchar* restrict o, uchar8 rE, uchar8 gE, uchar8 bE, uchar8 rO, uchar8 gO,
                             uchar8 bO) {
    vstore16((uchar16)(rE.s0, gE.s0, bE.s0, rO.s0, gO.s0, bO.s0, rE.s1, gE.s1, bE.s1, rO.s1, gO.s1, bO.s1, rE.s2, gE.s2, bE.s2, rO.s2),
             0, o);
    vstore16((uchar16)(gO.s2, bO.s2, rE.s3, gE.s3, bE.s3, rO.s3, gO.s3, bO.s3, rE.s4, gE.s4, bE.s4, rO.s4, gO.s4, bO.s4, rE.s5, gE.s5),
             1, o);
    vstore16((uchar16)(bE.s5, rO.s5, gO.s5, bO.s5, rE.s6, gE.s6, bE.s6, rO.s6, gO.s6, bO.s6, rE.s7, gE.s7, bE.s7, rO.s7, gO.s7, bO.s7),
             2, o);
}

inline uchar8 VimoraClampToByte8(int8 v) {
    return convert_uchar8(select(select(v, (int8)(255), v > 255), (int8)(0), v < 0));
}

// The vector form: one work item per 8 consecutive blocks of a block row
// (16 pixels of two rows), lane i being block bx0 + i, each lane doing the
// block's integer arithmetic above (the bytes are the same by construction:
// integer operations only). Luma rows and the chroma pairs are 16-byte
// loads split into even and odd lanes, the 48 RGB bytes of a row three
// 16-byte stores assembled by constant swizzles (no shuffle(), a library
// call in PoCL). The work items whose blocks reach the odd last column or
// whose row is the last block row of an odd height, and those of a row's
// last 1..7 blocks, run the scalar form for each block.
//
// Cost model per 8 blocks (32 pixels) on a CPU with 8-lane registers: 3
// 16-byte loads, about 40 packed integer operations (terms, sums, limits)
// and 6 x 3 swizzled 16-byte stores. A GPU whose work items are already
// SIMD lanes gains nothing from the lanes here.
//
// Launch: global ceil(width / 2 / 8) x height / 2, local the largest divisor
// of the first global size within the device's work-item limit (x 1): a
// uniform launch; the vendor layer's launch split
// (platform/opencl_layer/launches.cpp) covers a driver handed a remainder.
__kernel void PreProcessGpu1(__global const uchar* restrict iYuv, __global uchar* restrict oRgb, uint width,
                             uint height, uint wStride, uint nv21) {
    const uint bx0 = 8 * get_global_id(0);
    const uint by = get_global_id(1);
    const uint blocksX = width / 2;
    const uint blocksY = height / 2;
    if (bx0 >= blocksX || by >= blocksY) {
        return;
    }
    const bool lastOfOddWidth = (width & 1u) != 0 && bx0 + 8 >= blocksX;
    const bool lastOfOddHeight = (height & 1u) != 0 && by == blocksY - 1;
    if (bx0 + 8 > blocksX || lastOfOddWidth || lastOfOddHeight) {
        const uint end = bx0 + 8 < blocksX ? bx0 + 8 : blocksX;
        for (uint bx = bx0; bx < end; ++bx) {
            VimoraPreProcessBlock(iYuv, oRgb, width, height, wStride, nv21, bx, by);
        }
        return;
    }
    const uint col = 2 * bx0;
    const uint row = 2 * by;
    const uchar16 pair = vload16(0, iYuv + (height + by) * wStride + col);
    const int8 first = convert_int8(pair.even);
    const int8 second = convert_int8(pair.odd);
    const int8 du = (nv21 != 0 ? second : first) - 128;
    const int8 dv = (nv21 != 0 ? first : second) - 128;
    const int8 tr = (360 * dv + 128) >> 8;
    const int8 tg = (-88 * du - 183 * dv + 128) >> 8;
    const int8 tb = (454 * du + 128) >> 8;
    __global const uchar* restrict l0 = iYuv + row * wStride + col;
    __global uchar* restrict o0 = oRgb + (row * width + col) * 3;
    for (uint r = 0; r < 2; ++r) {
        const uchar16 luma = vload16(0, l0 + r * wStride);
        const int8 yE = convert_int8(luma.even);
        const int8 yO = convert_int8(luma.odd);
        VimoraStoreRgb16(o0 + r * width * 3, VimoraClampToByte8(yE + tr), VimoraClampToByte8(yE + tg),
                         VimoraClampToByte8(yE + tb), VimoraClampToByte8(yO + tr), VimoraClampToByte8(yO + tg),
                         VimoraClampToByte8(yO + tb));
    }
}

// Two neighbouring source indices and the fraction between them, clamped as
// the CPU resampling clamps (EdgeTap in src/stages/bilinear/bilinear_cpu.cpp): the
// second index is 0 left of the image and the last index at the far edge.
typedef struct {
    int i0;
    int i1;
    float f;
} VimoraTap;

// Destination index d samples the source at (d + 0.5) * scale - 0.5. The CPU
// form computes it in double precision from the float scale and narrows it;
// that value is exact in double (at most 35 significant bits), so one fused
// multiply-add, rounded once, gives the same float.
inline VimoraTap VimoraEdgeTap(int d, float scale, int n) {
    const float pos = fma((float)d + 0.5f, scale, -0.5f);
    const float fl = floor(pos);
    const int p0 = (int)fl;
    const int last = n - 1;
    VimoraTap t;
    t.i0 = clamp(p0, 0, last);
    t.i1 = p0 < 0 ? 0 : (p0 < last ? p0 + 1 : last);
    t.f = pos - fl;
    return t;
}

// The bilinear weights in the CPU's order: w00 = (1-fy)(1-fx), w01 =
// (1-fy)fx, w10 = fy(1-fx), w11 = fy fx.
inline float4 VimoraBilinearWeights(float fx, float fy) {
    const float omfx = 1.0f - fx;
    const float omfy = 1.0f - fy;
    return (float4)(omfy * omfx, omfy * fx, fy * omfx, fy * fx);
}

// w00 a + w01 b + w10 c + w11 d, summed left to right, truncated: the CPU's
// arithmetic, step for step (the program keeps the written order).
inline int VimoraBilinearSum(float4 w, float a, float b, float c, float d) {
    return (int)(w.x * a + w.y * b + w.z * c + w.w * d);
}

// One work item per network-input pixel (x, y) of the netW x netH output.
// The output is the resized image turned by phoneAngle in the sense of the
// CPU rotations, which turn 90 clockwise:
//    90: out(r, c) = resized(H - 1 - c, r)
//   180: out(r, c) = resized(H - 1 - r, W - 1 - c)
//   270: out(r, c) = resized(c, W - 1 - r)
// (W = netW, H = netH; both are the network side.) Any other angle is taken
// as 0: the host refuses it after both kernels have run. Colours are stored
// on the 16-bit scale v * 257, the masks likewise (0 stays 0).
__kernel void PreProcessGpu2(__global const uchar* mask, __global const uchar* skinMask, __global const uchar* oRgb,
                             __global ushort* netImg, uint width, uint height, uint maskW, uint maskH, uint netW,
                             uint netH, float scaleX, float scaleY, float maskScaleX, float maskScaleY,
                             int phoneAngle) {
    const int c = (int)get_global_id(0);
    const int r = (int)get_global_id(1);
    const int w = (int)netW;
    const int h = (int)netH;
    if (c >= w || r >= h) {
        return;
    }
    int sr = r;
    int sc = c;
    if (phoneAngle == 90) {
        sr = h - 1 - c;
        sc = r;
    } else if (phoneAngle == 180) {
        sr = h - 1 - r;
        sc = w - 1 - c;
    } else if (phoneAngle == 270) {
        sr = c;
        sc = w - 1 - r;
    }

    const VimoraTap tx = VimoraEdgeTap(sc, scaleX, (int)width);
    const VimoraTap ty = VimoraEdgeTap(sr, scaleY, (int)height);
    const float4 wc = VimoraBilinearWeights(tx.f, ty.f);
    __global const uchar* row0 = oRgb + (uint)ty.i0 * width * 3;
    __global const uchar* row1 = oRgb + (uint)ty.i1 * width * 3;
    const float3 a = convert_float3(vload3(tx.i0, row0));
    const float3 b = convert_float3(vload3(tx.i1, row0));
    const float3 cc = convert_float3(vload3(tx.i0, row1));
    const float3 d = convert_float3(vload3(tx.i1, row1));

    const VimoraTap mx = VimoraEdgeTap(sc, maskScaleX, (int)maskW);
    const VimoraTap my = VimoraEdgeTap(sr, maskScaleY, (int)maskH);
    const float4 wm = VimoraBilinearWeights(mx.f, my.f);
    const uint m0 = (uint)my.i0 * maskW;
    const uint m1 = (uint)my.i1 * maskW;
    const int portrait = VimoraBilinearSum(wm, mask[m0 + mx.i0], mask[m0 + mx.i1], mask[m1 + mx.i0], mask[m1 + mx.i1]);
    const int skin = VimoraBilinearSum(wm, skinMask[m0 + mx.i0], skinMask[m0 + mx.i1], skinMask[m1 + mx.i0],
                                       skinMask[m1 + mx.i1]);

    __global ushort* o = netImg + ((uint)r * netW + (uint)c) * 5;
    o[0] = (ushort)(VimoraBilinearSum(wc, a.x, b.x, cc.x, d.x) * 257);
    o[1] = (ushort)(VimoraBilinearSum(wc, a.y, b.y, cc.y, d.y) * 257);
    o[2] = (ushort)(VimoraBilinearSum(wc, a.z, b.z, cc.z, d.z) * 257);
    o[3] = (ushort)(portrait * 257);
    o[4] = (ushort)(skin * 257);
}

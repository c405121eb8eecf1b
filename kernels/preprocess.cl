// Pre-processing of one capture: the photo to packed RGB ("PreProcessGpu1")
// and the network input, resized, turned to the phone's orientation and
// packed with the two masks ("PreProcessGpu2"). The CPU references are
// NV12ToRGBRemoveStride / NV21ToRGBRemoveStride and PreProssCpu
// (BilinearChl_uint8, then the rotations of src/stages/rotate_cpu.cpp).

// One work item per 2 x 2 block: the block's four pixels from their lumas and
// the block's chroma pair (U, V in NV12, V, U in NV21), integer arithmetic
// identical to the CPU form. Every pixel of the image is written: where the
// width or the height is odd, the last column or row has no block of its own
// (and no chroma pair in the plane), so the work items of the last block
// column and row also convert it with their own block's pair. Nothing is read
// outside the luma rows and the height / 2 chroma rows.
inline void VimoraConvertRow(__global const uchar* lumaRow, __global uchar* rgbRow, uint col, int3 terms,
                             uint pixels) {
    for (uint i = 0; i < pixels; ++i) {
        vstore3(VimoraLumaToRgb(lumaRow[col + i], terms), col + i, rgbRow);
    }
}

__kernel void PreProcessGpu1(__global const uchar* iYuv, __global uchar* oRgb, uint width, uint height,
                             uint wStride, uint nv21) {
    const uint bx = get_global_id(0);
    const uint by = get_global_id(1);
    const uint blocksX = width / 2;
    const uint blocksY = height / 2;
    if (bx >= blocksX || by >= blocksY) {
        return;
    }
    const uint col = 2 * bx;
    const uint row = 2 * by;
    const uchar2 pair = vload2(0, iYuv + (height + by) * wStride + col);
    const int u = nv21 != 0 ? pair.y : pair.x;
    const int v = nv21 != 0 ? pair.x : pair.y;
    const int3 terms = VimoraChromaTerms(u, v);
    const uchar2 y0 = vload2(0, iYuv + row * wStride + col);
    const uchar2 y1 = vload2(0, iYuv + (row + 1) * wStride + col);
    __global uchar* o0 = oRgb + (row * width + col) * 3;
    __global uchar* o1 = o0 + width * 3;
    vstore3(VimoraLumaToRgb(y0.x, terms), 0, o0);
    vstore3(VimoraLumaToRgb(y0.y, terms), 1, o0);
    vstore3(VimoraLumaToRgb(y1.x, terms), 0, o1);
    vstore3(VimoraLumaToRgb(y1.y, terms), 1, o1);

    // The odd remainder: the last column beside the last block column, the
    // last row below the last block row (with the corner pixel).
    const uint extraCol = (width & 1u) != 0 && bx == blocksX - 1 ? 1u : 0u;
    if (extraCol != 0) {
        for (uint r = row; r < row + 2; ++r) {
            VimoraConvertRow(iYuv + r * wStride, oRgb + r * width * 3, width - 1, terms, 1);
        }
    }
    if ((height & 1u) != 0 && by == blocksY - 1) {
        const uint last = height - 1;
        VimoraConvertRow(iYuv + last * wStride, oRgb + last * width * 3, col, terms, 2 + extraCol);
    }
}

// Two neighbouring source indices and the fraction between them, clamped as
// the CPU resampling clamps (EdgeTap in src/stages/bilinear_cpu.cpp): the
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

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
//    and v / 255 is read from a table of the correctly rounded quotients.
//  - The resize does every float operation of the CPU form, in its order,
//    and passes each rounded result through ResampleKeep: an integer xor
//    with a zero taken from a kernel argument, which the compiler cannot
//    prove to be zero. A kept value is a finished single-precision result,
//    so no product is fused into the next sum and no chain of sums or
//    products is regrouped. Each keep costs one integer operation. Without
//    the keeps PoCL's build of this file gives bytes 1 below the CPU form's
//    (254 for 255) on the portrait mask; with them every byte is equal.
//  - Both images share the taps and weights and are blended as the two
//    lanes of float2 values (each lane rounds like a scalar).

// v unchanged; z is 0 at run time, unknown to the compiler.
inline float ResampleKeep(float v, uint z) { return as_float(as_uint(v) ^ z); }
inline float2 ResampleKeep2(float2 v, uint z) { return as_float2(as_uint2(v) ^ z); }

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

inline ResampleTap ResampleEdgeTap(int d, float scale, int n, uint z) {
    const float pos = ResampleKeep(ResampleKeep(scale * ((float)d + 0.5f), z) - 0.5f, z);
    const float fl = floor(pos);
    const int p0 = (int)fl;
    const int last = n - 1;
    ResampleTap t;
    t.i0 = clamp(p0, 0, last);
    t.i1 = p0 < 0 ? 0 : (p0 < last ? p0 + 1 : last);
    t.f = ResampleKeep(pos - fl, z);
    t.omf = ResampleKeep(1.0f - t.f, z);
    return t;
}

// The single-precision sums w00 a + w01 b + w10 c + w11 d, in this order,
// truncated toward zero; one lane per image.
inline uchar2 ResampleBlend2(float4 w, uchar2 a, uchar2 b, uchar2 c, uchar2 d, uint z) {
    float2 s = ResampleKeep2(w.s0 * convert_float2(a), z);
    s = ResampleKeep2(s + ResampleKeep2(w.s1 * convert_float2(b), z), z);
    s = ResampleKeep2(s + ResampleKeep2(w.s2 * convert_float2(c), z), z);
    s = s + ResampleKeep2(w.s3 * convert_float2(d), z);
    return convert_uchar2(convert_int2(s));
}

// One work item per destination pixel (x, y) of both images; scaleX =
// srcW / dstW and scaleY = srcH / dstH. Rows are packed (stride = width).
__kernel void BilinearChlUint8Gpu(__global const uchar* src1, __global const uchar* src2, __global uchar* dst1,
                                  __global uchar* dst2, float scaleX, float scaleY, int srcW, int srcH, int dstW,
                                  int dstH) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (x >= dstW || y >= dstH) {
        return;
    }
    // Zero for every valid (non-negative) source width.
    const uint z = (uint)srcW >> 31;
    const ResampleTap tx = ResampleEdgeTap(x, scaleX, srcW, z);
    const ResampleTap ty = ResampleEdgeTap(y, scaleY, srcH, z);
    const float4 w = (float4)(ResampleKeep(ty.omf * tx.omf, z), ResampleKeep(ty.omf * tx.f, z),
                              ResampleKeep(ty.f * tx.omf, z), ResampleKeep(ty.f * tx.f, z));
    // Offsets fit 32 bits: the host checks each image against its buffer,
    // whose size is a 32-bit count.
    const uint r0 = (uint)ty.i0 * (uint)srcW;
    const uint r1 = (uint)ty.i1 * (uint)srcW;
    const uint o = (uint)y * (uint)dstW + (uint)x;
    const uchar2 v = ResampleBlend2(w, (uchar2)(src1[r0 + tx.i0], src2[r0 + tx.i0]),
                                    (uchar2)(src1[r0 + tx.i1], src2[r0 + tx.i1]),
                                    (uchar2)(src1[r1 + tx.i0], src2[r1 + tx.i0]),
                                    (uchar2)(src1[r1 + tx.i1], src2[r1 + tx.i1]), z);
    dst1[o] = v.x;
    dst2[o] = v.y;
}

// v / 255 for every byte v, correctly rounded (what the float division of
// UsChar2FloatMaxMin gives).
__constant float kResampleByteUnit[256] = {
    0.0f, 0x1.010102p-8f, 0x1.010102p-7f, 0x1.818182p-7f, 0x1.010102p-6f, 0x1.414142p-6f,
    0x1.818182p-6f, 0x1.c1c1c2p-6f, 0x1.010102p-5f, 0x1.212122p-5f, 0x1.414142p-5f, 0x1.616162p-5f,
    0x1.818182p-5f, 0x1.a1a1a2p-5f, 0x1.c1c1c2p-5f, 0x1.e1e1e2p-5f, 0x1.010102p-4f, 0x1.111112p-4f,
    0x1.212122p-4f, 0x1.313132p-4f, 0x1.414142p-4f, 0x1.515152p-4f, 0x1.616162p-4f, 0x1.717172p-4f,
    0x1.818182p-4f, 0x1.919192p-4f, 0x1.a1a1a2p-4f, 0x1.b1b1b2p-4f, 0x1.c1c1c2p-4f, 0x1.d1d1d2p-4f,
    0x1.e1e1e2p-4f, 0x1.f1f1f2p-4f, 0x1.010102p-3f, 0x1.09090ap-3f, 0x1.111112p-3f, 0x1.19191ap-3f,
    0x1.212122p-3f, 0x1.29292ap-3f, 0x1.313132p-3f, 0x1.39393ap-3f, 0x1.414142p-3f, 0x1.49494ap-3f,
    0x1.515152p-3f, 0x1.59595ap-3f, 0x1.616162p-3f, 0x1.69696ap-3f, 0x1.717172p-3f, 0x1.79797ap-3f,
    0x1.818182p-3f, 0x1.89898ap-3f, 0x1.919192p-3f, 0x1.99999ap-3f, 0x1.a1a1a2p-3f, 0x1.a9a9aap-3f,
    0x1.b1b1b2p-3f, 0x1.b9b9bap-3f, 0x1.c1c1c2p-3f, 0x1.c9c9cap-3f, 0x1.d1d1d2p-3f, 0x1.d9d9dap-3f,
    0x1.e1e1e2p-3f, 0x1.e9e9eap-3f, 0x1.f1f1f2p-3f, 0x1.f9f9fap-3f, 0x1.010102p-2f, 0x1.050506p-2f,
    0x1.09090ap-2f, 0x1.0d0d0ep-2f, 0x1.111112p-2f, 0x1.151516p-2f, 0x1.19191ap-2f, 0x1.1d1d1ep-2f,
    0x1.212122p-2f, 0x1.252526p-2f, 0x1.29292ap-2f, 0x1.2d2d2ep-2f, 0x1.313132p-2f, 0x1.353536p-2f,
    0x1.39393ap-2f, 0x1.3d3d3ep-2f, 0x1.414142p-2f, 0x1.454546p-2f, 0x1.49494ap-2f, 0x1.4d4d4ep-2f,
    0x1.515152p-2f, 0x1.555556p-2f, 0x1.59595ap-2f, 0x1.5d5d5ep-2f, 0x1.616162p-2f, 0x1.656566p-2f,
    0x1.69696ap-2f, 0x1.6d6d6ep-2f, 0x1.717172p-2f, 0x1.757576p-2f, 0x1.79797ap-2f, 0x1.7d7d7ep-2f,
    0x1.818182p-2f, 0x1.858586p-2f, 0x1.89898ap-2f, 0x1.8d8d8ep-2f, 0x1.919192p-2f, 0x1.959596p-2f,
    0x1.99999ap-2f, 0x1.9d9d9ep-2f, 0x1.a1a1a2p-2f, 0x1.a5a5a6p-2f, 0x1.a9a9aap-2f, 0x1.adadaep-2f,
    0x1.b1b1b2p-2f, 0x1.b5b5b6p-2f, 0x1.b9b9bap-2f, 0x1.bdbdbep-2f, 0x1.c1c1c2p-2f, 0x1.c5c5c6p-2f,
    0x1.c9c9cap-2f, 0x1.cdcdcep-2f, 0x1.d1d1d2p-2f, 0x1.d5d5d6p-2f, 0x1.d9d9dap-2f, 0x1.dddddep-2f,
    0x1.e1e1e2p-2f, 0x1.e5e5e6p-2f, 0x1.e9e9eap-2f, 0x1.ededeep-2f, 0x1.f1f1f2p-2f, 0x1.f5f5f6p-2f,
    0x1.f9f9fap-2f, 0x1.fdfdfep-2f, 0x1.010102p-1f, 0x1.030304p-1f, 0x1.050506p-1f, 0x1.070708p-1f,
    0x1.09090ap-1f, 0x1.0b0b0cp-1f, 0x1.0d0d0ep-1f, 0x1.0f0f1p-1f, 0x1.111112p-1f, 0x1.131314p-1f,
    0x1.151516p-1f, 0x1.171718p-1f, 0x1.19191ap-1f, 0x1.1b1b1cp-1f, 0x1.1d1d1ep-1f, 0x1.1f1f2p-1f,
    0x1.212122p-1f, 0x1.232324p-1f, 0x1.252526p-1f, 0x1.272728p-1f, 0x1.29292ap-1f, 0x1.2b2b2cp-1f,
    0x1.2d2d2ep-1f, 0x1.2f2f3p-1f, 0x1.313132p-1f, 0x1.333334p-1f, 0x1.353536p-1f, 0x1.373738p-1f,
    0x1.39393ap-1f, 0x1.3b3b3cp-1f, 0x1.3d3d3ep-1f, 0x1.3f3f4p-1f, 0x1.414142p-1f, 0x1.434344p-1f,
    0x1.454546p-1f, 0x1.474748p-1f, 0x1.49494ap-1f, 0x1.4b4b4cp-1f, 0x1.4d4d4ep-1f, 0x1.4f4f5p-1f,
    0x1.515152p-1f, 0x1.535354p-1f, 0x1.555556p-1f, 0x1.575758p-1f, 0x1.59595ap-1f, 0x1.5b5b5cp-1f,
    0x1.5d5d5ep-1f, 0x1.5f5f6p-1f, 0x1.616162p-1f, 0x1.636364p-1f, 0x1.656566p-1f, 0x1.676768p-1f,
    0x1.69696ap-1f, 0x1.6b6b6cp-1f, 0x1.6d6d6ep-1f, 0x1.6f6f7p-1f, 0x1.717172p-1f, 0x1.737374p-1f,
    0x1.757576p-1f, 0x1.777778p-1f, 0x1.79797ap-1f, 0x1.7b7b7cp-1f, 0x1.7d7d7ep-1f, 0x1.7f7f8p-1f,
    0x1.818182p-1f, 0x1.838384p-1f, 0x1.858586p-1f, 0x1.878788p-1f, 0x1.89898ap-1f, 0x1.8b8b8cp-1f,
    0x1.8d8d8ep-1f, 0x1.8f8f9p-1f, 0x1.919192p-1f, 0x1.939394p-1f, 0x1.959596p-1f, 0x1.979798p-1f,
    0x1.99999ap-1f, 0x1.9b9b9cp-1f, 0x1.9d9d9ep-1f, 0x1.9f9fap-1f, 0x1.a1a1a2p-1f, 0x1.a3a3a4p-1f,
    0x1.a5a5a6p-1f, 0x1.a7a7a8p-1f, 0x1.a9a9aap-1f, 0x1.ababacp-1f, 0x1.adadaep-1f, 0x1.afafbp-1f,
    0x1.b1b1b2p-1f, 0x1.b3b3b4p-1f, 0x1.b5b5b6p-1f, 0x1.b7b7b8p-1f, 0x1.b9b9bap-1f, 0x1.bbbbbcp-1f,
    0x1.bdbdbep-1f, 0x1.bfbfcp-1f, 0x1.c1c1c2p-1f, 0x1.c3c3c4p-1f, 0x1.c5c5c6p-1f, 0x1.c7c7c8p-1f,
    0x1.c9c9cap-1f, 0x1.cbcbccp-1f, 0x1.cdcdcep-1f, 0x1.cfcfdp-1f, 0x1.d1d1d2p-1f, 0x1.d3d3d4p-1f,
    0x1.d5d5d6p-1f, 0x1.d7d7d8p-1f, 0x1.d9d9dap-1f, 0x1.dbdbdcp-1f, 0x1.dddddep-1f, 0x1.dfdfep-1f,
    0x1.e1e1e2p-1f, 0x1.e3e3e4p-1f, 0x1.e5e5e6p-1f, 0x1.e7e7e8p-1f, 0x1.e9e9eap-1f, 0x1.ebebecp-1f,
    0x1.ededeep-1f, 0x1.efeffp-1f, 0x1.f1f1f2p-1f, 0x1.f3f3f4p-1f, 0x1.f5f5f6p-1f, 0x1.f7f7f8p-1f,
    0x1.f9f9fap-1f, 0x1.fbfbfcp-1f, 0x1.fdfdfep-1f, 0x1p+0f,
};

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
        vstore3((float3)(kResampleByteUnit[p0.x], kResampleByteUnit[p0.y], kResampleByteUnit[p0.z]), 0, oRgbNorm + o);
        vstore3((float3)(kResampleByteUnit[p1.x], kResampleByteUnit[p1.y], kResampleByteUnit[p1.z]), 0,
                oRgbNorm + o + 3);
    }
}

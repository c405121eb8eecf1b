// Colour formulas, clamps and rounding shared by the stage kernels. They
// mirror the CPU forms (src/stages/yuv_rgb_convert_cpu.cpp, stage_math.h)
// term for term; all of it is integer arithmetic, so the program's relaxed
// floating-point options cannot change a result here.
//
// The build joins kernels/VimoraClKernel.cl, then kernels/common/*.cl, then
// the other kernels/*.cl, so every kernel file can use what is defined here.

inline uchar VimoraClampToByte(int v) { return (uchar)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Chroma terms of one 2 x 2 block for YUV -> RGB: each colour is the pixel's
// luma plus its term, limited to 0..255.
//   R = Y + ((360 (V-128) + 128) >> 8)
//   G = Y + ((-88 (U-128) - 183 (V-128) + 128) >> 8)
//   B = Y + ((454 (U-128) + 128) >> 8)
inline int3 VimoraChromaTerms(int u, int v) {
    const int du = u - 128;
    const int dv = v - 128;
    return (int3)((360 * dv + 128) >> 8, (-88 * du - 183 * dv + 128) >> 8, (454 * du + 128) >> 8);
}

inline uchar3 VimoraLumaToRgb(int luma, int3 terms) {
    return (uchar3)(VimoraClampToByte(luma + terms.x), VimoraClampToByte(luma + terms.y),
                    VimoraClampToByte(luma + terms.z));
}

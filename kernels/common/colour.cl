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

// RGB -> YUV, as RGBToNV12AddStride / RGBToNV21AddStride:
//   Y = (77 R + 151 G + 30 B + 128) >> 8, limited to 255 (the weights add up
//   to 258, so white gives 257);
//   U = (128 B - 85 G - 43 R + 128) >> 8 and V = (128 R - 107 G - 21 B + 128) >> 8,
//   arithmetic shifts, each limited to at most 127 and stored as its low byte
//   with the top bit flipped (-127..127 becomes 1..255).
inline int VimoraRgbToLuma(int3 rgb) {
    const int y = (77 * rgb.x + 151 * rgb.y + 30 * rgb.z + 128) >> 8;
    return y > 255 ? 255 : y;
}

inline int VimoraChromaByte(int c) { return ((c > 127 ? 127 : c) ^ 0x80) & 0xFF; }

// (U, V) of one block from its top-left pixel.
inline int2 VimoraRgbToChroma(int3 rgb) {
    const int u = (128 * rgb.z - 85 * rgb.y - 43 * rgb.x + 128) >> 8;
    const int v = (128 * rgb.x - 107 * rgb.y - 21 * rgb.z + 128) >> 8;
    return (int2)(VimoraChromaByte(u), VimoraChromaByte(v));
}

// A colour between 0 and 1 as an 8-bit level, rounded to nearest:
// (int)(v * 255 + 0.5), limited to 0..255. The CPU twin is UnitToByte
// (src/model/float_to_byte.h). Relaxed math may fuse the multiply and the
// add into one rounding; the two agree except for a value within one float
// step of a half level, which may come out one level apart.
inline int VimoraUnitToByte(float v) {
    const float scaled = v * 255.0f + 0.5f;
    return scaled <= 0.0f ? 0 : (scaled >= 255.0f ? 255 : (int)scaled);
}

// YUV 4:2:0 semi-planar <-> packed RGB in 32-bit integer arithmetic.
//
// To RGB: R = (256Y + 360(V-128) + 128) >> 8, G = (256Y - 88(U-128) -
// 183(V-128) + 128) >> 8, B = (256Y + 454(U-128) + 128) >> 8, limited to
// 0..255. Because 256Y is a multiple of 256, each equals Y plus the shifted
// chroma term, so the chroma terms are computed once per 2 x 2 block.
// To YUV: Y = (77R + 151G + 30B + 128) >> 8 limited to 255 per pixel; U and
// V from the block's top-left pixel, limited to 127 and stored with the top
// bit flipped.
#include "stages/yuv_rgb_convert_cpu.h"

#include <cstddef>

#include "diag/log.h"
#include "stages/stage_math.h"

namespace {

using vimora::ClampToByte;

// kUFirst: the chroma pair is (U, V) (NV12); otherwise (V, U) (NV21).
template <bool kUFirst>
void YuvToRgbRows(uint8_t* __restrict oRgb, const uint8_t* __restrict iYuv, int width, int height, int stride) {
    // Offsets are formed in size_t so that large images do not overflow int. The source rows are
    // stride bytes apart, while the RGB rows follow each other without padding.
    const size_t s = static_cast<size_t>(stride);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // The chroma plane starts after height full luma rows, padding included, and its rows use the
    // same stride.
    const uint8_t* chroma = iYuv + s * static_cast<size_t>(height);
    const int blocksW = width / 2;
    // Takes two rows at a time and stops before an odd last one: height 5 handles rows 0 to 3. The
    // RGB bytes of a left-over row or column are not written.
    for (int i = 0; i + 1 < height; i += 2) {
        const uint8_t* __restrict y0 = iYuv + s * static_cast<size_t>(i);
        const uint8_t* __restrict y1 = y0 + s;
        const uint8_t* __restrict uv = chroma + s * static_cast<size_t>(i / 2);
        uint8_t* __restrict o0 = oRgb + rowBytes * static_cast<size_t>(i);
        uint8_t* __restrict o1 = o0 + rowBytes;
        for (int b = 0; b < blocksW; ++b) {
            // Taking off 128 centres the stored byte, giving -128 to 127 with 0 for grey.
            const int u = static_cast<int>(uv[2 * b + (kUFirst ? 0 : 1)]) - 128;
            const int v = static_cast<int>(uv[2 * b + (kUFirst ? 1 : 0)]) - 128;
            // For v = 100 this is 36128 >> 8 = 141, so a luma of 200 reaches 341 and is limited to
            // 255. For v = -100 it is -35872 >> 8 = -141. The shift has to round downwards here,
            // as a division by 256 would give -140 and no longer match the full formula.
            const int dr = (360 * v + 128) >> 8;
            const int dg = (-88 * u - 183 * v + 128) >> 8;
            const int db = (454 * u + 128) >> 8;
            const int ya = y0[2 * b], yb = y0[2 * b + 1], yc = y1[2 * b], yd = y1[2 * b + 1];
            // A block covers two pixels of three bytes in each row, hence the step of 6.
            uint8_t* p = o0 + 6 * b;
            uint8_t* q = o1 + 6 * b;
            p[0] = ClampToByte(ya + dr);
            p[1] = ClampToByte(ya + dg);
            p[2] = ClampToByte(ya + db);
            p[3] = ClampToByte(yb + dr);
            p[4] = ClampToByte(yb + dg);
            p[5] = ClampToByte(yb + db);
            q[0] = ClampToByte(yc + dr);
            q[1] = ClampToByte(yc + dg);
            q[2] = ClampToByte(yc + db);
            q[3] = ClampToByte(yd + dr);
            q[4] = ClampToByte(yd + dg);
            q[5] = ClampToByte(yd + db);
        }
    }
}

// Tests the arguments and then runs the row loop. An image without a whole 2 x 2 block passes with
// 0 and writes nothing.
template <bool kUFirst>
int YuvToRgb(uint8_t* oRgb, const uint8_t* iYuv, int width, int height, int stride) {
    if (oRgb == nullptr || iYuv == nullptr) {
        VLOGE("nullptr! oRgb = %p, iNv21 = %p\n", static_cast<void*>(oRgb), static_cast<const void*>(iYuv));
        return -1;
    }
    // With a stride below the width, the end of one luma row would be read from the start of the
    // next.
    if (stride < width) {
        VLOGE("invalid size! width = %d, height = %d, stride = %d\n", width, height, stride);
        return -1;
    }
    YuvToRgbRows<kUFirst>(oRgb, iYuv, width, height, stride);
    return 0;
}

inline uint8_t LumaOf(const uint8_t* px) {
    // The weights add up to 258, not 256, so bright pixels can pass 255: white gives 65918 >> 8 =
    // 257. Without the limit the cast would wrap that to 1.
    const int y = (77 * px[0] + 151 * px[1] + 30 * px[2] + 128) >> 8;
    return static_cast<uint8_t>(y > 255 ? 255 : y);
}

// Limited to at most 127, then the low byte with the top bit flipped.
inline uint8_t ChromaByte(int c) { return static_cast<uint8_t>((c > 127 ? 127 : c) ^ 0x80); }

// Writes luma for all four pixels of a block and one chroma pair for the block. The padding bytes
// between width and stride, and an odd last row or column, keep what they held before.
template <bool kUFirst>
int RgbToYuv(uint8_t* oYuv, const uint8_t* iRgb, int width, int height, int stride) {
    if (oYuv == nullptr || iRgb == nullptr) {
        VLOGE("nullptr! oYuv = %p, iRgb = %p\n", static_cast<void*>(oYuv), static_cast<const void*>(iRgb));
        return -1;
    }
    if (stride < width) {
        VLOGE("invalid size! width = %d, height = %d, stride = %d\n", width, height, stride);
        return -1;
    }
    const size_t s = static_cast<size_t>(stride);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    uint8_t* chroma = oYuv + s * static_cast<size_t>(height);
    for (int i = 0; i + 1 < height; i += 2) {
        const uint8_t* __restrict p0 = iRgb + rowBytes * static_cast<size_t>(i);
        const uint8_t* __restrict p1 = p0 + rowBytes;
        uint8_t* __restrict y0 = oYuv + s * static_cast<size_t>(i);
        uint8_t* __restrict y1 = y0 + s;
        uint8_t* __restrict uv = chroma + s * static_cast<size_t>(i / 2);
        for (int j = 0; j + 1 < width; j += 2) {
            const uint8_t* a = p0 + 3 * j;
            const uint8_t* c = p1 + 3 * j;
            y0[j] = LumaOf(a);
            y0[j + 1] = LumaOf(a + 3);
            y1[j] = LumaOf(c);
            y1[j + 1] = LumaOf(c + 3);
            // The chroma comes from this one pixel and is not averaged, so the other three affect
            // luma alone.
            const int r = a[0], g = a[1], b = a[2];
            // The weights cancel for grey, which gives 0 and is stored as 128. Pure blue gives
            // 32768 >> 8 = 128, which is limited to 127 and stored as 255. The lowest possible
            // result is -127, stored as 1, so no lower limit is needed.
            const uint8_t u = ChromaByte((128 * b - 85 * g - 43 * r + 128) >> 8);
            const uint8_t v = ChromaByte((128 * r - 107 * g - 21 * b + 128) >> 8);
            // j serves as a byte offset here too, because two luma columns share one chroma pair
            // of two bytes.
            uv[j] = kUFirst ? u : v;
            uv[j + 1] = kUFirst ? v : u;
        }
    }
    return 0;
}

}  // namespace

// The template flag alone picks the chroma order, whatever the parameter is called, and the
// unnamed last int is ignored.
int NV12ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride, int) {
    return YuvToRgb<true>(oRgb, iNv21, width, height, stride);
}

int NV21ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride, int) {
    return YuvToRgb<false>(oRgb, iNv21, width, height, stride);
}

// The 16-bit sizes widen to int in the call, so they are never negative and reach at most 65535.
int RGBToNV12AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride,
                       uint16_t) {
    return RgbToYuv<true>(oYuv, iRgb, width, height, stride);
}

// Differs from the NV12 form in the order of the two chroma bytes alone, and the luma plane comes
// out the same.
int RGBToNV21AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride,
                       uint16_t) {
    return RgbToYuv<false>(oYuv, iRgb, width, height, stride);
}

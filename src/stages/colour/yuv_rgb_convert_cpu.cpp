// YUV 4:2:0 semi-planar <-> packed RGB in 32-bit integer arithmetic.
//
// To RGB: R = (256Y + 360(V-128) + 128) >> 8, G = (256Y - 88(U-128) -
// 183(V-128) + 128) >> 8, B = (256Y + 454(U-128) + 128) >> 8, limited to
// 0..255. Because 256Y is a multiple of 256, each equals Y plus the shifted
// chroma term, so the chroma terms are computed once per 2 x 2 block.
// To YUV: Y = (77R + 151G + 30B + 128) >> 8 limited to 255 per pixel; U and
// V from the block's top-left pixel, limited to 127 and stored with the top
// bit flipped.
#include "stages/colour/yuv_rgb_convert_cpu.h"

#include <cstddef>

#include "log/log.h"
#include "stages/stage_math.h"

namespace {

using vimora::ClampToByte;

constexpr int kChunkBlocks = 64;  // 2 x 2 blocks converted per step

// The chroma terms of `blocks` blocks, each written for both pixels of its
// columns; uo and vo are the positions of U and V in a pair.
VIMORA_SIMD_CLONES
void ChromaTerms(int16_t* __restrict dr, int16_t* __restrict dg, int16_t* __restrict db, const uint8_t* __restrict uv,
                 int blocks, int uo, int vo) {
    for (int b = 0; b < blocks; ++b) {
        const int u = static_cast<int>(uv[2 * b + uo]) - 128;
        const int v = static_cast<int>(uv[2 * b + vo]) - 128;
        const int16_t r = static_cast<int16_t>((360 * v + 128) >> 8);
        const int16_t g = static_cast<int16_t>((-88 * u - 183 * v + 128) >> 8);
        const int16_t bl = static_cast<int16_t>((454 * u + 128) >> 8);
        dr[2 * b] = r;
        dr[2 * b + 1] = r;
        dg[2 * b] = g;
        dg[2 * b + 1] = g;
        db[2 * b] = bl;
        db[2 * b + 1] = bl;
    }
}

// n pixels of one row: luma plus the chroma terms, limited to 0..255.
VIMORA_SIMD_CLONES
void LumaRowToRgb(uint8_t* __restrict out, const uint8_t* __restrict y, const int16_t* __restrict dr,
                  const int16_t* __restrict dg, const int16_t* __restrict db, int n) {
    for (int x = 0; x < n; ++x) {
        const int luma = y[x];
        out[3 * x] = ClampToByte(luma + dr[x]);
        out[3 * x + 1] = ClampToByte(luma + dg[x]);
        out[3 * x + 2] = ClampToByte(luma + db[x]);
    }
}

// kUFirst: the chroma pair is (U, V) (NV12); otherwise (V, U) (NV21).
template <bool kUFirst>
void YuvToRgbRows(uint8_t* oRgb, const uint8_t* iYuv, int width, int height, int stride) {
    const size_t s = static_cast<size_t>(stride);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const uint8_t* chroma = iYuv + s * static_cast<size_t>(height);
    const int blocksW = width / 2;
    int16_t dr[2 * kChunkBlocks];
    int16_t dg[2 * kChunkBlocks];
    int16_t db[2 * kChunkBlocks];
    for (int i = 0; i + 1 < height; i += 2) {
        const uint8_t* y0 = iYuv + s * static_cast<size_t>(i);
        const uint8_t* y1 = y0 + s;
        const uint8_t* uv = chroma + s * static_cast<size_t>(i / 2);
        uint8_t* o0 = oRgb + rowBytes * static_cast<size_t>(i);
        uint8_t* o1 = o0 + rowBytes;
        for (int b0 = 0; b0 < blocksW; b0 += kChunkBlocks) {
            const int blocks = blocksW - b0 < kChunkBlocks ? blocksW - b0 : kChunkBlocks;
            ChromaTerms(dr, dg, db, uv + 2 * b0, blocks, kUFirst ? 0 : 1, kUFirst ? 1 : 0);
            const size_t x0 = 2 * static_cast<size_t>(b0);
            LumaRowToRgb(o0 + 3 * x0, y0 + x0, dr, dg, db, 2 * blocks);
            LumaRowToRgb(o1 + 3 * x0, y1 + x0, dr, dg, db, 2 * blocks);
        }
    }
}

template <bool kUFirst>
int YuvToRgb(uint8_t* oRgb, const uint8_t* iYuv, int width, int height, int stride) {
    if (oRgb == nullptr || iYuv == nullptr) {
        VLOGE("nullptr! oRgb = %p, iNv21 = %p\n", static_cast<void*>(oRgb), static_cast<const void*>(iYuv));
        return -1;
    }
    if (stride < width) {
        VLOGE("invalid size! width = %d, height = %d, stride = %d\n", width, height, stride);
        return -1;
    }
    YuvToRgbRows<kUFirst>(oRgb, iYuv, width, height, stride);
    return 0;
}

inline uint8_t LumaOf(const uint8_t* px) {
    const int y = (77 * px[0] + 151 * px[1] + 30 * px[2] + 128) >> 8;
    return static_cast<uint8_t>(y > 255 ? 255 : y);
}

// Limited to at most 127, then the low byte with the top bit flipped.
inline uint8_t ChromaByte(int c) { return static_cast<uint8_t>((c > 127 ? 127 : c) ^ 0x80); }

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
            const int r = a[0], g = a[1], b = a[2];
            const uint8_t u = ChromaByte((128 * b - 85 * g - 43 * r + 128) >> 8);
            const uint8_t v = ChromaByte((128 * r - 107 * g - 21 * b + 128) >> 8);
            uv[j] = kUFirst ? u : v;
            uv[j + 1] = kUFirst ? v : u;
        }
    }
    return 0;
}

}  // namespace

int NV12ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride, int) {
    return YuvToRgb<true>(oRgb, iNv21, width, height, stride);
}

int NV21ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride, int) {
    return YuvToRgb<false>(oRgb, iNv21, width, height, stride);
}

int RGBToNV12AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride, uint16_t) {
    return RgbToYuv<true>(oYuv, iRgb, width, height, stride);
}

int RGBToNV21AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride, uint16_t) {
    return RgbToYuv<false>(oYuv, iRgb, width, height, stride);
}

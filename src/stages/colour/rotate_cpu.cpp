// Rotations by pixel mapping; the pixel size is a template parameter so the
// inner copies are fixed-size.
#include "stages/colour/rotate_cpu.h"

#include <cstddef>
#include <cstring>

#include "log/log.h"

namespace {

// Turns packed images of three bytes or one byte per pixel by 90, 180 or 270 degrees into a second
// buffer. The exported functions fix the pixel size and the turn, a wrapper per pixel size refuses
// null pointers with -1, and Rotate fills the output in order, fetching each pixel from its mapped
// place. The two netIn functions choose the turn from an angle; for angle 0 they copy nothing and
// redirect the output pointer to the input.
enum class Turn { k90, k180, k270 };

// w and h describe the input; the output needs the same w * h * kBytes bytes. The buffers must not
// overlap, as __restrict and memcpy both assume.
template <int kBytes>
void Rotate(const uint8_t* __restrict in, uint8_t* __restrict out, int w, int h, Turn turn) {
    // Must precede the casts below, which would turn a negative size into a huge count. Nothing is
    // written, and the wrappers still return 0.
    if (w <= 0 || h <= 0) {
        return;
    }
    const size_t W = static_cast<size_t>(w);
    const size_t H = static_cast<size_t>(h);
    switch (turn) {
        case Turn::k90:  // out(r, c) = in(H - 1 - c, r); out is H wide
            // The output has W rows of H pixels, so r is also the input column. A 3 x 2 input abc
            // / def becomes da / eb / fc, a clockwise turn: the first pixel comes from index (2 -
            // 1 - 0) * 3 + 0 = 3, which is d.
            for (size_t r = 0; r < W; ++r) {
                uint8_t* o = out + r * H * kBytes;
                for (size_t c = 0; c < H; ++c) {
                    std::memcpy(o + c * kBytes, in + ((H - 1 - c) * W + r) * kBytes, kBytes);
                }
            }
            break;
        case Turn::k180: {
            const size_t n = W * H;
            // Reversing the pixel order reverses rows and columns together: abc / def becomes fed
            // / cba. Whole pixels move, so the bytes inside each keep their order.
            for (size_t k = 0; k < n; ++k) {
                std::memcpy(out + k * kBytes, in + (n - 1 - k) * kBytes, kBytes);
            }
            break;
        }
        case Turn::k270:  // out(r, c) = in(c, W - 1 - r)
            // The counterclockwise quarter turn: abc / def becomes cf / be / ad. Output row 0
            // reads the last input column, indices 2 and 5.
            for (size_t r = 0; r < W; ++r) {
                uint8_t* o = out + r * H * kBytes;
                for (size_t c = 0; c < H; ++c) {
                    std::memcpy(o + c * kBytes, in + (c * W + (W - 1 - r)) * kBytes, kBytes);
                }
            }
            break;
    }
}

int RgbRotate(const uint8_t* iRGB, uint8_t* oRGB, int width, int height, Turn turn) {
    if (iRGB == nullptr || oRGB == nullptr) {
        VLOGE("nullptr! iRGB = %p, oRGB = %p\n", static_cast<const void*>(iRGB), static_cast<void*>(oRGB));
        return -1;
    }
    Rotate<3>(iRGB, oRGB, width, height, turn);
    return 0;
}

int MaskRotate(const uint8_t* input, uint8_t* output, int width, int height, Turn turn) {
    if (input == nullptr || output == nullptr) {
        VLOGE("nullptr! iYuv = %p, oYuv = %p\n", static_cast<const void*>(input), static_cast<void*>(output));
        return -1;
    }
    Rotate<1>(input, output, width, height, turn);
    return 0;
}

}  // namespace

int RGBRot90(const uint8_t* iRGB, uint8_t* oRGB, int width, int height) {
    return RgbRotate(iRGB, oRGB, width, height, Turn::k90);
}
int RGBRot180(const uint8_t* iRGB, uint8_t* oRGB, int width, int height) {
    return RgbRotate(iRGB, oRGB, width, height, Turn::k180);
}
int RGBRot270(const uint8_t* iRGB, uint8_t* oRGB, int width, int height) {
    return RgbRotate(iRGB, oRGB, width, height, Turn::k270);
}
int MaskRot90(const uint8_t* input, uint8_t* output, int width, int height) {
    return MaskRotate(input, output, width, height, Turn::k90);
}
int MaskRot180(const uint8_t* input, uint8_t* output, int width, int height) {
    return MaskRotate(input, output, width, height, Turn::k180);
}
int MaskRot270(const uint8_t* input, uint8_t* output, int width, int height) {
    return MaskRotate(input, output, width, height, Turn::k270);
}

// After 90 or 270 the result is height pixels wide and width high, so the caller must swap its
// dimensions.
int netInRGBRotate(uint8_t*& iRGB, uint8_t*& oRGB, int phoneAngle, int width, int height) {
    // oRGB must be non-null even for angle 0, where its buffer is not written.
    if (iRGB == nullptr || oRGB == nullptr) {
        VLOGE("nullptr! iRGB = %p, oRGB = %p\n", static_cast<void*>(iRGB), static_cast<void*>(oRGB));
        return -1;
    }
    switch (phoneAngle) {
        case 0:
            // The pointer is a reference, so the caller's own variable now aliases the input. A
            // caller that owns the output buffer must keep another copy of its address, and must
            // not release both pointers as separate buffers.
            oRGB = iRGB;
            return 0;
        case 90:
            return RGBRot90(iRGB, oRGB, width, height);
        case 180:
            return RGBRot180(iRGB, oRGB, width, height);
        case 270:
            return RGBRot270(iRGB, oRGB, width, height);
        // Angles are not normalised: 360 and -90 end here too, with both pointers unchanged.
        default:
            VLOGE("wrong phone angle! phoneAngle = %d\n", phoneAngle);
            return -1;
    }
}

int netInMaskRotate(uint8_t*& iMask, uint8_t*& oMask, int phoneAngle, int width, int height) {
    if (iMask == nullptr || oMask == nullptr) {
        VLOGE("nullptr! iMask = %p, oMask = %p\n", static_cast<void*>(iMask), static_cast<void*>(oMask));
        return -1;
    }
    switch (phoneAngle) {
        case 0:
            // As in netInRGBRotate, the caller's oMask now shares the input's memory, so later
            // writes through either pointer change both.
            oMask = iMask;
            return 0;
        case 90:
            return MaskRot90(iMask, oMask, width, height);
        case 180:
            return MaskRot180(iMask, oMask, width, height);
        case 270:
            return MaskRot270(iMask, oMask, width, height);
        default:
            VLOGE("wrong phone angle! phoneAngle = %d\n", phoneAngle);
            return -1;
    }
}

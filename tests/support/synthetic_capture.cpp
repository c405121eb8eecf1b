/*
 * Draws a person with one face in front of a colour gradient and fills in the matching stage
 * input. The scene is painted as RGB, converted to NV12 or NV21 in the caller's image buffer, and
 * its portrait and skin masks are written to the caller's mask buffer. Picture, masks, face box
 * and landmarks all derive from the same centre and side, so they agree with each other. The two
 * size functions give the bytes those buffers must hold, and the input keeps pointing into them,
 * so they must outlive it.
 */
#include "support/synthetic_capture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "camalloc.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"

namespace vimora_test {
namespace {

bool InEllipse(float x, float y, float cx, float cy, float rx, float ry) {
    const float dx = (x - cx) / rx;
    const float dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0f;
}

// Adding 0.5 rounds to nearest, and the upper test comes first so that 255 becomes 255.5 and
// truncates to 255 without wrapping.
uint8_t Clamp8(float v) { return static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v + 0.5f)); }

}  // namespace

size_t SyntheticImageBytes(const SyntheticScene& s) {
    // Luma plus half as many chroma rows: 640 + 64 by 480 gives 704 * 480 * 3 / 2 = 506880 bytes.
    return static_cast<size_t>(s.width + s.stridePad) * (s.height + s.hStridePad) * 3 / 2;
}

size_t SyntheticMaskBytes(const SyntheticScene& s) {
    return static_cast<size_t>(s.width / s.maskDiv + s.maskStridePad) * (s.height / s.maskDiv) * 2;
}

void DrawSyntheticCapture(const SyntheticScene& s, uint8_t* image, uint8_t* mask, const char* dataDir,
                          AiLutInput* input) {
    const int w = s.width;
    const int h = s.height;
    const int wStride = w + s.stridePad;
    const int hStride = h + s.hStridePad;
    const int mw = w / s.maskDiv;
    const int mh = h / s.maskDiv;
    const int mStride = mw + s.maskStridePad;

    // The face: a box of side faceSide, landmarks spread over half of it.
    const float side = 0.45f * static_cast<float>(h) * s.faceScale;
    const float cx = 0.5f * static_cast<float>(w);
    const float cy = 0.45f * static_cast<float>(h);

    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(w);
            const float fy = static_cast<float>(y) / static_cast<float>(h);
            float r = 40.0f + 180.0f * fx;
            float g = 60.0f + 140.0f * fy;
            float b = 200.0f - 150.0f * fx;
            // Tested before the jacket because the two ellipses overlap below the chin, where the
            // face must win.
            if (InEllipse(static_cast<float>(x), static_cast<float>(y), cx, cy, 0.4f * side, 0.5f * side)) {
                // The cosine product lies in -1..1, so the shade stays within 0.70..1.00 and the
                // skin is not flat.
                const float shade = 0.85f + 0.15f * std::cos(6.0f * fx) * std::cos(5.0f * fy);
                r = 225.0f * shade;
                g = 172.0f * shade;
                b = 140.0f * shade;
            } else if (InEllipse(static_cast<float>(x), static_cast<float>(y), cx, 0.95f * h, 0.35f * w, 0.4f * h)) {
                r = 60.0f + 40.0f * fy;  // a dark-blue jacket
                g = 70.0f + 30.0f * fy;
                b = 150.0f;
            }
            uint8_t* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            px[0] = Clamp8(r);
            px[1] = Clamp8(g);
            px[2] = Clamp8(b);
        }
    }
    // The fill order matters: the whole buffer first, then the gap right of each of the h + h / 2
    // rows, and the pixels last. A test can then tell the tail from the row padding by its value.
    memset(image, kImageTailByte, SyntheticImageBytes(s));
    for (int y = 0; y < h + h / 2; ++y) {
        memset(image + static_cast<size_t>(y) * wStride + w, kImagePadByte, wStride - w);
    }
    if (s.rawType == NV21) {
        RGBToNV21AddStride(image, rgb.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                           static_cast<uint16_t>(wStride), 0);
    } else {
        RGBToNV12AddStride(image, rgb.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                           static_cast<uint16_t>(wStride), 0);
    }

    // Stacked masks: portrait (head and shoulders) above, skin (face) below.
    memset(mask, kMaskPadByte, SyntheticMaskBytes(s));
    const float k = 1.0f / static_cast<float>(s.maskDiv);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            // Maps a mask pixel's centre to image coordinates: with maskDiv 4, x = 10 becomes 42.
            // The ellipses can then use the image's own centre and side.
            const float ix = (static_cast<float>(x) + 0.5f) / k;
            const float iy = (static_cast<float>(y) + 0.5f) / k;
            // Head and body are slightly larger than the drawn face and jacket, so the portrait
            // mask covers them with a margin; the skin ellipse equals the drawn face.
            const bool head = InEllipse(ix, iy, cx, cy, 0.55f * side, 0.65f * side);
            const bool body = InEllipse(ix, iy, cx, 0.95f * h, 0.38f * w, 0.45f * h);
            mask[static_cast<size_t>(y) * mStride + x] = (head || body) ? 255 : 0;
            const bool skin = InEllipse(ix, iy, cx, cy, 0.4f * side, 0.5f * side);
            mask[static_cast<size_t>(y + mh) * mStride + x] = skin ? 255 : 0;
        }
    }

    AiLutInput& in = *input;
    in.fileRootPath = dataDir;
    in.luxIdx = 200;
    in.DR = 300;
    // Both masks travel as one plane of double height: a 640 x 480 image with maskDiv 4 gives 160
    // x 240, skin starting at row 120.
    in.mask = MaskPlane{mw, 2 * mh, mStride, 2 * mh, mask};
    in.faceNum = 1;
    in.phoneAngle = 0;
    // For 640 x 480 and faceScale 1 the side is 216, so the box runs from (212, 108) to (428,
    // 324).
    FaceInfo& f = in.faceInfo[0];
    f.left = cx - 0.5f * side;
    f.top = cy - 0.5f * side;
    f.right = cx + 0.5f * side;
    f.bottom = cy + 0.5f * side;
    const float lm[12] = {
        cx - 0.25f * side, cy - 0.15f * side, cx + 0.25f * side, cy - 0.15f * side, cx, cy + 0.05f * side,
        cx - 0.15f * side, cy + 0.25f * side, cx + 0.15f * side, cy + 0.25f * side, cx, cy + 0.4f * side};
    memcpy(f.landmarks, lm, sizeof(lm));
    in.allocator = camalloc::Allocator();
    in.width = w;
    in.height = h;
    in.wStride = wStride;
    in.hStride = hStride;
    in.yuvImg = image;
    in.inputType = s.rawType;
}

}  // namespace vimora_test

#include "bench_capture.h"

#include <cstring>

#include "camalloc.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"

namespace bench {

BenchCapture::BenchCapture(int w, int h, const char* dataDir) {
    const int stride = (w + 63) / 64 * 64;
    maskW = w / 8;
    maskH = h / 8;
    imageBytes = static_cast<size_t>(stride) * h * 3 / 2;
    image = static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(imageBytes));
    mask = static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(static_cast<size_t>(maskW) * maskH * 2));
    if (image == nullptr || mask == nullptr) {
        return;
    }
    // A lit head and shoulders over a two-tone background.
    const float cx = 0.5f * w;
    const float cy = 0.42f * h;
    const float side = 0.3f * h;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float dx = (x - cx) / (0.4f * side);
            const float dy = (y - cy) / (0.5f * side);
            const bool face = dx * dx + dy * dy <= 1.0f;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = face ? 214 : static_cast<uint8_t>(30 + 190 * x / w);
            p[1] = face ? 160 : static_cast<uint8_t>(50 + 150 * y / h);
            p[2] = face ? 130 : static_cast<uint8_t>(210 - 160 * x / w);
        }
    }
    RGBToNV12AddStride(image, rgb.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                       static_cast<uint16_t>(stride), 0);
    for (int y = 0; y < maskH; ++y) {
        for (int x = 0; x < maskW; ++x) {
            const float ix = 8.0f * x + 4.0f;
            const float iy = 8.0f * y + 4.0f;
            const float hx = (ix - cx) / (0.55f * side);
            const float hy = (iy - cy) / (0.7f * side);
            const float bx = (ix - cx) / (0.38f * w);
            const float by = (iy - 0.95f * h) / (0.45f * h);
            const float sx = (ix - cx) / (0.4f * side);
            const float sy = (iy - cy) / (0.5f * side);
            mask[static_cast<size_t>(y) * maskW + x] = (hx * hx + hy * hy <= 1.0f || bx * bx + by * by <= 1.0f) ? 255 : 0;
            mask[static_cast<size_t>(y + maskH) * maskW + x] = sx * sx + sy * sy <= 1.0f ? 255 : 0;
        }
    }
    in.fileRootPath = dataDir;
    in.luxIdx = 200;
    in.DR = 300;
    in.mask = MaskPlane{maskW, 2 * maskH, maskW, 2 * maskH, mask};
    in.faceNum = 1;
    FaceInfo& f = in.faceInfo[0];
    f.left = cx - 0.5f * side;
    f.top = cy - 0.5f * side;
    f.right = cx + 0.5f * side;
    f.bottom = cy + 0.5f * side;
    const float lm[12] = {cx - 0.25f * side, cy - 0.15f * side, cx + 0.25f * side, cy - 0.15f * side,
                          cx, cy + 0.05f * side, cx - 0.15f * side, cy + 0.25f * side,
                          cx + 0.15f * side, cy + 0.25f * side, cx, cy + 0.4f * side};
    memcpy(f.landmarks, lm, sizeof(lm));
    in.allocator = camalloc::Allocator();
    in.width = w;
    in.height = h;
    in.wStride = stride;
    in.hStride = h;
    in.yuvImg = image;
    in.inputType = NV12;
    mPristine = in;
    mOriginal.assign(image, image + imageBytes);
}

BenchCapture::~BenchCapture() {
    camalloc::ReleaseCallerBuffer(image);
    camalloc::ReleaseCallerBuffer(mask);
}

void BenchCapture::Restore() {
    in = mPristine;
    memcpy(image, mOriginal.data(), imageBytes);
}

}  // namespace bench

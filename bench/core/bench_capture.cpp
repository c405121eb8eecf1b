#include "bench_capture.h"

#include <cstring>

namespace bench {
namespace {

// Rows padded to 64 bytes, masks an eighth of the photo without padding, a
// face box of 0.3 x height.
vimora_test::SyntheticScene Scene(int w, int h) {
    vimora_test::SyntheticScene s;
    s.width = w;
    s.height = h;
    s.stridePad = (w + 63) / 64 * 64 - w;
    s.hStridePad = 0;
    s.maskDiv = 8;
    s.maskStridePad = 0;
    s.rawType = NV12;
    s.faceScale = 0.3f / 0.45f;
    return s;
}

}  // namespace

BenchCapture::BenchCapture(int w, int h, const char* dataDir)
    : mScene(Scene(w, h)),
      mImage(vimora_test::SyntheticImageBytes(mScene)),
      mMask(vimora_test::SyntheticMaskBytes(mScene)) {
    image = mImage.data();
    imageBytes = mImage.size();
    mask = mMask.data();
    maskW = w / mScene.maskDiv;
    maskH = h / mScene.maskDiv;
    vimora_test::DrawSyntheticCapture(mScene, image, mask, dataDir, &in);
    mPristine = in;
    mOriginal.assign(image, image + imageBytes);
}

void BenchCapture::Restore() {
    in = mPristine;
    memcpy(image, mOriginal.data(), imageBytes);
}

}  // namespace bench

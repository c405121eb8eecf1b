// CPU pre-processing, step by step as the GPU pre-processing does it in two
// kernels: convert, resize to the network side, histograms (before the
// rotation, which does not change them), rotate, pack.
#include "stages/tables/preprocess_cpu.h"

#include <cstddef>
#include <memory>
#include <new>

#include "diag/dump.h"
#include "log/log.h"
#include "log/timed_section.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/tables/rgb_hist_cpu.h"
#include "stages/colour/rotate_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"

namespace {

// Three channels of 256 levels each, the length in floats of histF and of histB.
constexpr int kHistBins = 768;

using Buffer = std::unique_ptr<uint8_t[]>;

// Plain allocation that gives null on failure.
Buffer Obtain(size_t bytes) { return Buffer(new (std::nothrow) uint8_t[bytes]); }

}  // namespace

// Fills oRgb first, then the two histograms, and netIn last. Since netIn is written only by the
// final loop, every return of -1 leaves it untouched, while oRgb and the histograms may already
// hold new values. The working images are owned by local buffers and are freed on each return.
int PreProssCpu(const AiLutInput* iParam, float* histF, float* histB, uint8_t* netIn, const uint8_t* iYuv,
                uint8_t* oRgb, int width, int height, int stride, const uint8_t* mask, int maskW, int maskH,
                const uint8_t* skinMask, int skinMaskW, int skinMaskH, int netSize, FaceInfo firstFaceInfo) {
    // The steps below dereference these without a check of their own.
    if (iParam == nullptr || netIn == nullptr || mask == nullptr || skinMask == nullptr) {
        VLOGE("Error! nullptr! iParam=%p, netIn=%p, mask=%p, skinMask=%p\n", static_cast<const void*>(iParam),
              static_cast<void*>(netIn), static_cast<const void*>(mask), static_cast<const void*>(skinMask));
        return -1;
    }
    // The sizes divide in the scale factors and become unsigned in the allocations below, so zero
    // and negative values must stop here.
    if (width < 1 || height < 1 || maskW < 1 || maskH < 1 || skinMaskW < 1 || skinMaskH < 1 || netSize < 1) {
        VLOGE(
            "Error! invalid size! width=%d, height=%d, maskW=%d, maskH=%d, skinMaskW=%d, skinMaskH=%d, "
            "netSize=%d\n",
            width, height, maskW, maskH, skinMaskW, skinMaskH, netSize);
        return -1;
    }
    vimora::CDump& dump = vimora::CDump::GetSingleton();
    // Multiplied as size_t, so a large side does not overflow an int. A side of 448 gives 200,704
    // pixels.
    const size_t netPixels = static_cast<size_t>(netSize) * static_cast<size_t>(netSize);

    VIMORA_TIMED_BEGIN(secConvert, "NV12ToRGB");
    // Any input type other than NV12 is read as NV21. The output is packed, which is why the later
    // steps pass width, and not stride, as the row length of oRgb.
    const int convRet = iParam->inputType == NV12 ? NV12ToRGBRemoveStride(oRgb, iYuv, width, height, stride, 0)
                                                  : NV21ToRGBRemoveStride(oRgb, iYuv, width, height, stride, 0);
    if (convRet != 0) {
        VLOGE("Error! YUV2RGB failed!\n");
        return -1;
    }
    VIMORA_TIMED_END(secConvert);
    dump.DumpRawData("inputRGB.dat", oRgb, width, height, width, 3.0f, false);

    // The memory comes uninitialised, so each buffer has to be filled by its resize or rotation
    // before a later step reads it.
    Buffer netInputImgUnq = Obtain(netPixels * 3);
    if (!netInputImgUnq) {
        VLOGE("Error! buffer failed, netInputImgUnq = %p", static_cast<void*>(netInputImgUnq.get()));
        return -1;
    }
    VIMORA_TIMED_BEGIN(secResize, "BilinearChl_uint8");
    // Width and height are scaled separately to the square side, so the photo's proportions are
    // not kept. The face rectangle needs two factors below for the same reason.
    BilinearChl_uint8(netInputImgUnq.get(), oRgb, netSize, netSize, netSize, width, height, width, 3);
    Buffer netInMaskUnq = Obtain(netPixels);
    if (!netInMaskUnq) {
        VLOGE("Error! buffer failed, netInMaskUnq = %p", static_cast<void*>(netInMaskUnq.get()));
        return -1;
    }
    // Each mask is read on its own grid, which may differ from the photo's and from the other
    // mask's. After the resize, index k means the same place in the colours and in both masks,
    // which the histograms and the packing rely on.
    BilinearChl_uint8(netInMaskUnq.get(), mask, netSize, netSize, netSize, maskW, maskH, maskW, 1);
    Buffer netInSkinMaskUnq = Obtain(netPixels);
    if (!netInSkinMaskUnq) {
        VLOGE("Error! buffer failed, netInSkinMaskUnq = %p", static_cast<void*>(netInSkinMaskUnq.get()));
        return -1;
    }
    BilinearChl_uint8(netInSkinMaskUnq.get(), skinMask, netSize, netSize, netSize, skinMaskW, skinMaskH, skinMaskW, 1);
    VIMORA_TIMED_END(secResize);
    dump.DumpRawData("netInRgb.dat", netInputImgUnq.get(), netSize, netSize, netSize, 3.0f, false);
    dump.DumpRawData("netInMask.dat", netInMaskUnq.get(), netSize, netSize, netSize, 1.0f, false);
    dump.DumpRawData("netInSkinMask.dat", netInSkinMaskUnq.get(), netSize, netSize, netSize, 1.0f, false);

    VIMORA_TIMED_BEGIN(secHist, "CalRgbHist");
    // Brings the face from photo to network coordinates; the other fields stay zero. With netSize
    // 448 and a 4000 x 3000 photo, sx is 0.112 and sy about 0.1493, so left 1000 and top 750 both
    // become 112.
    FaceInfo netFace{};
    const float sx = static_cast<float>(netSize) / static_cast<float>(width);
    const float sy = static_cast<float>(netSize) / static_cast<float>(height);
    netFace.left = firstFaceInfo.left * sx;
    netFace.top = firstFaceInfo.top * sy;
    netFace.right = firstFaceInfo.right * sx;
    netFace.bottom = firstFaceInfo.bottom * sy;
    // The rectangle is in the grid before the turn, so this call has to get the images before the
    // turn too. Moved behind the rotation, it would need a turned rectangle as well.
    const int histRet = CalRgbHist(histF, histB, netInputImgUnq.get(), netInMaskUnq.get(), netInSkinMaskUnq.get(),
                                   netFace, netSize, netSize);
    VIMORA_TIMED_END(secHist);
    // A failed histogram skips these log lines but does not end the call; rotation and packing
    // still run.
    if (histRet == 0) {  // on failure a histogram pointer is null
        VLOGI("histF = %f %f %f %f %f %f %f %f %f %f", histF[0], histF[1], histF[2], histF[3], histF[4], histF[5],
              histF[6], histF[7], histF[8], histF[9]);
        VLOGI("histB = %f %f %f %f %f %f %f %f %f %f", histB[0], histB[1], histB[2], histB[3], histB[4], histB[5],
              histB[6], histB[7], histB[8], histB[9]);
    }
    dump.DumpRawData("histF.dat", histF, kHistBins, 1, kHistBins, 4.0f, false);
    dump.DumpRawData("histB.dat", histB, kHistBins, 1, kHistBins, 4.0f, false);

    // The turn goes into a second buffer, since a quarter turn in place would overwrite pixels
    // that have not been read yet.
    Buffer netInputImgRotateUnq = Obtain(netPixels * 3);
    if (!netInputImgRotateUnq) {
        VLOGE("Error! buffer failed, netInputImgRotateUnq = %p", static_cast<void*>(netInputImgRotateUnq.get()));
        return -1;
    }
    // One angle serves all three images; with different angles the masks would no longer lie over
    // the colours. The images are square, so a quarter turn keeps the row length at netSize.
    const int phoneAngle = iParam->phoneAngle;
    uint8_t* rgb = netInputImgUnq.get();
    uint8_t* rgbRot = netInputImgRotateUnq.get();
    uint8_t* msk = netInMaskUnq.get();
    uint8_t* skin = netInSkinMaskUnq.get();
    VIMORA_TIMED_BEGIN(secRotate, "netInMaskRotate");
    if (netInRGBRotate(rgb, rgbRot, phoneAngle, netSize, netSize) != 0) {
        VLOGE("Error! netInRGBRotate failed!\n");
        return -1;
    }
    Buffer netInMaskRotUnq = Obtain(netPixels);
    if (!netInMaskRotUnq) {
        VLOGE("Error! buffer failed, netInMaskRotUnq = %p", static_cast<void*>(netInMaskRotUnq.get()));
        return -1;
    }
    uint8_t* mskRot = netInMaskRotUnq.get();
    if (netInMaskRotate(msk, mskRot, phoneAngle, netSize, netSize) != 0) {
        VLOGE("Error! netInMaskRot failed!\n");
        return -1;
    }
    Buffer netInSkinMaskRotUnq = Obtain(netPixels);
    if (!netInSkinMaskRotUnq) {
        VLOGE("Error! buffer failed, netInSkinMaskRotUnq = %p", static_cast<void*>(netInSkinMaskRotUnq.get()));
        return -1;
    }
    uint8_t* skinRot = netInSkinMaskRotUnq.get();
    // The result is held back so that the timed section is closed before the check.
    const int skinRotRet = netInMaskRotate(skin, skinRot, phoneAngle, netSize, netSize);
    VIMORA_TIMED_END(secRotate);
    if (skinRotRet != 0) {
        VLOGE("Error! netInSkinMaskRot failed!\n");
        return -1;
    }
    dump.DumpRawData("netInputImgRotate.dat", rgbRot, netSize, netSize, netSize, 3.0f, false);
    dump.DumpRawData("netInMaskRot.dat", mskRot, netSize, netSize, netSize, 1.0f, false);
    dump.DumpRawData("netInSkinMaskRot.dat", skinRot, netSize, netSize, netSize, 1.0f, false);

    VIMORA_TIMED_BEGIN(secPack, "netInConcatenation");
    // Interleaves the three turned images into five bytes per pixel: red, green, blue, portrait
    // mask, skin mask. Pixel 2 reads bytes 6 to 8 of the colours and byte 2 of each mask, and
    // writes bytes 10 to 14. netIn must hold 5 * netSize * netSize bytes, which is 1,003,520 for a
    // side of 448; its size is not checked here.
    for (size_t k = 0; k < netPixels; ++k) {
        uint8_t* o = netIn + 5 * k;
        const uint8_t* c = rgbRot + 3 * k;
        o[0] = c[0];
        o[1] = c[1];
        o[2] = c[2];
        o[3] = mskRot[k];
        o[4] = skinRot[k];
    }
    VIMORA_TIMED_END(secPack);
    return 0;
}

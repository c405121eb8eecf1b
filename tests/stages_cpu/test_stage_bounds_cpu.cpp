// Random sizes, strides, crops and windows for every CPU stage, each buffer
// of the smallest size its geometry needs and placed against an inaccessible
// page (at its end, then at its start): any read or write outside a buffer
// faults, and the sentinel bytes around it must stay intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "support/stage_test_util.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/masks/erode_dilate_cpu.h"
#include "stages/masks/face_mask_cpu.h"
#include "stages/tables/face_to_net_input_cpu.h"
#include "stages/tables/preprocess_cpu.h"
#include "stages/tables/rgb_hist_cpu.h"
#include "stages/colour/rotate_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/test_support.h"

namespace {

using stage_test::GuardedBuffer;
using Place = GuardedBuffer::Place;

// Rounds per buffer placement in most tests below. Each test seeds its own generator with a
// constant, so a failing round comes back on the next run of the same build.
constexpr int kRounds = 150;
const Place kPlaces[] = {Place::kAtEnd, Place::kAtStart};

// Both ends are included, so Rand(rng, 0, 4) can index a five-element list.
int Rand(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Bytes a strided image needs: full rows except the last, which ends at its width.
size_t ImageBytes(int w, int h, int stride, int channels) {
    // Without this exit a height of 0 would turn h - 1 into a huge size_t.
    if (w <= 0 || h <= 0) {
        return 0;
    }
    // The stride counts pixels, not bytes. For w = 3, h = 2, stride = 5 and 3 channels this is (1
    // * 5 + 3) * 3 = 24 bytes, not the 30 of two full rows, so touching the padding after the last
    // row already leaves the buffer.
    return (static_cast<size_t>(h - 1) * stride + w) * channels;
}

// Keeps the low byte of each draw. The number of draws depends on the buffer size, so changing a
// size also changes every later random case of that test.
void Fill(const GuardedBuffer& b, std::mt19937& rng) {
    for (size_t k = 0; k < b.size(); ++k) {
        b.data()[k] = static_cast<uint8_t>(rng());
    }
}

TEST(StageBoundsCpu, Conversions) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(51);
    for (Place place : kPlaces) {
        for (int round = 0; round < kRounds; ++round) {
            // Sizes start at 0: an empty image must be accepted with return value 0 and touch
            // nothing.
            const int w = Rand(rng, 0, 41), h = Rand(rng, 0, 41), stride = w + Rand(rng, 0, 5);
            // One chroma row serves two luma rows, rounded down: h = 5 gives 5 + 2 = 7 rows. All
            // rows count with their full stride here, the last one included.
            const size_t yuvBytes = static_cast<size_t>(stride) * (h + h / 2);
            GuardedBuffer yuv(yuvBytes, 0, place), rgb(static_cast<size_t>(w) * h * 3, 0, place);
            Fill(yuv, rng);
            ASSERT_EQ(NV12ToRGBRemoveStride(rgb.data(), yuv.data(), w, h, stride, 0), 0);
            ASSERT_EQ(NV21ToRGBRemoveStride(rgb.data(), yuv.data(), w, h, stride, 0), 0);
            // The way back writes over the yuv buffer that was the input above, using the RGB just
            // decoded. That is fine because this test looks only at bounds, not at pixel values.
            ASSERT_EQ(RGBToNV12AddStride(yuv.data(), rgb.data(), w, h, stride, 0), 0);
            ASSERT_EQ(RGBToNV21AddStride(yuv.data(), rgb.data(), w, h, stride, 0), 0);
            ASSERT_TRUE(yuv.SentinelsIntact() && rgb.SentinelsIntact()) << w << "x" << h << " stride " << stride;
        }
    }
}

TEST(StageBoundsCpu, RotationsAndHistograms) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(52);
    for (Place place : kPlaces) {
        for (int round = 0; round < kRounds; ++round) {
            const int w = Rand(rng, 0, 30), h = Rand(rng, 0, 30);
            const size_t n = static_cast<size_t>(w) * h;
            // Three bytes per pixel for the images and one for the masks, with no padding, so a
            // turn that mixes up width and height soon runs off the buffer when the image is not
            // square.
            GuardedBuffer in(n * 3, 0, place), out(n * 3, 0, place), m(n, 0, place), s(n, 0, place);
            Fill(in, rng);
            Fill(m, rng);
            Fill(s, rng);
            for (auto fn : {RGBRot90, RGBRot180, RGBRot270}) {
                ASSERT_EQ(fn(in.data(), out.data(), w, h), 0);
            }
            for (auto fn : {MaskRot90, MaskRot180, MaskRot270}) {
                // s is the output here, so its random fill is overwritten; the histogram call
                // below sees m and, in s, its 270 turn.
                ASSERT_EQ(fn(m.data(), s.data(), w, h), 0);
            }
            std::vector<float> hf(768), hb(768);
            ASSERT_EQ(CalRgbHist(hf.data(), hb.data(), in.data(), m.data(), s.data(), FaceInfo{}, w, h), 0);
            ASSERT_TRUE(in.SentinelsIntact() && out.SentinelsIntact() && m.SentinelsIntact() && s.SentinelsIntact());
        }
    }
}

TEST(StageBoundsCpu, Resampling) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(53);
    for (Place place : kPlaces) {
        for (int round = 0; round < kRounds; ++round) {
            const int ch = Rand(rng, 1, 5);
            const int srcW = Rand(rng, 1, 40), srcH = Rand(rng, 1, 40), srcStride = srcW + Rand(rng, 0, 4);
            const int dstW = Rand(rng, 1, 40), dstH = Rand(rng, 1, 40), dstStride = dstW + Rand(rng, 0, 4);
            // The crop may start outside the source, reach past it, or have zero or negative size.
            // For example, cropX = -60 with cropW = 30 misses the source completely.
            const int cropX = Rand(rng, -60, 60), cropY = Rand(rng, -60, 60);
            const int cropW = Rand(rng, -20, 100), cropH = Rand(rng, -20, 100);
            // Source and destination end at the width of their last row, so a resampler that
            // copies whole strides is caught.
            GuardedBuffer src(ImageBytes(srcW, srcH, srcStride, ch), 0, place);
            GuardedBuffer dst(ImageBytes(dstW, dstH, dstStride, ch), 0, place);
            Fill(src, rng);
            // The four resamplers write to the same dst one after another. Only the second has its
            // return code checked; for the others the point is that they stay within the buffers.
            BilinearChl_uint8(dst.data(), src.data(), dstW, dstH, dstStride, srcW, srcH, srcStride, ch);
            ASSERT_EQ(BilinearChlUint8(dst.data(), src.data(), dstW, dstH, dstStride, srcW, srcH, srcStride, ch),
                      RC_OK);
            BilinearChlUint8AndCheckMaskValid(dst.data(), src.data(), dstW, dstH, dstStride, srcW, srcH, srcStride, ch);
            BilinearChlUint8CropAndCheckMaskValid(dst.data(), src.data(), dstW, dstH, dstStride, srcW, srcH, srcStride,
                                                  ch, cropX, cropY, cropW, cropH);
            ASSERT_TRUE(src.SentinelsIntact() && dst.SentinelsIntact());

            const int side = Rand(rng, 1, 30);
            // The window may begin before the net image, overrun it by several pixels, or be empty
            // or negative. With side = 10 and roiX = 8, a roiW of 5 would end at 13.
            const int roiX = Rand(rng, -10, side + 5), roiY = Rand(rng, -10, side + 5);
            const int roiW = Rand(rng, -2, side + 5), roiH = Rand(rng, -2, side + 5);
            // 45 is in the list to exercise an angle that is not a quarter turn.
            const int angle = std::vector<int>{0, 90, 180, 270, 45}[Rand(rng, 0, 4)];
            // Two bytes per value, since the call writes 16-bit elements. The 0x11 fill is the
            // pattern that the check for refused windows looks for.
            GuardedBuffer net(static_cast<size_t>(side) * side * ch * 2, 0x11, place);
            const TRetCode rc =
                BilinearChlUint8CropAndBackToDstROI(net.u16(), src.data(), roiX, roiY, roiW, roiH, side, srcW, srcH,
                                                    srcStride, ch, cropX, cropY, cropW, cropH, angle);
            ASSERT_TRUE(rc == RC_OK || rc == RC_NoImplementation);
            // A refusal must come before the first write: a partly filled window would leave bytes
            // other than 0x11.
            if (rc != RC_OK) {
                for (size_t k = 0; k < net.size(); ++k) {
                    ASSERT_EQ(net.data()[k], 0x11) << "refused window wrote";
                }
            }
            ASSERT_TRUE(src.SentinelsIntact() && net.SentinelsIntact());
        }
    }
}

TEST(StageBoundsCpu, FaceToNetInput) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(54);
    // Both net buffers, 448 * 448 * 3 * 2 = 1204224 bytes each, live through all rounds. Every
    // face is written to both, so each round tests the two page borders.
    GuardedBuffer net(448 * 448 * 3 * 2, 0, Place::kAtEnd);
    GuardedBuffer netStart(448 * 448 * 3 * 2, 0, Place::kAtStart);
    for (int round = 0; round < kRounds; ++round) {
        const int w = Rand(rng, 1, 300), h = Rand(rng, 1, 300), stride = w + Rand(rng, 0, 3);
        // The source alternates instead: odd rounds put it at the end of a page, even rounds at
        // the start.
        GuardedBuffer rgb(ImageBytes(w, h, stride, 3), 0, round % 2 ? Place::kAtEnd : Place::kAtStart);
        Fill(rgb, rng);
        FaceInfo f{};
        f.left = static_cast<float>(Rand(rng, -100, w + 100));
        f.top = static_cast<float>(Rand(rng, -100, h + 100));
        // The offset can be negative, so right may lie left of left and bottom above top. Such
        // inverted faces, and faces wholly outside the image, must not cause an access out of
        // bounds.
        f.right = f.left + static_cast<float>(Rand(rng, -50, 150));
        f.bottom = f.top + static_cast<float>(Rand(rng, -50, 150));
        const int angle = std::vector<int>{0, 90, 180, 270}[Rand(rng, 0, 3)];
        AddFaceToNetInput(rgb.data(), w, h, stride, net.u16(), &f, angle);
        AddFaceToNetInput(rgb.data(), w, h, stride, netStart.u16(), &f, angle);
        ASSERT_TRUE(rgb.SentinelsIntact() && net.SentinelsIntact() && netStart.SentinelsIntact());
    }
}

TEST(StageBoundsCpu, Morphology) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(55);
    for (Place place : kPlaces) {
        for (int round = 0; round < kRounds; ++round) {
            const int w = Rand(rng, 1, 60), h = Rand(rng, 1, 60);
            // The upper limit is one more than the largest radius that fits, so refusals occur
            // too. For w = 7 the draw goes up to 4, while 2 * 4 + 1 = 9 exceeds 7 and only 3 fits.
            const int hr = Rand(rng, 0, (w - 1) / 2 + 1), vr = Rand(rng, 0, (h - 1) / 2 + 1);
            const int ss = w + Rand(rng, 0, 4), ds = w + Rand(rng, 0, 4);
            GuardedBuffer src(ImageBytes(w, h, ss, 1), 0, place), dst(ImageBytes(w, h, ds, 1), 0, place);
            Fill(src, rng);
            const TRetCode rc = ImgErodeDilate(dst.data(), src.data(), w, h, ds, ss, hr, vr,
                                               static_cast<uint8_t>(Rand(rng, 0, 255)), Rand(rng, 1, 3));
            // At least one radius must be non-zero and the window must fit the image in both
            // directions. A 1 x 1 image is therefore refused for every radius drawn.
            const bool valid = hr + vr >= 1 && w >= 2 * hr + 1 && h >= 2 * vr + 1;
            ASSERT_EQ(rc, valid ? RC_OK : RC_InvalidArgument) << w << "x" << h << " radii " << hr << "," << vr;
            ASSERT_TRUE(src.SentinelsIntact() && dst.SentinelsIntact());
        }
    }
}

TEST(StageBoundsCpu, FaceMasks) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(56);
    for (Place place : kPlaces) {
        for (int round = 0; round < kRounds; ++round) {
            AiLutInput in{};
            in.width = Rand(rng, 1, 120);
            in.height = Rand(rng, 1, 120);
            vimora::FaceDetection fv{};
            fv.faceNum = Rand(rng, 0, 20);
            fv.phoneAngle = std::vector<int>{0, 90, 180, 270}[Rand(rng, 0, 3)];
            // Every slot gets landmarks, whatever faceNum says, so slots beyond the count hold
            // plausible positions rather than zeros.
            for (auto& f : fv.faces) {
                // The centre lies up to 20 pixels outside the frame and each landmark up to 15
                // further, so points reach 35 pixels past an edge and masks get clipped on all
                // sides.
                const float cx = static_cast<float>(Rand(rng, -20, in.width + 20));
                const float cy = static_cast<float>(Rand(rng, -20, in.height + 20));
                for (int k = 0; k < 6; ++k) {
                    f.landmarks[2 * k] = cx + static_cast<float>(Rand(rng, -15, 15));
                    f.landmarks[2 * k + 1] = cy + static_cast<float>(Rand(rng, -15, 15));
                }
            }
            GuardedBuffer full(static_cast<size_t>(in.width) * in.height, 1, place);
            ASSERT_EQ(AddFaceMaskToBlurredMask(&in, &fv, full.data()), 0);
            // 0 and -1 are included because the low-resolution calls must return 0 for them as
            // well. The low-resolution size below is drawn independently, so it need not equal the
            // frame size divided by the factor.
            const int factor = std::vector<int>{0, -1, 1, 2, 3, 8, 50}[Rand(rng, 0, 6)];
            const int lw = Rand(rng, 1, 60), lh = Rand(rng, 1, 60);
            GuardedBuffer lr(static_cast<size_t>(lw) * lh, 1, place);
            ASSERT_EQ(AddFaceMaskToBlurredMaskLR(&in, &fv, lr.data(), lw, lh, factor), 0);
            // Asks for every slot, including those at or above faceNum; these must also return 0
            // and stay within lr.
            for (int i = 0; i < VIMORA_MAX_FACES; ++i) {
                ASSERT_EQ(CalcFaceMaskRotLR(&in, &fv, lr.data(), i, lw, lh, factor), 0);
            }
            ASSERT_TRUE(full.SentinelsIntact() && lr.SentinelsIntact());
        }
    }
}

TEST(StageBoundsCpu, PreProcessing) {
    vimora_test::LogCapture quiet;
    std::mt19937 rng(57);
    for (Place place : kPlaces) {
        for (int round = 0; round < 60; ++round) {
            const int w = Rand(rng, 1, 40), h = Rand(rng, 1, 40), stride = w + Rand(rng, 0, 3);
            // Mask and skin sizes are drawn apart from the picture and from each other, so using
            // one buffer's size for another soon leaves its bounds.
            const int mw = Rand(rng, 1, 30), mh = Rand(rng, 1, 30), sw = Rand(rng, 1, 30), sh = Rand(rng, 1, 30);
            const int net = Rand(rng, 1, 33);
            GuardedBuffer yuv(static_cast<size_t>(stride) * (h + h / 2), 0, place);
            GuardedBuffer rgb(static_cast<size_t>(w) * h * 3, 0, place);
            GuardedBuffer mask(static_cast<size_t>(mw) * mh, 0, place), skin(static_cast<size_t>(sw) * sh, 0, place);
            // Five bytes for each position of the net x net input; at most 33 * 33 * 5 = 5445
            // bytes.
            GuardedBuffer netIn(static_cast<size_t>(net) * net * 5, 0, place);
            Fill(yuv, rng);
            Fill(mask, rng);
            Fill(skin, rng);
            AiLutInput in{};
            in.inputType = static_cast<uint8_t>(Rand(rng, 3, 4));
            in.phoneAngle = std::vector<int>{0, 90, 180, 270}[Rand(rng, 0, 3)];
            std::vector<float> hf(768), hb(768);
            // The face stays the same while the picture shrinks down to 1 x 1, so in some rounds
            // it reaches beyond the picture.
            const FaceInfo face = stage_test::Rect(1, 2, 10, 12);
            ASSERT_EQ(PreProssCpu(&in, hf.data(), hb.data(), netIn.data(), yuv.data(), rgb.data(), w, h, stride,
                                  mask.data(), mw, mh, skin.data(), sw, sh, net, face),
                      0);
            ASSERT_TRUE(yuv.SentinelsIntact() && rgb.SentinelsIntact() && mask.SentinelsIntact() &&
                        skin.SentinelsIntact() && netIn.SentinelsIntact());
        }
    }
}

}  // namespace

// libFuzzer target: every CPU stage with sizes, strides, crops, windows and
// factors taken from the input, each buffer a heap block of exactly the
// size its geometry needs, so AddressSanitizer reports any access outside.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostlog.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/masks/erode_dilate_cpu.h"
#include "stages/masks/face_mask_cpu.h"
#include "stages/tables/face_to_net_input_cpu.h"
#include "stages/tables/preprocess_cpu.h"
#include "stages/tables/rgb_hist_cpu.h"
#include "stages/colour/rotate_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"

namespace {

// Hands out the fuzz input from front to back, one byte at a time. Once the bytes run out it
// returns 0, so an input of any length, even an empty one, still yields a complete set of
// arguments and buffer contents.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : mData(d), mSize(n) {}
    uint8_t U8() { return mPos < mSize ? mData[mPos++] : 0; }
    // An int in [lo, hi].
    int In(int lo, int hi) {
        // The modulo folds a 16-bit little-endian value into the range, so a span above 65536
        // would leave its upper part unreachable. For In(-1, 40) the span is 42; bytes 0x2C, 0x01
        // give 300, 300 % 42 = 6, and the result is 5. An exhausted input gives lo.
        const unsigned span = static_cast<unsigned>(hi - lo) + 1;
        const unsigned v = static_cast<unsigned>(U8()) | (static_cast<unsigned>(U8()) << 8);
        return lo + static_cast<int>(v % span);
    }
    // Draws in quarter steps, which a float holds exactly: F(0, 60) picks an integer from 0 to 240
    // and scales it, so 7 becomes 1.75.
    float F(int lo, int hi) { return static_cast<float>(In(lo * 4, hi * 4)) * 0.25f; }
    // Uses one input byte per element, so a large buffer can use up the input and leave later
    // draws at their lower bounds.
    void Fill(std::vector<uint8_t>& v) {
        for (auto& b : v) {
            b = U8();
        }
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// The stride counts pixels, and the last row carries no padding: w = 4, h = 3, stride = 6, ch = 3
// needs (2 * 6 + 4) * 3 = 48 bytes, not 54. Rounding up to whole rows would hide an access past
// the final pixel.
size_t ImageBytes(int w, int h, int stride, int ch) {
    return (w <= 0 || h <= 0) ? 0 : (static_cast<size_t>(h - 1) * stride + w) * ch;
}

// Adds 45 to the four quarter turns so that the stages also meet an angle that is not one of them.
int Angle(Reader& r) {
    static const int kAngles[] = {0, 90, 180, 270, 45};
    return kAngles[r.U8() % 5];
}

void Run(Reader& r) {
    // The first byte picks the stage group; a remainder of 6 lands in default.
    switch (r.U8() % 7) {
        case 0: {
            const int w = r.In(0, 64), h = r.In(0, 64), stride = w + r.In(0, 4);
            // The chroma plane adds h / 2 rows, rounded down: h = 5 gives 7 rows in all. The RGB
            // side is tightly packed.
            std::vector<uint8_t> yuv(static_cast<size_t>(stride) * (h + h / 2)), rgb(static_cast<size_t>(w) * h * 3);
            r.Fill(yuv);
            NV12ToRGBRemoveStride(rgb.data(), yuv.data(), w, h, stride, 0);
            NV21ToRGBRemoveStride(rgb.data(), yuv.data(), w, h, stride, 0);
            RGBToNV12AddStride(yuv.data(), rgb.data(), w, h, stride, 0);
            RGBToNV21AddStride(yuv.data(), rgb.data(), w, h, stride, 0);
            break;
        }
        case 1: {
            const int w = r.In(0, 40), h = r.In(0, 40);
            // A quarter turn swaps width and height but keeps the pixel count, so outputs of the
            // input's size fit every angle.
            std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3), out(in.size()), m(static_cast<size_t>(w) * h),
                s(m.size());
            r.Fill(in);
            r.Fill(m);
            uint8_t* ip = in.data();
            uint8_t* op = out.data();
            netInRGBRotate(ip, op, Angle(r), w, h);
            uint8_t* im = m.data();
            uint8_t* om = s.data();
            netInMaskRotate(im, om, Angle(r), w, h);
            std::vector<float> hf(768), hb(768);
            CalRgbHist(hf.data(), hb.data(), in.data(), m.data(), s.data(), FaceInfo{}, w, h);
            break;
        }
        case 2: {
            const int ch = r.In(1, 5);
            const int sw = r.In(1, 48), sh = r.In(1, 48), ss = sw + r.In(0, 3);
            const int dw = r.In(1, 48), dh = r.In(1, 48), ds = dw + r.In(0, 3);
            std::vector<uint8_t> src(ImageBytes(sw, sh, ss, ch)), dst(ImageBytes(dw, dh, ds, ch));
            r.Fill(src);
            BilinearChl_uint8(dst.data(), src.data(), dw, dh, ds, sw, sh, ss, ch);
            BilinearChlUint8(dst.data(), src.data(), dw, dh, ds, sw, sh, ss, ch);
            BilinearChlUint8AndCheckMaskValid(dst.data(), src.data(), dw, dh, ds, sw, sh, ss, ch);
            // The source is at most 48 pixels a side, so these crops can start before it, miss it
            // entirely, or have a zero or negative size.
            BilinearChlUint8CropAndCheckMaskValid(dst.data(), src.data(), dw, dh, ds, sw, sh, ss, ch, r.In(-100, 100),
                                                  r.In(-100, 100), r.In(-100, 200), r.In(-100, 200));
            const int side = r.In(1, 40);
            // The grid is square, so its size holds for every turn.
            std::vector<uint16_t> net(static_cast<size_t>(side) * side * ch);
            BilinearChlUint8CropAndBackToDstROI(net.data(), src.data(), r.In(-20, 50), r.In(-20, 50), r.In(-5, 50),
                                                r.In(-5, 50), side, sw, sh, ss, ch, r.In(-100, 100), r.In(-100, 100),
                                                r.In(-100, 200), r.In(-100, 200), Angle(r));
            break;
        }
        case 3: {
            const int w = r.In(1, 400), h = r.In(1, 400), stride = w + r.In(0, 3);
            std::vector<uint8_t> rgb(ImageBytes(w, h, stride, 3));
            r.Fill(rgb);
            std::vector<uint16_t> net(448 * 448 * 3);
            FaceInfo f{};
            f.left = r.F(-200, 600);
            f.top = r.F(-200, 600);
            // The offset may be negative, which puts right before left; the box may also lie
            // wholly outside the image.
            f.right = f.left + r.F(-100, 300);
            f.bottom = f.top + r.F(-100, 300);
            AddFaceToNetInput(rgb.data(), w, h, stride, net.data(), &f, Angle(r));
            break;
        }
        case 4: {
            const int w = r.In(1, 80), h = r.In(1, 80), ss = w + r.In(0, 3), ds = w + r.In(0, 3);
            std::vector<uint8_t> src(ImageBytes(w, h, ss, 1)), dst(ImageBytes(w, h, ds, 1));
            r.Fill(src);
            ImgErodeDilate(dst.data(), src.data(), w, h, ds, ss, r.In(-1, 40), r.In(-1, 40), r.U8(), r.In(0, 3));
            break;
        }
        case 5: {
            AiLutInput in{};
            in.width = r.In(1, 160);
            in.height = r.In(1, 160);
            vimora::FaceDetection fv{};
            // The count is drawn apart from the face data and may be negative or zero. The loop
            // below fills every entry of faces whatever the count says.
            fv.faceNum = r.In(-2, 20);
            fv.phoneAngle = Angle(r);
            for (auto& f : fv.faces) {
                for (float& v : f.landmarks) {
                    v = r.F(-50, 210);
                }
                for (float& v : f.extra) {
                    v = r.F(-60, 60);
                }
            }
            std::vector<uint8_t> mask(static_cast<size_t>(in.width) * in.height);
            r.Fill(mask);
            AddFaceMaskToBlurredMask(&in, &fv, mask.data());
            // The low-resolution size and the factor are drawn independently, so they need not
            // agree with in.width and in.height, and the factor may be zero or negative.
            const int lw = r.In(1, 60), lh = r.In(1, 60), factor = r.In(-2, 20);
            std::vector<uint8_t> lr(static_cast<size_t>(lw) * lh);
            r.Fill(lr);
            AddFaceMaskToBlurredMaskLR(&in, &fv, lr.data(), lw, lh, factor);
            CalcFaceMaskRotLR(&in, &fv, lr.data(), r.In(0, 15), lw, lh, factor);
            break;
        }
        default: {
            const int w = r.In(1, 48), h = r.In(1, 48), stride = w + r.In(0, 3);
            const int mw = r.In(1, 32), mh = r.In(1, 32), sw = r.In(1, 32), sh = r.In(1, 32), net = r.In(1, 40);
            std::vector<uint8_t> yuv(static_cast<size_t>(stride) * (h + h / 2)), rgb(static_cast<size_t>(w) * h * 3);
            std::vector<uint8_t> mask(static_cast<size_t>(mw) * mh), skin(static_cast<size_t>(sw) * sh);
            std::vector<uint8_t> netIn(static_cast<size_t>(net) * net * 5);
            r.Fill(yuv);
            r.Fill(mask);
            r.Fill(skin);
            AiLutInput in{};
            // Only the input types 3 and 4 are exercised here.
            in.inputType = static_cast<uint8_t>(3 + r.U8() % 2);
            in.phoneAngle = Angle(r);
            std::vector<float> hf(768), hb(768);
            FaceInfo f{};
            // Only right and bottom are drawn; at up to 60 they can pass the frame, which is at
            // most 48 a side.
            f.right = r.F(0, 60);
            f.bottom = r.F(0, 60);
            PreProssCpu(&in, hf.data(), hb.data(), netIn.data(), yuv.data(), rgb.data(), w, h, stride, mask.data(), mw,
                        mh, skin.data(), sw, sh, net, f);
            break;
        }
    }
}

}  // namespace

// libFuzzer calls this many times in one process, so each run builds its reader and buffers
// afresh. An empty input reaches case 0 with a 0 by 0 image and empty buffers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostlog::StartCapture(true);  // keep the stages' messages off the terminal
    Reader r(data, size);
    Run(r);
    hostlog::StopCapture();
    return 0;
}

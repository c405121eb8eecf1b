// "PreProcessGpu1" against the CPU conversion, "PreProcessGpu2" against
// PreProssCpu for every phone angle, and the stage's cases and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include <unistd.h>

#include <cstring>

#include "camalloc.h"
#include "diag/dump.h"
#include "log/switches.h"
#include "support/temp_dir.h"
#include "support/gpu_test_support.h"
#include "support/lut_gpu_support.h"
#include "stages/tables/net_input_hist.h"
#include "stages/tables/preprocess_cpu.h"
#include "stages/tables/preprocess_gpu.h"
#include "stages/tables/rgb_hist_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/dump_session.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace {

using namespace lut_test;
using vimora_test::LogCapture;

// Side of the square network input, passed as netSize in the runs that are expected to succeed. It
// fixes the size of the net buffer and the 448 x 448 global size of the second kernel's launch.
constexpr unsigned kNet = 448;
// Five 16-bit values per pixel, interleaved: three colours at offsets 0 to 2, then the two masks
// at 3 and 4. That makes 448 * 448 * 5 = 1003520 values, or 2007040 bytes, which is why the byte
// buffers are allocated with kNetValues * 2.
constexpr size_t kNetValues = static_cast<size_t>(kNet) * kNet * 5;

FaceInfo Face(float l, float t, float r, float b) {
    FaceInfo f{};
    f.left = l;
    f.top = t;
    f.right = r;
    f.bottom = b;
    return f;
}

// The stage's buffers for one frame and masks, every output sentinel-filled.
struct PreBuffers {
    // Only the three inputs are copied in. The outputs keep their fill until a run writes them,
    // and tests that expect an untouched histogram compare against that fill. A histogram is 768
    // floats, 256 bins for each of three channels, hence 768 * 4 bytes.
    PreBuffers(const Frame& f, const std::vector<uint8_t>& m, const std::vector<uint8_t>& s, int mw, int mh)
        : frame(f),
          maskW(mw),
          maskH(mh),
          yuv(f.yuv.size()),
          rgb(static_cast<size_t>(f.width) * f.height * 3),
          net(kNetValues * 2),
          histF(768 * 4),
          histB(768 * 4),
          mask(m.size()),
          skin(s.size()) {
        yuv.CopyFrom(f.yuv);
        mask.CopyFrom(m);
        skin.CopyFrom(s);
    }
    // Runs the stage on the stored frame with kNet as the network size. Both masks share one size
    // and are tightly packed, so maskW and maskH are passed twice.
    TRetCode Run(vimora::OpenCLHandle* h, int angle, FaceInfo face = Face(10, 10, 40, 40),
                 ImageRawType type = static_cast<ImageRawType>(0)) {
        // A type of 0 means "take the layout from the frame". A test that wants to pass a raw
        // layout value of its own must therefore use a nonzero one and build the frame with
        // matching chroma order.
        const ImageRawType t = type != 0 ? type : (frame.nv21 ? NV21 : NV12);
        return vimora::PreProssGpu(h, camalloc::Allocator(), yuv.data(), rgb.data(), net.as<uint16_t>(), t,
                                   frame.height, frame.width, frame.stride, kNet, angle, histF.as<float>(),
                                   histB.as<float>(), mask.data(), maskW, maskH, skin.data(), maskW, maskH, face);
    }
    // Same buffers as Run, but the conversion form is chosen by the caller, and the angle is fixed
    // at 0 because the turn has no part in the colour conversion.
    TRetCode RunForm(vimora::OpenCLHandle* h, vimora::PreProcessForm form) {
        return vimora::PreProssGpu(h, camalloc::Allocator(), yuv.data(), rgb.data(), net.as<uint16_t>(),
                                   frame.nv21 ? NV21 : NV12, frame.height, frame.width, frame.stride, kNet, 0,
                                   histF.as<float>(), histB.as<float>(), mask.data(), maskW, maskH, skin.data(), maskW,
                                   maskH, Face(10, 10, 40, 40), form);
    }
    // Checks the memory around the inputs as well as the outputs, so a write past either end of a
    // mask or photo is noticed too. It says nothing about the contents of the buffers themselves.
    bool SlacksIntact() const {
        for (const CallerBuffer* b : {&yuv, &rgb, &net, &histF, &histB, &mask, &skin}) {
            if (!b->SurroundIntact()) {
                return false;
            }
        }
        return true;
    }
    // Held by value, so that Run can read the sizes, stride and layout without depending on the
    // lifetime of the constructor's argument.
    Frame frame;
    int maskW, maskH;
    CallerBuffer yuv, rgb, net, histF, histB, mask, skin;
};

// The CPU conversion of the whole photo. The CPU form converts whole 2 x 2
// blocks only; a pixel of an odd last column or row takes the chroma pair of
// the nearest whole block, converted by the CPU form on a 2 x 2 photo of that
// pixel's luma and that pair.
std::vector<uint8_t> CpuRgbOfEveryPixel(const Frame& f) {
    const auto convert = f.nv21 ? NV21ToRGBRemoveStride : NV12ToRGBRemoveStride;
    // The sentinel stays in a pixel that neither the whole-photo conversion nor the loop below
    // reaches, so a gap in this reference would show up as a mismatch.
    std::vector<uint8_t> rgb(static_cast<size_t>(f.width) * f.height * 3, kSentinel);
    convert(rgb.data(), f.yuv.data(), f.width, f.height, f.stride, 0);
    const int evenW = f.width & ~1;
    const int evenH = f.height & ~1;
    for (int r = 0; r < f.height; ++r) {
        // In rows of whole blocks the loop starts at evenW and so visits at most the odd last
        // column; in an odd last row it visits the whole row. For 3 x 3, rows 0 and 1 visit column
        // 2 only, and row 2 visits columns 0 to 2. With both sides even nothing is visited.
        for (int c = r < evenH ? evenW : 0; c < f.width; ++c) {
            // The clamp picks the last whole block for the odd edge. With height 3, row 2 gives
            // min(1, 0) = 0; with width 257, column 256 gives min(128, 127) = 127. Both sides must
            // be at least 2, or the index would become negative.
            const int blockRow = std::min(r / 2, f.height / 2 - 1);
            const int blockCol = std::min(c / 2, f.width / 2 - 1);
            // The chroma plane follows the f.height luma rows and uses the same stride, one chroma
            // row per two luma rows. Its pairs are interleaved, so block 127 starts at byte 254 of
            // its row. The pair is passed on in stored order, and convert interprets it by layout.
            const uint8_t* pair = &f.yuv[static_cast<size_t>(f.height + blockRow) * f.stride + 2 * blockCol];
            const uint8_t luma = f.yuv[static_cast<size_t>(r) * f.stride + c];
            // Four equal luma bytes and one pair form a complete 2 x 2 photo with stride 2. Its
            // four pixels come out alike, so the first three bytes of the result are enough.
            const uint8_t tiny[6] = {luma, luma, luma, luma, pair[0], pair[1]};
            uint8_t out[12];
            convert(out, tiny, 2, 2, 2, 0);
            std::memcpy(&rgb[(static_cast<size_t>(r) * f.width + c) * 3], out, 3);
        }
    }
    return rgb;
}

// The layer's name of a launch with the default local size.
std::string LaunchKey(const char* kernel, unsigned gx, unsigned gy) {
    // For gx = 448 the result ends in "448x448/448x1" when gy is 448 too. For a photo of 257 x 131
    // the first kernel has (128 + 7) / 8 = 16 by 65 items, giving "16x65/16x1".
    unsigned lx = 1;
    // Divisors are tried in rising order, so the last one kept is the largest. The 1024 limit
    // matters for larger sizes: 1500 would give 750, not 1500.
    for (unsigned d = 1; d <= 1024 && d <= gx; ++d) {
        lx = gx % d == 0 ? d : lx;
    }
    return std::string("Launch:") + kernel + " " + std::to_string(gx) + "x" + std::to_string(gy) + "/" +
           std::to_string(lx) + "x1";
}

struct PreCase {
    const char* name;
    // A function rather than an image, so that a photo is loaded or scaled only when its case runs
    // and not while the table is being initialised.
    std::function<RgbImage()> image;
    // Bytes added to the photo width to form the stride.
    int stridePad;
    bool nv21;
    int maskDiv;     // mask side = photo side / maskDiv
    bool realMasks;  // the portrait's own masks (else soft synthetic ones)
};

// Between them the rows cover both layouts, tight and padded strides, an odd width and height, and
// masks smaller than the photo. A maskDiv of 8 turns 4000 x 3000 into 500 x 375 masks, so the
// masks are sampled at another scale than the photo.
const PreCase kCases[] = {
    {"portrait NV12", [] { return LoadPortrait().photo; }, 0, false, 1, true},
    {"portrait NV21 padded, half-size masks", [] { return LoadPortrait().photo; }, 64, true, 2, true},
    {"astronaut NV12", [] { return Astronaut(); }, 0, false, 1, false},
    {"4000x3000 upscaled portrait NV12", [] { return Resized(LoadPortrait().photo, 4000, 3000); }, 96, false, 8, true},
    {"gradient odd NV21", [] { return Gradient(257, 131); }, 7, true, 1, false},
    {"saturated NV12", [] { return Saturated(300, 200); }, 4, false, 1, false},
    {"flat grey NV21", [] { return FlatGrey(96, 64, 200); }, 0, true, 1, false},
};

class PreProcess : public GpuStageTest {};

TEST_F(PreProcess, BothKernelsMatchTheCpuForms) {
    for (const PreCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const RgbImage img = c.image();
        // ToFrame takes the stride, not the padding, so the padding is added to the width here.
        const Frame frame = ToFrame(img, img.width + c.stridePad, c.nv21);
        const int mw = img.width / c.maskDiv;
        const int mh = img.height / c.maskDiv;
        std::vector<uint8_t> m, s;
        // Both branches must give masks of exactly mw x mh, because that size is passed to the GPU
        // and the CPU form alike.
        if (c.realMasks) {
            const Portrait p = Resized(LoadPortrait(), mw, mh);
            m = p.mask;
            s = p.skin;
        } else {
            SoftMasks(mw, mh, &m, &s);
        }
        PreBuffers bufs(frame, m, s, mw, mh);

        // The CPU forms on the same input; every RGB byte is expected written.
        const std::vector<uint8_t> cpuRgb = CpuRgbOfEveryPixel(frame);
        // One set of buffers serves the four angles. The RGB output is the unturned photo, so it
        // is compared with the same cpuRgb each time; only the network input turns.
        for (int angle : {0, 90, 180, 270}) {
            SCOPED_TRACE(angle);
            // Refilled for each angle, since the RGB bytes are the same at every angle and a run
            // that wrote nothing would otherwise pass on the previous run's result.
            bufs.rgb.Fill(kSentinel);
            bufs.net.Fill(kSentinel);
            // The counts are cleared right before the run, so that the launch counts of 1 below
            // refer to this angle alone.
            VimoraClLayerResetCounts();
            ASSERT_EQ(bufs.Run(&handle, angle), 0);
            EXPECT_EQ(bufs.rgb.Bytes(), cpuRgb);
            // One work item per eight blocks of a row, then per network
            // pixel; the default local size (the largest divisor of the first
            // global size within the device's 1024 work items, 1).
            EXPECT_EQ(VimoraClLayerCallCount(
                          LaunchKey("PreProcessGpu1", (frame.width / 2 + 7) / 8, frame.height / 2).c_str()),
                      1u);
            EXPECT_EQ(VimoraClLayerCallCount(LaunchKey("PreProcessGpu2", kNet, kNet).c_str()), 1u);

            AiLutInput param{};
            param.inputType = c.nv21 ? NV21 : NV12;
            param.phoneAngle = angle;
            // PreProssCpu converts whole blocks only: it starts from the odd last
            // row or column that the GPU conversion writes, so that both sides
            // resample the same image.
            std::vector<uint8_t> netIn(kNet * kNet * 5, kSentinel), rgb = cpuRgb;
            // PreProssCpu needs somewhere to put its histograms, but these two are not compared.
            // The expected histograms are worked out further down from the GPU's own network
            // input.
            std::vector<float> hf(768), hb(768);
            ASSERT_EQ(PreProssCpu(&param, hf.data(), hb.data(), netIn.data(), frame.yuv.data(), rgb.data(), frame.width,
                                  frame.height, frame.stride, m.data(), mw, mh, s.data(), mw, mh,
                                  static_cast<int>(kNet), Face(10, 10, 40, 40)),
                      0);
            const uint16_t* net = bufs.net.as<uint16_t>();
            // Colour values exactly the CPU form's levels (scaled by 257).
            size_t colourOff = 0, notScaled = 0, maskPattern = 0;
            for (size_t k = 0; k < kNet * kNet; ++k) {
                for (int ch = 0; ch < 3; ++ch) {
                    const int g = net[5 * k + ch];
                    // An 8-bit level v is stored as v * 257, which maps 0 to 0 and 255 to 65535. A
                    // level of 200 is 51400: the remainder is 0 and the division gives back 200. A
                    // nonzero remainder means the value was not rounded to a level before scaling.
                    notScaled += g % 257 != 0;
                    colourOff += g / 257 != netIn[5 * k + ch];
                }
                for (int ch = 3; ch < 5; ++ch) {
                    // Masks are compared only as zero or nonzero, so the two sides may store a set
                    // mask with different values.
                    maskPattern += (net[5 * k + ch] != 0) != (netIn[5 * k + ch] != 0);
                }
            }
            EXPECT_EQ(colourOff, 0u);
            EXPECT_EQ(notScaled, 0u);
            EXPECT_EQ(maskPattern, 0u);
            // The histograms are those of the 8-bit network input with the
            // separate masks (CalRgbHist), exactly.
            std::vector<uint8_t> rgb8(kNet * kNet * 3), m8(kNet * kNet), s8(kNet * kNet);
            // The interleaved network input is split into the separate planes that CalRgbHist
            // takes. Masks are reduced to 0 and 1, so their stored strength has no influence on
            // the expected histograms.
            for (size_t k = 0; k < kNet * kNet; ++k) {
                for (int ch = 0; ch < 3; ++ch) {
                    rgb8[3 * k + ch] = static_cast<uint8_t>(net[5 * k + ch] / 257);
                }
                m8[k] = net[5 * k + 3] != 0;
                s8[k] = net[5 * k + 4] != 0;
            }
            std::vector<float> wantF(768), wantB(768);
            ASSERT_EQ(CalRgbHist(wantF.data(), wantB.data(), rgb8.data(), m8.data(), s8.data(), FaceInfo{},
                                 static_cast<int>(kNet), static_cast<int>(kNet)),
                      0);
            // Exact float equality, without a tolerance: the bins must agree in value with those
            // of the CPU function.
            EXPECT_TRUE(std::equal(wantF.begin(), wantF.end(), bufs.histF.as<float>()));
            EXPECT_TRUE(std::equal(wantB.begin(), wantB.end(), bufs.histB.as<float>()));
        }
        EXPECT_TRUE(bufs.SlacksIntact());
        EXPECT_EQ(bufs.yuv.Bytes(), frame.yuv) << "the photo was written";
    }
}

// The colour conversion's vector form (eight blocks of a row per work
// item) and its scalar form give the CPU form's bytes for every count of
// blocks left at a row's end (0..7), odd widths and heights (the last
// column and row converted with the nearest block's pair), padded strides
// and both layouts.
TEST_F(PreProcess, ConversionFormsGiveTheCpuFormsBytesOnEveryRemainder) {
    struct Case {
        int width, height, stridePad;
        bool nv21;
    };
    std::vector<Case> cases;
    // The even widths run from 32 to 46, which is 16 to 23 blocks, so the blocks left after groups
    // of eight run from 0 to 7. Padding and layout vary with r by different rules, so they don't
    // change in step.
    for (int r = 0; r < 8; ++r) {
        cases.push_back({2 * (16 + r), 6 + r, r % 3 == 0 ? 0 : 5, r % 2 == 1});
        // The same block counts with one more column, for example 33 wide for 16 blocks, and
        // heights 7 to 14, so that odd and even heights alternate.
        cases.push_back({2 * (16 + r) + 1, 7 + r, r % 2 == 0 ? 0 : 3, r % 2 == 0});
    }
    // A single block, fewer than a group of eight. The next rows add one block with both an odd
    // row and an odd column, exactly eight blocks plus an odd column, and a large photo of 500
    // blocks per row, which leaves 500 % 8 = 4.
    cases.push_back({2, 2, 0, false});
    cases.push_back({3, 3, 1, true});
    cases.push_back({17, 2, 0, false});
    cases.push_back({1001, 257, 7, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " pad " +
                     std::to_string(c.stridePad) + (c.nv21 ? " NV21" : " NV12"));
        // The seed comes from the size, so a failing case can be repeated with the same pixels.
        const RgbImage img = RandomRgb(c.width, c.height, static_cast<uint32_t>(7 * c.width + c.height));
        const Frame frame = ToFrame(img, c.width + c.stridePad, c.nv21);
        std::vector<uint8_t> m, s;
        SoftMasks(c.width, c.height, &m, &s);
        const std::vector<uint8_t> cpuRgb = CpuRgbOfEveryPixel(frame);
        // Each form gets new buffers, so the scalar run can't pass on bytes that the vector run
        // left behind.
        for (vimora::PreProcessForm form : {vimora::PreProcessForm::kVector, vimora::PreProcessForm::kScalar}) {
            SCOPED_TRACE(form == vimora::PreProcessForm::kVector ? "vector" : "scalar");
            PreBuffers bufs(frame, m, s, c.width, c.height);
            bufs.rgb.Fill(kSentinel);
            ASSERT_EQ(bufs.RunForm(&handle, form), 0);
            const std::vector<uint8_t> got = bufs.rgb.Bytes();
            // first starts at the size, as a mark for "no mismatch", and is read only in the
            // failure message.
            size_t differing = 0, first = got.size();
            for (size_t i = 0; i < got.size(); ++i) {
                if (got[i] != cpuRgb[i]) {
                    // The post-increment lets only the first mismatch set the index. Byte 100 in a
                    // 32 wide photo would be reported as pixel 33, row 1, column 1.
                    first = differing++ == 0 ? i : first;
                }
            }
            EXPECT_EQ(differing, 0u) << "first at pixel " << first / 3 << " (row " << first / 3 / c.width << ", column "
                                     << first / 3 % c.width << ")";
            EXPECT_TRUE(bufs.SlacksIntact());
        }
    }
}

// 90 turns clockwise, like the CPU rotations: a bright top-left corner of the
// photo ends at the top right, 180 at the bottom right, 270 at the bottom
// left. The mask's corner goes the same way.
TEST_F(PreProcess, TurnsClockwiseLikeTheCpuRotations) {
    // Black photo, 64 x 48, with a lit block of 16 x 12, a quarter of each side. At 448 x 448 it
    // covers about 112 x 112 pixels, so the corner pixel lies well inside it and blending at the
    // block's edge can't affect the check.
    RgbImage img = FlatGrey(64, 48, 0);
    std::vector<uint8_t> m(64 * 48, 0), s(64 * 48, 0);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &img.rgb[(static_cast<size_t>(y) * 64 + x) * 3];
            p[0] = p[1] = p[2] = 250;
            // The first mask follows the bright block exactly, while the skin mask stays zero, so
            // only channel 3 is expected to turn with the picture.
            m[static_cast<size_t>(y) * 64 + x] = 255;
        }
    }
    const Frame frame = ToFrame(img, 64, false);
    PreBuffers bufs(frame, m, s, 64, 48);
    const struct {
        int angle;
        int row, col;  // where the bright corner lands in the network input
    } cases[] = {{0, 0, 0}, {90, 0, kNet - 1}, {180, kNet - 1, kNet - 1}, {270, kNet - 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        ASSERT_EQ(bufs.Run(&handle, c.angle), 0);
        const uint16_t* net = bufs.net.as<uint16_t>();
        auto at = [&](int r, int col, int ch) { return net[(static_cast<size_t>(r) * kNet + col) * 5 + ch]; };
        // The four corners are all read, so the test also fails if the block shows up in a second
        // corner or is mirrored rather than turned.
        for (int r : {0, static_cast<int>(kNet) - 1}) {
            for (int col : {0, static_cast<int>(kNet) - 1}) {
                const bool bright = r == c.row && col == c.col;
                // The lit level is 250, or 64250 when scaled, and the limit is 200 * 257 = 51400.
                // The gap leaves room for the rounding of the conversion to YUV and back.
                EXPECT_EQ(at(r, col, 1) > 200 * 257, bright) << r << "," << col;
                EXPECT_EQ(at(r, col, 3) != 0, bright) << r << "," << col;
            }
        }
    }
}

// An unknown angle is refused after both kernels have written their outputs;
// the histograms are left as they were.
TEST_F(PreProcess, UnknownAngleRefusedAfterBothKernels) {
    const RgbImage img = Astronaut();
    const Frame frame = ToFrame(img, 512, false);
    std::vector<uint8_t> m, s;
    SoftMasks(512, 512, &m, &s);
    // A run at angle 0 in its own buffers gives the expected RGB and network input for the refused
    // run.
    PreBuffers ref(frame, m, s, 512, 512);
    ASSERT_EQ(ref.Run(&handle, 0), 0);
    PreBuffers bufs(frame, m, s, 512, 512);
    // Capture starts after the reference run. A successful run logs its "sumF = " line, and the
    // check at the end that no such line exists would be confused by it.
    LogCapture log;
    EXPECT_EQ(bufs.Run(&handle, 45), RC_InvalidArgument);
    EXPECT_TRUE(log.Contains("phoneAngle is error, 45"));
    EXPECT_EQ(bufs.rgb.Bytes(), ref.rgb.Bytes());
    EXPECT_EQ(bufs.net.Bytes(), ref.net.Bytes());  // an unknown angle turns nothing
    // These buffers have never been written by a run, so the constructor's fill is the value to
    // expect.
    EXPECT_EQ(bufs.histF.Bytes(), std::vector<uint8_t>(768 * 4, kSentinel));
    EXPECT_EQ(bufs.histB.Bytes(), std::vector<uint8_t>(768 * 4, kSentinel));
    EXPECT_FALSE(log.Contains("sumF = "));
}

// The flag from the layout's low byte, the mapped face in the histogram
// step's log, and an all-zero skin mask.
TEST_F(PreProcess, FlagFaceAndEmptySkin) {
    const RgbImage img = Astronaut();
    std::vector<uint8_t> m, s;
    SoftMasks(512, 512, &m, &s);
    // Type 0x304 has the low byte 4, so it counts as NV21 just like a plain 4. Type 9 shows that a
    // low byte other than 4 gives flag 0.
    const struct {
        int rawType;
        int flag;
    } types[] = {{3, 0}, {4, 1}, {9, 0}, {0x304, 1}};
    for (const auto& t : types) {
        // The chroma order of the photo follows the expected flag, not the raw type.
        const Frame frame = ToFrame(img, 512, t.flag == 1);
        PreBuffers bufs(frame, m, s, 512, 512);
        LogCapture log;
        EXPECT_EQ(bufs.Run(&handle, 0, Face(10, 10, 40, 40), static_cast<ImageRawType>(t.rawType)), 0);
        EXPECT_TRUE(log.Contains("nv21Type = " + std::to_string(t.flag))) << t.rawType;
    }
    // (100, 200, 300, 400) at 90 degrees on 512 x 512 (sX = sY = 512 / 448).
    {
        const Frame frame = ToFrame(img, 512, false);
        PreBuffers bufs(frame, m, s, 512, 512);
        LogCapture log;
        ASSERT_EQ(bufs.Run(&handle, 90, Face(100, 200, 300, 400)), 0);
        // With sc = 8 / 7 the mapped face is about 175, 185.5, 350, 360.5. Turning by 90 degrees
        // makes the old top the new left and the old bottom the new right, while the new top and
        // bottom are 448 minus the scaled right and left.
        const float sc = 512.0f / 448.0f;
        char want[128];
        // The expected text is built with the same float arithmetic and %f format as the log line,
        // as a rounding difference in the sixth decimal would break the match.
        snprintf(want, sizeof(want), "firstFaceInfo = %f %f %f %f", 200.0f / sc, 448.0f - 300.0f / sc, 400.0f / sc,
                 448.0f - 100.0f / sc);
        EXPECT_TRUE(log.Contains(want)) << want;
    }
    {
        const Frame frame = ToFrame(img, 512, false);
        std::vector<uint8_t> noSkin(512 * 512, 0);
        PreBuffers bufs(frame, m, noSkin, 512, 512);
        LogCapture log;
        ASSERT_EQ(bufs.Run(&handle, 180), 0);
        // With no skin pixel the first histogram must be zero in each bin, yet the logged sumF is
        // 1 and not 0, a value that can be divided by.
        EXPECT_EQ(bufs.histF.Bytes(), std::vector<uint8_t>(768 * 4, 0));
        EXPECT_TRUE(log.Contains("sumF = 1 sumB = "));
        float sumB = 0.0f;
        // The first 256 bins are one channel, and each channel is normalised on its own, so they
        // add up to 1. The small tolerance covers the rounding of 256 additions.
        for (int i = 0; i < 256; ++i) {
            sumB += bufs.histB.as<float>()[i];
        }
        EXPECT_NEAR(sumB, 1.0f, 1e-4f);
    }
}

// The stage's timed sections, in order; an unknown angle ends the two GPU
// sections and skips the histograms'; a refusal ends none.
TEST_F(PreProcess, TimedSections) {
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    const RgbImage img = RandomRgb(16, 8, 12);
    const Frame frame = ToFrame(img, 16, false);
    std::vector<uint8_t> m(16 * 8, 255), s(16 * 8, 0);
    PreBuffers bufs(frame, m, s, 16, 8);
    // The three rows are a full run, an angle refused after the kernels, and a width of 1, which
    // is refused before the first section ends.
    const struct {
        int angle;
        int width;
        std::vector<std::string> sections;
    } cases[] = {{90, 16, {"PreProssGpu0", "PreProssGpu", "CalRgbHistNew"}},
                 {45, 16, {"PreProssGpu0", "PreProssGpu"}},
                 {0, 1, {}}};
    // The stage is called directly because Run takes the width from the frame, while one row here
    // needs another.
    for (const auto& c : cases) {
        LogCapture log;
        vimora::PreProssGpu(&handle, camalloc::Allocator(), bufs.yuv.data(), bufs.rgb.data(), bufs.net.as<uint16_t>(),
                            NV12, 8, c.width, 16, kNet, c.angle, bufs.histF.as<float>(), bufs.histB.as<float>(),
                            bufs.mask.data(), 16, 8, bufs.skin.data(), 16, 8, Face(1, 1, 4, 4));
        const auto timed = log.Find("[ALGOTIME]");
        // A fatal check, since the loop below indexes both lists with the same i. Comparing by
        // position also fixes the order of the sections.
        ASSERT_EQ(timed.size(), c.sections.size()) << c.angle;
        for (size_t i = 0; i < timed.size(); ++i) {
            // The leading space and the " cost: " after the name make the match exact, so
            // "PreProssGpu0" can't be taken for "PreProssGpu".
            EXPECT_NE(timed[i].text.find(" " + c.sections[i] + " cost: "), std::string::npos) << timed[i].text;
        }
    }
}

// With the dump switch the two histograms are written as "histF.dat" and
// "histB.dat" (768 x 1 floats).
TEST_F(PreProcess, DumpsTheHistograms) {
    // Set before the session starts and kept for the whole run, so that the stage finds dumping
    // enabled.
    vimora_test::ScopedProperty prop("vendor.Vimora.dump.enable", "1");
    const std::string dir = vimora_test::StartDumpSession();
    ASSERT_FALSE(dir.empty());
    const RgbImage img = Astronaut();
    const Frame frame = ToFrame(img, 512, false);
    std::vector<uint8_t> m, s;
    SoftMasks(512, 512, &m, &s);
    PreBuffers bufs(frame, m, s, 512, 512);
    ASSERT_EQ(bufs.Run(&handle, 0), 0);
    const struct {
        const char* file;
        const CallerBuffer* hist;
    } files[] = {{"histF_WH#768x1_stride#768.dat", &bufs.histF}, {"histB_WH#768x1_stride#768.dat", &bufs.histB}};
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.file;
        const std::string bytes = vimora_test::Slurp(path);
        // Must stop the test on a wrong size, because the comparison below reads bytes.size()
        // bytes from the histogram buffer. A file that is absent or cut short ends here.
        ASSERT_EQ(bytes.size(), 768u * 4) << path;
        // Compared byte for byte with the caller's buffer from the same run, so the file holds the
        // final histograms in raw float form.
        EXPECT_EQ(std::memcmp(bytes.data(), f.hist->data(), bytes.size()), 0) << path;
        std::remove(path.c_str());
    }
    rmdir(dir.c_str());  // only when nothing else is in it
    // InitCommonInternalSwitch is called while the property is set to 0 by this object. Locals are
    // destroyed in reverse order, so this one goes before prop.
    vimora_test::ScopedProperty off("vendor.Vimora.dump.enable", "0");
    vimora::InitCommonInternalSwitch();
}

// Each row changes one thing in an otherwise valid call on a 16 x 8 photo with stride 16, so the
// expected message can be traced to that change. A second table then makes the OpenCL calls fail.
TEST_F(PreProcess, RefusesBadInput) {
    const RgbImage img = RandomRgb(16, 8, 9);
    const Frame frame = ToFrame(img, 16, false);
    std::vector<uint8_t> m(16 * 8, 255), s(16 * 8, 0);
    PreBuffers bufs(frame, m, s, 16, 8);
    // As large as the real net buffer, so that the row using it can be refused only for its
    // address, not for its size.
    std::vector<uint8_t> heap(kNetValues * 2);
    const struct {
        const char* name;
        int nullIndex;  // of clHandle, allocator, iYuv, oRgb, netImg, histF, histB, mask, skinMask
        bool heapNet;   // netImg not known to the allocator
        // The buffer holds 16 * 8 * 3 / 2 = 192 bytes. A height of 10 needs 240, and so does a
        // stride of 20 at height 8.
        int width, height, stride;
        // 449 is the smallest size that no longer fits: 449 * 449 * 5 * 2 = 2016010 bytes against
        // the 2007040 available.
        unsigned netSize;
        // Used for both masks, with the height fixed at 8. A width of 17 needs 136 bytes where the
        // buffer has 128.
        int maskW;
        TRetCode expected;
        const char* message;
    } cases[] = {
        {"null clHandle", 0, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null allocator", 1, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null iYuv", 2, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null oRgb", 3, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null netImg", 4, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null histF", 5, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null histB", 6, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null mask", 7, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"null skinMask", 8, false, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! clHandle="},
        {"unknown netImg", -1, true, 16, 8, 16, kNet, 16, RC_NullPointer, "Error! nullptr! iYuvIbuf="},
        {"one column", -1, false, 1, 8, 16, kNet, 16, RC_InvalidArgument, "Error! invalid size!"},
        {"zero height", -1, false, 16, 0, 16, kNet, 16, RC_InvalidArgument, "Error! invalid size!"},
        {"negative width", -1, false, -4, 8, 16, kNet, 16, RC_InvalidArgument, "Error! invalid size!"},
        {"stride below width", -1, false, 16, 8, 14, kNet, 16, RC_InvalidArgument, "Error! invalid size!"},
        {"netSize 0", -1, false, 16, 8, 16, 0, 16, RC_InvalidArgument, "Error! invalid size!"},
        {"netSize huge", -1, false, 16, 8, 16, 70000, 16, RC_InvalidArgument, "Error! invalid size!"},
        {"netSize above its buffer", -1, false, 16, 8, 16, 449, 16, RC_InvalidArgument, "buffer too small! netImg"},
        {"mask width 0", -1, false, 16, 8, 16, kNet, 0, RC_InvalidArgument, "Error! invalid size!"},
        {"mask above its buffer", -1, false, 16, 8, 16, kNet, 17, RC_InvalidArgument, "buffer too small! mask"},
        {"photo above its buffer", -1, false, 16, 10, 16, kNet, 16, RC_InvalidArgument, "buffer too small! iYuv"},
        {"padded stride above its buffer", -1, false, 16, 8, 20, kNet, 16, RC_InvalidArgument,
         "buffer too small! iYuv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because the previous row may have put a null in it. The order
        // must stay that of the nullIndex comment and of the casts in the call below.
        void* p[9] = {&handle,
                      const_cast<zla_algo_mem_allocator_t*>(camalloc::Allocator()),
                      bufs.yuv.data(),
                      bufs.rgb.data(),
                      c.heapNet ? heap.data() : bufs.net.data(),
                      bufs.histF.data(),
                      bufs.histB.data(),
                      bufs.mask.data(),
                      bufs.skin.data()};
        if (c.nullIndex >= 0) {
            p[c.nullIndex] = nullptr;
        }
        bufs.rgb.Fill(kSentinel);
        bufs.net.Fill(kSentinel);
        VimoraClLayerResetCounts();
        LogCapture log;
        EXPECT_EQ(vimora::PreProssGpu(
                      static_cast<vimora::OpenCLHandle*>(p[0]), static_cast<const zla_algo_mem_allocator_t*>(p[1]),
                      static_cast<const uint8_t*>(p[2]), static_cast<uint8_t*>(p[3]), static_cast<uint16_t*>(p[4]),
                      NV12, c.height, c.width, c.stride, c.netSize, 0, static_cast<float*>(p[5]),
                      static_cast<float*>(p[6]), static_cast<const uint8_t*>(p[7]), c.maskW, 8,
                      static_cast<const uint8_t*>(p[8]), c.maskW, 8, Face(1, 1, 4, 4)),
                  c.expected);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        // A refusal has to come before the first kernel is queued, unlike the unknown angle, which
        // is found only after both have run.
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 0u);
        EXPECT_EQ(bufs.rgb.Bytes(), std::vector<uint8_t>(bufs.rgb.size(), kSentinel));
    }
    // GPU failures.
    const struct {
        const char* entry;
        const char* message;
    } failures[] = {{"clEnqueueNDRangeKernel", "open call failed!"}, {"clFinish", "open finish failed!"}};
    for (const auto& f : failures) {
        // Arms one failure of the named call. It is disarmed after the run, so that it can't hit
        // the Finish below or the next row.
        VimoraClLayerFailNext(f.entry, 1, CL_OUT_OF_RESOURCES);
        LogCapture log;
        EXPECT_EQ(bufs.Run(&handle, 0), RC_Error);
        VimoraClLayerFailNext(f.entry, 0, 0);
        EXPECT_TRUE(log.Contains(f.message)) << f.entry;
        // The handle must still be usable after a failure, and waiting here leaves no queued work
        // for the next row.
        EXPECT_EQ(handle.Finish(), 0);
    }
    EXPECT_TRUE(bufs.SlacksIntact());
}

}  // namespace

// "PostProcessGpu" against the CPU chain of the table application, and the
// stage's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "camalloc.h"
#include "support/gpu_test_support.h"
#include "support/lut_gpu_support.h"
#include "model/float_to_byte.h"
#include "post_buffers.h"
#include "stages/tables/postprocess_gpu.h"
#include "stages/tables/preprocess_gpu.h"
#include "stages/tables/trilinear_gpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace {

using namespace lut_test;
using vimora_test::LogCapture;

// Runs the GPU stage on a YUV frame and compares the bytes it leaves there with a CPU reference,
// then checks how it refuses bad input and reports GPU failures. A frame is packed from a photo,
// the RGB input is derived from that frame, and PostBuffers holds what the stage reads and writes.
// The stage overwrites the YUV buffer in place, so frame.yuv serves as the "before" picture and
// tests that compare outputs build new PostBuffers for each run. Log captures and call counters
// must be started or reset before the call they observe.
const Strengths kStrengths = {0.62f, 0.71f, 0.35f, 0.42f, 0.55f, 0.8f};

// Gives 96 repeatable values within -0.6..0.6, with one wave about every 17 entries. Different
// phases give the three regions different tables, so a mix-up of regions would show in the output.
std::vector<float> SmoothLogits(float phase) {
    std::vector<float> v(96);
    for (int i = 0; i < 96; ++i) {
        v[i] = 0.6f * std::sin(0.37f * i + phase);
    }
    return v;
}

// The weights need not add up to one: wF sums to 1.1 here, while wB and wS sum to 1.
LutSet DayBundle() {
    const float wF[5] = {0.6f, 0.2f, 0.15f, 0.05f, 0.1f};
    const float wB[5] = {0.7f, 0.1f, 0.05f, 0.1f, 0.05f};
    const float wS[5] = {0.8f, 0.15f, 0.0f, 0.05f, 0.0f};
    return BundleLuts(false, wF, wB, wS, SmoothLogits(0.0f), SmoothLogits(1.0f), SmoothLogits(2.0f));
}

// The phases lie 0.5 away from those of the day bundle, so the two bundles differ in their logits
// as well as in weights and the night flag.
LutSet NightBundle() {
    const float wF[5] = {0.5f, 0.1f, 0.2f, 0.1f, 0.1f};
    const float wB[5] = {0.9f, 0.0f, 0.1f, 0.0f, 0.05f};
    const float wS[5] = {0.7f, 0.1f, 0.1f, 0.1f, 0.0f};
    return BundleLuts(true, wF, wB, wS, SmoothLogits(0.5f), SmoothLogits(1.5f), SmoothLogits(2.5f));
}

// A photo with its blurred masks (soft synthetic ones when none are given).
struct Scene {
    RgbImage img;
    // Both masks are given or both are left empty: the test looks only at m before it fills the
    // two of them.
    std::vector<uint8_t> m, s;
};

Scene Photo(const RgbImage& img) { return Scene{img, {}, {}}; }

// The sample portrait (or its upscaled copy) with its own masks, blurred as
// the fusion masks are.
Scene PortraitScene(int width, int height) {
    // Photo and masks are scaled together, so each mask pixel still belongs to the photo pixel at
    // the same place. The blur below relies on this, since it takes the target size for both
    // masks.
    Portrait p = LoadPortrait();
    if (width != p.photo.width || height != p.photo.height) {
        p = Resized(p, width, height);
    }
    // The division binds before the |, which makes the box odd so that it has a centre pixel: 512
    // / 40 = 12 becomes 13, and 4000 / 40 = 100 becomes 101.
    const int box = width / 40 | 1;
    return Scene{p.photo, Blurred(p.mask, width, height, box), Blurred(p.skin, width, height, box)};
}

struct PostCase {
    const char* name;
    // Scenes and tables are functions, not values, so a case builds its images only when its turn
    // comes and the 4000 x 3000 one is not held in memory during the others.
    std::function<Scene()> scene;
    int stridePad;
    bool nv21;
    std::function<LutSet()> luts;
    // Selects the blending table only. It is independent of luts, so random tables can be paired
    // with the night blending.
    bool night;
};

class PostProcess : public GpuStageTest {};

TEST_F(PostProcess, MatchesCpuChain) {
    const PostCase cases[] = {
        {"portrait day NV12", [] { return PortraitScene(512, 600); }, 0, false, DayBundle, false},
        {"portrait night NV21 padded", [] { return PortraitScene(512, 600); }, 64, true, NightBundle, true},
        {"astronaut random NV12", [] { return Photo(Astronaut()); }, 0, false, [] { return RandomLuts(7); }, false},
        {"astronaut day NV21", [] { return Photo(Astronaut()); }, 16, true, DayBundle, false},
        {"4000x3000 upscaled portrait NV12", [] { return PortraitScene(4000, 3000); }, 32, false, DayBundle, false},
        {"2000x1500 upscaled portrait NV21 random", [] { return PortraitScene(2000, 1500); }, 0, true,
         [] { return RandomLuts(8); }, true},
        {"saturated NV21", [] { return Photo(Saturated(258, 130)); }, 14, true, [] { return RandomLuts(3); }, false},
        {"flat grey NV12", [] { return Photo(FlatGrey(64, 64, 128)); }, 0, false, DayBundle, false},
        {"gradient odd NV12", [] { return Photo(Gradient(257, 131)); }, 7, false, [] { return RandomLuts(5); }, true},
        {"gradient odd NV21", [] { return Photo(Gradient(257, 131)); }, 0, true, NightBundle, true},
        {"one block", [] { return Photo(RandomRgb(3, 3, 1)); }, 5, false, DayBundle, false},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = c.scene();
        const RgbImage& img = scene.img;
        // The padding is added to the width of every row: 257 pixels with a pad of 7 give a stride
        // of 264.
        const Frame frame = ToFrame(img, img.width + c.stridePad, c.nv21);
        // The RGB input comes from the packed frame and not from img, so it carries the losses of
        // the YUV conversion and agrees with the photo the stage writes to.
        const std::vector<uint8_t> rgb = FrameToRgb(frame);
        std::vector<uint8_t> m = scene.m, s = scene.s;
        if (m.empty()) {
            SoftMasks(frame.width, frame.height, &m, &s);
        }
        const LutSet luts = c.luts();
        const std::vector<float> blend = c.night ? NightBlendTable() : DayBlendTable();

        PostBuffers bufs(frame, rgb, luts, m, s, blend);
        // Reset after the buffers are built and right before the run, so the launch count below
        // belongs to this run alone.
        VimoraClLayerResetCounts();
        ASSERT_EQ(bufs.Run(&handle, frame, kStrengths), 0);
        // One work item per eight blocks of a row (the last of a row may
        // have fewer), the fixed local size handed over as it is.
        const std::string launch = "Launch:PostProcessGpu " + std::to_string((frame.width / 2 + 7) / 8) + "x" +
                                   std::to_string(frame.height / 2) + "/1x128";
        // The launch text must match exactly: a 257 x 131 frame has 128 x 65 blocks, which gives
        // (128 + 7) / 8 = 16 items per row and "16x65/1x128". The 3 x 3 frame still gives one
        // item, "1x1/1x128".
        EXPECT_EQ(VimoraClLayerCallCount(launch.c_str()), 1u) << launch;
        // The reference starts from frame, which the run did not change; bufs.yuv already holds
        // the result by now.
        const std::vector<uint8_t> expected = CpuPostProcess(frame, rgb, luts, m, s, kStrengths, blend);
        const FrameDiff d = CompareFrames(frame, expected, bufs.yuv.data());
        // Two limits work together: no byte may be off by more than one level, and the bytes that
        // are off by one may make up only a small share of the plane.
        EXPECT_EQ(d.luma.over1, 0u) << "first at byte " << d.luma.firstAt << ", max " << d.luma.maxDiff;
        EXPECT_EQ(d.chroma.over1, 0u) << "first at byte " << d.chroma.firstAt << ", max " << d.chroma.maxDiff;
        EXPECT_LE(d.luma.differing, kMaxShareOff1 * d.luma.bytes) << d.luma.differing << " of " << d.luma.bytes;
        EXPECT_LE(d.chroma.differing, kMaxShareOff1 * d.chroma.bytes) << d.chroma.differing << " of " << d.chroma.bytes;
        EXPECT_EQ(d.outsideChanged, 0u) << "padding or the odd row/column was written";
        EXPECT_TRUE(bufs.SlacksIntact());
        // The RGB buffer is an input only, so it must still equal the vector it was filled from.
        EXPECT_EQ(bufs.rgb.Bytes(), rgb) << "the RGB input was written";
        // The change must be visible at all: the stage did enhance something.
        EXPECT_NE(expected, frame.yuv);
        if (const char* dir = getenv("VIMORA_TEST_PNG_DIR")) {  // to look at the result
            Frame after = frame;
            after.yuv = bufs.yuv.Bytes();
            // c refers to an element of the array, so the pointer difference is the index of the
            // case: the third case writes postprocess_2.
            const std::string base = std::string(dir) + "/postprocess_" + std::to_string(&c - cases);
            WritePng(base + "_before.png", RgbImage{frame.width, frame.height, rgb});
            WritePng(base + "_after.png", RgbImage{frame.width, frame.height, FrameToRgb(after)});
        }
        printf("[ %s ] luma off by 1: %zu of %zu, chroma: %zu of %zu\n", c.name, d.luma.differing, d.luma.bytes,
               d.chroma.differing, d.chroma.bytes);
    }
}

// A region whose weight is zero in a pixel is not looked up there, so a
// merged table holding NaN or infinities changes no byte of the pixels that
// do not use it, and no table value moves a read or a write: the slack
// after every buffer and the frame's padding stay as they were.
TEST_F(PostProcess, NonFiniteTableReachesOnlyThePixelsThatUseIt) {
    const RgbImage img = RandomRgb(64, 32, 11);
    // A stride of 72 for 64 pixels leaves 8 padding bytes in each row, which the loop below checks
    // too.
    const Frame frame = ToFrame(img, 72, false);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    // Three strips of even width: background only (m = s = 0), foreground
    // only (m = 255, s = 0), skin only (m = s = 255).
    enum Strip { kBackground, kForeground, kSkin };
    // The borders 22 and 44 are even, so a 2 x 2 block and its pair of chroma bytes lie in one
    // strip. With an odd border a block would mix two masks, and a chroma byte could depend on a
    // table that its neighbour uses.
    auto stripOf = [](int x) { return x < 22 ? kBackground : (x < 44 ? kForeground : kSkin); };
    std::vector<uint8_t> m(64 * 32), s(64 * 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            m[y * 64 + x] = stripOf(x) == kBackground ? 0 : 255;
            s[y * 64 + x] = stripOf(x) == kSkin ? 255 : 0;
        }
    }
    const LutSet clean = DayBundle();
    const std::vector<float> blend = DayBlendTable();
    // The expected bytes come from the same GPU stage with finite tables, so the comparison can be
    // exact and needs no allowance for rounding between CPU and GPU.
    PostBuffers reference(frame, rgb, clean, m, s, blend);
    ASSERT_EQ(reference.Run(&handle, frame, kStrengths), 0);
    const std::vector<uint8_t> expected = reference.yuv.Bytes();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        int region;  // 0 foreground, 1 background, 2 skin
        float value;
        Strip used;  // the one strip whose pixels read this table
    } cases[] = {
        {"foreground NaN", 0, nan, kForeground},
        {"background +inf", 1, inf, kBackground},
        {"skin -inf", 2, -inf, kSkin},
        {"skin NaN", 2, nan, kSkin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LutSet poisoned = clean;
        // r refers into the copy, so clean stays finite for the next case.
        RegionLut& r = c.region == 0 ? poisoned.f : (c.region == 1 ? poisoned.b : poisoned.skin);
        std::fill(r.merged.begin(), r.merged.end(), c.value);
        PostBuffers bufs(frame, rgb, poisoned, m, s, blend);
        ASSERT_EQ(bufs.Run(&handle, frame, kStrengths), 0);
        const uint8_t* out = bufs.yuv.data();
        size_t checked = 0;
        for (int y = 0; y < frame.height; ++y) {
            // The loop runs to the stride and not to the width, so that the padding is visited as
            // well.
            for (int x = 0; x < frame.stride; ++x) {
                const size_t luma = static_cast<size_t>(y) * frame.stride + x;
                // The chroma rows follow the luma rows, one for two rows of luma: y = 5 reads row
                // 32 + 2 = 34. Each chroma row is therefore checked twice, which does no harm.
                const size_t chroma = static_cast<size_t>(frame.height + y / 2) * frame.stride + x;
                if (x >= frame.width) {  // padding
                    ASSERT_EQ(out[luma], frame.yuv[luma]) << "padding at " << x << ", " << y;
                    ASSERT_EQ(out[chroma], frame.yuv[chroma]) << "padding at " << x << ", " << y;
                } else if (stripOf(x) != c.used) {
                    // Only strips that do not use the altered table are compared. The bytes of the
                    // strip that does use it have no expected value here.
                    ASSERT_EQ(out[luma], expected[luma]) << "luma at " << x << ", " << y;
                    ASSERT_EQ(out[chroma], expected[chroma]) << "chroma at " << x << ", " << y;
                    ++checked;
                }
            }
        }
        // Guards against a loop that compares nothing. With the foreground strip left out, 42
        // columns of 32 rows are compared, 1344 pixels.
        EXPECT_GT(checked, 0u);
        EXPECT_TRUE(bufs.SlacksIntact());
    }
}

// With identity tables, full strengths and a blending table of ones, the
// output is the photo's colours converted back to YUV, byte for byte: the
// mixed colour is rounded to its level, not truncated below it.
TEST_F(PostProcess, IdentityTableGivesTheColoursBack) {
    const RgbImage img = Astronaut();
    for (bool nv21 : {false, true}) {
        SCOPED_TRACE(nv21 ? "NV21" : "NV12");
        const Frame frame = ToFrame(img, img.width, nv21);
        const std::vector<uint8_t> rgb = FrameToRgb(frame);
        std::vector<uint8_t> m, s;
        SoftMasks(frame.width, frame.height, &m, &s);
        const std::vector<float> ones(256, 1.0f);
        // With all strengths at 1 and a blending table of ones, the tables decide the colour
        // alone, and identity tables return what they are given.
        const Strengths full = {1, 1, 1, 1, 1, 1};
        PostBuffers bufs(frame, rgb, IdentityLuts(), m, s, ones);
        ASSERT_EQ(bufs.Run(&handle, frame, full), 0);
        // Bytes that the converter does not write keep kPadByte, and they too must match the
        // stage's buffer.
        std::vector<uint8_t> back(frame.yuv.size(), kPadByte);
        (nv21 ? RGBToNV21AddStride : RGBToNV12AddStride)(back.data(), rgb.data(), frame.width, frame.height,
                                                         frame.stride, 0);
        EXPECT_EQ(bufs.yuv.Bytes(), back);
        // The CPU chain is held to the same bytes, so an error shared by the GPU stage and its
        // reference would show here.
        EXPECT_EQ(CpuPostProcess(frame, rgb, IdentityLuts(), m, s, full, ones), back);
    }
    // The rounding: every level survives the trip through a fraction of 255.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(vimora::UnitToByte(static_cast<float>(v) / 255.0f), v);
    }
}

// A corrupted index map (entries outside 0..31) is clamped into the table:
// the result is the one of the clamped map, and nothing outside the buffers
// is touched (the table buffers end against an inaccessible page).
TEST_F(PostProcess, IndexMapOutsideTheTableIsClamped) {
    const RgbImage img = Gradient(96, 64);
    const Frame frame = ToFrame(img, img.width, false);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    std::vector<uint8_t> m, s;
    SoftMasks(frame.width, frame.height, &m, &s);
    const LutSet luts = RandomLuts(11);
    LutSet corrupt = luts;
    LutSet clamped = luts;
    // Holds the nearest values on both sides of the range and the two ends of int. The smallest
    // int is written as a difference because 2147483648 does not fit in an int, so it cannot
    // simply be negated.
    const int32_t bad[] = {-1, 32, 33, -2147483647 - 1, 2147483647, 1000000};
    for (size_t i = 0; i < 768; ++i) {
        if (i % 5 == 0) {
            // Every fifth entry is replaced, cycling through the six values: entry 0 gets -1,
            // entry 5 gets 32, and entry 30 starts again with -1.
            const int32_t v = bad[(i / 5) % 6];
            for (LutSet* l : {&corrupt}) {
                l->f.map[i] = v;
                l->b.map[i] = v;
                l->skin.map[i] = v;
            }
            // The bad values are either negative or above 31, so the sign alone picks the end of
            // the table: -1 becomes 0 and 33 becomes 31.
            const int32_t c = v < 0 ? 0 : 31;
            clamped.f.map[i] = c;
            clamped.b.map[i] = c;
            clamped.skin.map[i] = c;
        }
    }
    const std::vector<float> blend = DayBlendTable();
    PostBuffers a(frame, rgb, corrupt, m, s, blend);
    PostBuffers b(frame, rgb, clamped, m, s, blend);
    ASSERT_EQ(a.Run(&handle, frame, kStrengths), 0);
    ASSERT_EQ(b.Run(&handle, frame, kStrengths), 0);
    EXPECT_EQ(a.yuv.Bytes(), b.yuv.Bytes());
    // Two runs that wrote nothing would also be equal, so the output must differ from the photo
    // too.
    EXPECT_NE(a.yuv.Bytes(), frame.yuv);
    EXPECT_TRUE(a.SlacksIntact());
}

// The flag comes from the layout's low byte; anything but NV21 is NV12.
TEST_F(PostProcess, Nv21FlagFromTheLowByte) {
    const RgbImage img = RandomRgb(8, 4, 2);
    const Frame frame = ToFrame(img, 8, false);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    std::vector<uint8_t> m(32, 128), s(32, 0);
    const LutSet luts = DayBundle();
    // 0x104 has the low byte 4 and counts as NV21, while 0x103 has the low byte 3 and does not.
    // The value 7 is neither layout and falls back to flag 0.
    const struct {
        int rawType;
        int flag;
    } cases[] = {{3, 0}, {4, 1}, {7, 0}, {0x104, 1}, {0x103, 0}};
    for (const auto& c : cases) {
        PostBuffers bufs(frame, rgb, luts, m, s, DayBlendTable());
        LogCapture log;
        // The stage is called directly so that the raw value, high byte included, reaches it
        // through the cast.
        const TRetCode ret = vimora::PostProcessGpu(
            &handle, camalloc::Allocator(), bufs.rgb.data(), bufs.mapF.as<int32_t>(), bufs.mapB.as<int32_t>(),
            bufs.mapSkin.as<int32_t>(), bufs.lutF.as<float>(), bufs.lutB.as<float>(), bufs.lutSkin.as<float>(),
            bufs.coordF.as<float>(), bufs.coordB.as<float>(), bufs.coordSkin.as<float>(), bufs.weightM.data(),
            bufs.weightSkin.data(), bufs.yuv.data(), static_cast<ImageRawType>(c.rawType), 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
            0.5f, bufs.blend.as<float>(), 8, 4, 8);
        EXPECT_EQ(ret, 0);
        EXPECT_TRUE(log.Contains("nv21Type = " + std::to_string(c.flag))) << c.rawType;
    }
}

// An allocator that counts descriptor lookups and forwards them.
size_t gLookups = 0;
// The callback receives only the pointer to look up, so the count has to live in a global.
zla_ibuf* CountingGetIbuf(const void* p) {
    ++gLookups;
    return camalloc::Allocator()->get_ibuf(p);
}
zla_algo_mem_allocator_t CountingAllocator() {
    // Works on a copy of the allocator's table and replaces one entry, so the real allocator stays
    // as it is for the other tests.
    zla_algo_mem_allocator_t a = *camalloc::Allocator();
    a.get_ibuf = CountingGetIbuf;
    return a;
}

TEST_F(PostProcess, RefusesBadInput) {
    const RgbImage img = RandomRgb(16, 8, 3);
    const Frame frame = ToFrame(img, 16, false);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    std::vector<uint8_t> m(128, 200), s(128, 50);
    PostBuffers bufs(frame, rgb, DayBundle(), m, s, DayBlendTable());
    const zla_algo_mem_allocator_t counting = CountingAllocator();
    // Has the full size of a merged table in bytes, so being unknown to the allocator is the one
    // reason to refuse it.
    std::vector<uint8_t> heap(4 * vimora::kMergedLutFloats);  // not known to the allocator
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // The defaults describe a valid call for the 16 x 8 frame. Each case changes one thing, so the
    // refusal can be traced to that change.
    struct Call {
        const char* name = "";
        int nullIndex = -1;  // which of the 16 pointers is null
        const void* unknown = nullptr;
        int unknownIndex = -1;
        int width = 16, height = 8, stride = 16;
        float ratio = 0.5f;
        TRetCode expected = 0;
        const char* message = "";
        // Whether the refusal comes after the descriptor lookups. Null pointers, invalid sizes and
        // strengths are refused before them; unknown or too small buffers can only be found
        // through them.
        bool looksUp = false;
    };
    std::vector<Call> calls;
    // The order must match the array p below, since nullIndex is used for both.
    const char* names[16] = {"clHandle",      "allocator",       "iRgb",       "lutCoordMapF",
                             "lutCoordMapB",  "lutCoordMapSkin", "lutMergedF", "lutMergedB",
                             "lutMergedSkin", "lutCoordF",       "lutCoordB",  "lutCoordSkin",
                             "weightM",       "weightSkin",      "iYuv",       "blendTable"};
    for (int i = 0; i < 16; ++i) {
        Call c;
        c.name = names[i];
        c.nullIndex = i;
        c.expected = RC_NullPointer;
        // The same line is expected for each of the 16 pointers: it begins with clHandle whichever
        // of them is null.
        c.message = "Error! nullptr! clHandle=";
        c.looksUp = false;
        calls.push_back(c);
    }
    auto add = [&](Call c) { calls.push_back(c); };
    {
        Call c;
        c.name = "unknown merged table";
        c.unknown = heap.data();
        // Index 8 is lutMergedSkin, yet the expected line begins with iRgbIbuf, as the line for a
        // missing descriptor starts with the first buffer.
        c.unknownIndex = 8;
        c.expected = RC_NullPointer;
        c.message = "Error! nullptr! iRgbIbuf=";
        c.looksUp = true;
        add(c);
    }
    const struct {
        const char* name;
        int w, h, st;
    } sizes[] = {{"zero width", 0, 8, 16},        {"negative height", 16, -2, 16},   {"one column", 1, 8, 16},
                 {"one row", 16, 1, 16},          {"stride below width", 16, 8, 15}, {"too tall for iYuv", 16, 10, 16},
                 {"too wide for iRgb", 18, 8, 18}};
    for (const auto& z : sizes) {
        Call c;
        c.name = z.name;
        c.width = z.w;
        c.height = z.h;
        c.stride = z.st;
        c.expected = RC_InvalidArgument;
        // A size that is valid in itself gets as far as the buffer check. For example, 16 x 10
        // needs 16 * 10 * 3 / 2 = 240 YUV bytes where the frame has 192, and 18 x 8 needs 432 RGB
        // bytes where the photo has 384.
        c.message = z.w >= 2 && z.h >= 2 && z.st >= z.w ? "buffer too small! " : "Error! invalid size! ";
        c.looksUp = z.w >= 2 && z.h >= 2 && z.st >= z.w;
        add(c);
    }
    for (float r : {nan, inf, -inf}) {
        Call c;
        c.name = "strength not finite";
        c.ratio = r;
        c.expected = RC_InvalidArgument;
        c.message = "Error! invalid strength! ";
        c.looksUp = false;
        add(c);
    }

    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // The arguments are held as plain pointers so that one index can replace any of them; the
        // call below casts each back to its type.
        const void* p[16] = {&handle,
                             &counting,
                             bufs.rgb.data(),
                             bufs.mapF.data(),
                             bufs.mapB.data(),
                             bufs.mapSkin.data(),
                             bufs.lutF.data(),
                             bufs.lutB.data(),
                             bufs.lutSkin.data(),
                             bufs.coordF.data(),
                             bufs.coordB.data(),
                             bufs.coordSkin.data(),
                             bufs.weightM.data(),
                             bufs.weightSkin.data(),
                             bufs.yuv.data(),
                             bufs.blend.data()};
        if (c.nullIndex >= 0) {
            p[c.nullIndex] = nullptr;
        }
        if (c.unknownIndex >= 0) {
            p[c.unknownIndex] = c.unknown;
        }
        // Both counters start at zero for each case, otherwise lookups of an earlier case would
        // count for this one.
        gLookups = 0;
        VimoraClLayerResetCounts();
        LogCapture log;
        const TRetCode ret = vimora::PostProcessGpu(
            static_cast<vimora::OpenCLHandle*>(const_cast<void*>(p[0])),
            static_cast<const zla_algo_mem_allocator_t*>(p[1]), static_cast<const uint8_t*>(p[2]),
            static_cast<const int32_t*>(p[3]), static_cast<const int32_t*>(p[4]), static_cast<const int32_t*>(p[5]),
            static_cast<const float*>(p[6]), static_cast<const float*>(p[7]), static_cast<const float*>(p[8]),
            static_cast<const float*>(p[9]), static_cast<const float*>(p[10]), static_cast<const float*>(p[11]),
            static_cast<const uint8_t*>(p[12]), static_cast<const uint8_t*>(p[13]), static_cast<const uint8_t*>(p[14]),
            NV12, c.ratio, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, static_cast<const float*>(p[15]), c.width, c.height, c.stride);
        EXPECT_EQ(ret, c.expected);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_EQ(gLookups > 0, c.looksUp) << gLookups << " lookups";
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 0u);
        // The buffers are shared by all the cases, so this also confirms that the next case starts
        // from the unchanged photo.
        EXPECT_EQ(bufs.yuv.Bytes(), frame.yuv) << "the photo was touched";
    }
}

// "PostProcessGpu0" then "PostProcessGpu"; a refused call ends neither.
TEST_F(PostProcess, TimedSections) {
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    const RgbImage img = RandomRgb(16, 8, 13);
    const Frame frame = ToFrame(img, 16, false);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    std::vector<uint8_t> m(128, 200), s(128, 50);
    PostBuffers bufs(frame, rgb, DayBundle(), m, s, DayBlendTable());
    {
        LogCapture log;
        ASSERT_EQ(bufs.Run(&handle, frame, kStrengths), 0);
        const auto timed = log.Find("[ALGOTIME]");
        ASSERT_EQ(timed.size(), 2u);
        // The spaces around the name matter: " PostProcessGpu cost: " does not occur in the line
        // of PostProcessGpu0, so the two checks also fix the order.
        EXPECT_NE(timed[0].text.find(" PostProcessGpu0 cost: "), std::string::npos);
        EXPECT_NE(timed[1].text.find(" PostProcessGpu cost: "), std::string::npos);
    }
    // A new capture after the inner block has closed the first one, so the timing lines of the
    // successful run are not seen here.
    LogCapture log;
    Strengths bad = kStrengths;
    bad.color = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(bufs.Run(&handle, frame, bad), RC_InvalidArgument);
    EXPECT_FALSE(log.Contains("[ALGOTIME]"));
}

// A failing launch or wait gives RC_Error with its line; no object is left
// behind (checked at teardown).
TEST_F(PostProcess, GpuFailuresAreReported) {
    const RgbImage img = RandomRgb(16, 8, 4);
    const Frame frame = ToFrame(img, 16, true);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    std::vector<uint8_t> m(128, 200), s(128, 50);
    PostBuffers bufs(frame, rgb, DayBundle(), m, s, DayBlendTable());
    const struct {
        const char* entry;
        const char* message;
    } cases[] = {{"clEnqueueNDRangeKernel", "open call failed!"}, {"clFinish", "open finish failed!"}};
    for (const auto& c : cases) {
        // Makes the next call of this one entry fail. The launch and the wait are tried in turn,
        // and each has its own message, so the log tells which step failed.
        VimoraClLayerFailNext(c.entry, 1, CL_OUT_OF_RESOURCES);
        LogCapture log;
        EXPECT_EQ(bufs.Run(&handle, frame, kStrengths), RC_Error);
        EXPECT_TRUE(log.Contains(c.message)) << c.entry;
        // Clears the injected failure so that it cannot reach the next case or a later test.
        VimoraClLayerFailNext(c.entry, 0, 0);
    }
}

}  // namespace

namespace {

// A handle that was never brought up has no context and no memory factory:
// each stage stops at its memory objects with its "ClMem get failed!" line
// and RC_Error, and launches nothing.
TEST(StagesWithoutContext, StopAtTheMemoryObjects) {
    vimora::OpenCLHandle idle;
    const RgbImage img = RandomRgb(8, 4, 15);
    const Frame frame = ToFrame(img, 8, false);
    const std::vector<uint8_t> rgb = FrameToRgb(frame);
    std::vector<uint8_t> m(32, 9), s(32, 3);
    const LutSet luts = DayBundle();
    PostBuffers post(frame, rgb, luts, m, s, DayBlendTable());
    // The sizes are in bytes: five 16-bit values per network pixel, 768 floats per histogram and
    // three floats per photo pixel in each output. With full-size buffers the missing context is
    // what stops the stages.
    CallerBuffer net(448 * 448 * 5 * 2), histF(768 * 4), histB(768 * 4), outF(8 * 4 * 12), outB(8 * 4 * 12);
    {
        LogCapture log;
        EXPECT_EQ(post.Run(&idle, frame, kStrengths), RC_Error);
        EXPECT_TRUE(log.Contains("ClMem get failed! iRgbClMem.get="));
    }
    {
        LogCapture log;
        FaceInfo face{};
        // This stage takes the height before the width (4, 8, then stride 8), while PostProcessGpu
        // takes the width first.
        EXPECT_EQ(vimora::PreProssGpu(&idle, camalloc::Allocator(), post.yuv.data(), post.rgb.data(),
                                      net.as<uint16_t>(), NV12, 4, 8, 8, 448, 0, histF.as<float>(), histB.as<float>(),
                                      post.weightM.data(), 8, 4, post.weightSkin.data(), 8, 4, face),
                  RC_Error);
        EXPECT_TRUE(log.Contains("ClMem get failed! iYuvClMem.get="));
    }
    {
        LogCapture log;
        EXPECT_EQ(vimora::AdaintTriLinearGpu(&idle, camalloc::Allocator(), post.rgb.data(), post.mapF.as<int32_t>(),
                                             post.mapB.as<int32_t>(), post.lutF.as<float>(), post.lutB.as<float>(),
                                             post.coordF.as<float>(), post.coordB.as<float>(), 0, 4, 8, 8, 0,
                                             outF.as<float>(), outB.as<float>()),
                  RC_Error);
        EXPECT_TRUE(log.Contains("ClMem get failed! iRgbClMem.get="));
    }
    // One check after all three stages is enough, since they were given the same YUV buffer or
    // none.
    EXPECT_EQ(post.yuv.Bytes(), frame.yuv);
}

}  // namespace

// CPU table application, region mixing, output blending and byte conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/adaptive_intervals.h"
#include "model/byte_to_float.h"
#include "model/lut_geometry.h"
#include "model/output_blend_cpu.h"
#include "model/trilinear_cpu.h"
#include "model_test_util.h"

using namespace vimora;

namespace {

// Feeds small hand-built arrays to the CPU stages and compares the results with values worked out
// without them. Pixels are interleaved triples, while tables hold one output channel after another
// with red running fastest, and kD is the stride of both the position rows and the table axes. The
// position helpers feed PositionTable, which yields a table whose correct output is known in
// advance, so the interpolation needs no reference implementation. YuvCase plays the same part for
// the blending tests by owning the image, its enhanced copy and the masks. Bad arguments must come
// back as -1.
constexpr int kD = kLutDim;

// Channel-major table whose output channel k at a vertex is the vertex's
// position along axis src[k]: with src = {0, 1, 2} it is the identity in
// colour space for any positions, since trilinear interpolation reproduces
// functions that are linear along each axis.
std::vector<float> PositionTable(const std::vector<float>& anc, const int src[3]) {
    std::vector<float> lut(3 * kD * kD * kD);
    for (int k = 0; k < 3; ++k) {
        for (int b = 0; b < kD; ++b) {
            for (int g = 0; g < kD; ++g) {
                for (int r = 0; r < kD; ++r) {
                    const int idx[3] = {r, g, b};
                    // The left index is the table layout, the right one picks a position row and
                    // the vertex number along that same axis. With src = {1, 2, 0}, channel 0 at r
                    // = 4, g = 7, b = 9 gets anc[kD + 7], the green position of the vertex.
                    lut[k * kD * kD * kD + r + kD * g + kD * kD * b] = anc[src[k] * kD + idx[src[k]]];
                }
            }
        }
    }
    return lut;
}

std::vector<float> UniformPositions() {
    std::vector<float> anc(3 * kD);
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < kD; ++j) {
            // Multiples of 1/32 are exact in a float, so these positions carry no rounding and the
            // last one is exactly 1.
            anc[c * kD + j] = j / 32.0f;
        }
    }
    return anc;
}

std::vector<float> AdaptivePositions() {
    const auto logits = model_test::RandomFloats(kNetLogits, -1.0f, 1.0f, 5);
    std::vector<float> anc(kLutCoordFloats);
    // Each row starts at 0 and climbs by a running float sum, so its last entry can miss 1 by a
    // rounding error. Tests should therefore take vertex positions from the array instead of
    // assuming them.
    IntervalsPostProc(logits.data(), anc.data());
    return anc;
}

TEST(TrilinearCpu, PositionTablesReproduceOrPermuteTheInput) {
    const int identity[3] = {0, 1, 2};
    // With this order output red must equal input green, green must equal blue and blue must equal
    // red. A mix-up of table channels and pixel channels then returns a value from the wrong
    // component.
    const int rotate[3] = {1, 2, 0};
    const auto anc = AdaptivePositions();
    // Pixels inside, on vertices (first, inner, last) and outside [0, 1],
    // where the outermost cells extrapolate.
    std::vector<float> pix = model_test::RandomFloats(3 * 60, 0.0f, 1.0f, 9);
    // These ten values overwrite floats 0 to 9, which are pixels 0 to 2 and the red of pixel 3.
    // The out-of-range pair lands in pixel 2: -0.1 as its red and 1.2 as its green.
    const float special[] = {0.0f,           anc[5], anc[33 + 17], anc[66 + 31], 1.0f,
                             anc[32] * 0.5f, -0.1f,  1.2f,         anc[33 + 1],  anc[66]};
    for (size_t i = 0; i < sizeof(special) / sizeof(special[0]); ++i) {
        pix[i] = special[i];
    }
    const int w = 20;
    const int h = 3;
    for (const int* perm : {identity, rotate}) {
        // The table must be built from the same positions that are passed to the call, otherwise
        // its values are no longer linear along the axes and the expected output does not hold.
        const auto lut = PositionTable(anc, perm);
        std::vector<float> out(pix.size(), -9.0f);
        ASSERT_EQ(AdaintTriLinearForwardCpu(pix.data(), lut.data(), anc.data(), w, h, kD, 3, out.data()), 0);
        for (int p = 0; p < w * h; ++p) {
            for (int k = 0; k < 3; ++k) {
                // The comparison needs a tolerance because the fractions and the weighted sums are
                // rounded. An output left at -9 would fail by a wide margin.
                EXPECT_NEAR(out[3 * p + k], pix[3 * p + perm[k]], 2e-6f) << "pixel " << p << " channel " << k;
            }
        }
    }
}

TEST(TrilinearCpu, IdentityTableWithUniformPositionsReturnsTheInput) {
    const int identity[3] = {0, 1, 2};
    const auto anc = UniformPositions();
    const auto lut = PositionTable(anc, identity);
    std::vector<float> pix(3 * 256);
    for (int i = 0; i < 256; ++i) {
        pix[3 * i] = i / 255.0f;
        pix[3 * i + 1] = (255 - i) / 255.0f;
        // 7 shares no factor with 256, so blue also visits every byte level once, but in a
        // scattered order: i = 40 gives 280 % 256 = 24. All three channels thus cover the full
        // range in different combinations.
        pix[3 * i + 2] = ((i * 7) % 256) / 255.0f;
    }
    std::vector<float> out(pix.size());
    ASSERT_EQ(AdaintTriLinearForwardCpu(pix.data(), lut.data(), anc.data(), 16, 16, kD, 3, out.data()), 0);
    for (size_t i = 0; i < pix.size(); ++i) {
        EXPECT_NEAR(out[i], pix[i], 1e-6f) << i;
    }
}

TEST(TrilinearCpu, InnerVertexUsesTheCellBelowWithFractionJustUnderOne) {
    // The table is 1 at red index 17 and 0 elsewhere (0.25 at index 0). Cell
    // 16 is made so narrow that the 1e-10 term shows: at the position of
    // vertex 17 the cell below gives a fraction just under 1, so a value just
    // under 1, where cell 17 would give exactly 1. The first position lies in
    // cell 0 with fraction 0.
    auto anc = UniformPositions();
    // Only the red row changes. Floats from 0.5 up to 1 are 2^-24 apart, so this is the narrowest
    // cell but one that still has a positive width.
    anc[17] = anc[16] + std::ldexp(1.0f, -23);  // two steps of a float at 0.5
    std::vector<float> lut(3 * kD * kD * kD, 0.0f);
    for (int b = 0; b < kD; ++b) {
        for (int g = 0; g < kD; ++g) {
            // Only the first channel plane is filled, and its values depend on red alone, so the
            // green and blue fractions of the pixels cannot influence the result.
            lut[17 + kD * g + kD * kD * b] = 1.0f;
            lut[0 + kD * g + kD * kD * b] = 0.25f;
        }
    }
    const float pix[6] = {anc[17], 0.3f, 0.6f, 0.0f, 0.3f, 0.6f};
    float out[6];
    // One output channel is requested, yet the second pixel is read at out[3], so the output keeps
    // a stride of three floats per pixel.
    ASSERT_EQ(AdaintTriLinearForwardCpu(pix, lut.data(), anc.data(), 2, 1, kD, 1, out), 0);
    // The cell is about 1.1921e-7 wide, and adding 1e-10 to the divisor gives 1.1921e-7 /
    // 1.1931e-7, about 0.9992. The two bounds enclose that value and exclude 1.
    EXPECT_LT(out[0], 0.9995f);
    EXPECT_GT(out[0], 0.998f);
    EXPECT_EQ(out[3], 0.25f);
}

TEST(TrilinearCpu, RefusesNullAndUnusableSizes) {
    const auto anc = UniformPositions();
    std::vector<float> lut(3 * kD * kD * kD);
    float pix[3] = {0.5f, 0.5f, 0.5f};
    float out[3];
    vimora_test::LogCapture log;
    EXPECT_EQ(AdaintTriLinearForwardCpu(pix, nullptr, anc.data(), 1, 1, kD, 3, out), -1);
    EXPECT_TRUE(log.Contains("nullptr! data_inp = "));
    // The columns are width, height, table size and channel count. A table size of 1 has no cell
    // to interpolate in, the channel counts 4 and 0 lie on either side of the usable 1 to 3, and
    // the last row has a negative width.
    const int bad[][4] = {{1, 1, 1, 3}, {1, 1, kD, 4}, {1, 1, kD, 0}, {-1, 1, kD, 3}};
    for (const auto& b : bad) {
        EXPECT_EQ(AdaintTriLinearForwardCpu(pix, lut.data(), anc.data(), b[0], b[1], b[2], b[3], out), -1)
            << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
}

// The expected values follow from weights s for skin, m - s for portrait and 1 - m for background,
// with the masks divided by 255. They sum to 1, but the portrait weight turns negative where skin
// exceeds portrait, which is why clamping to [0, 1] matters.
TEST(MergeFBSkin, MasksChooseTheRegions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint8_t m, s;
        float f, b, skin;
        float expect;
    } cases[] = {
        {0, 0, 0.9f, 0.2f, 0.7f, 0.2f},      // background only
        {255, 0, 0.9f, 0.2f, 0.7f, 0.9f},    // portrait
        {255, 255, 0.9f, 0.2f, 0.7f, 0.7f},  // skin
        {51, 0, 1.0f, 0.0f, 0.0f, 0.2f},     // 51 / 255 = 0.2
        {0, 255, 0.9f, 0.2f, 0.7f, 0.0f},    // skin above portrait: 0.7 - 0.9 + 0.2 = 0
        {0, 255, 0.9f, 0.9f, 0.1f, 0.1f},    // 0.1 - 0.9 + 0.9
        {0, 255, 0.9f, 0.0f, 0.5f, 0.0f},    // -0.4 clamped
        {255, 0, 1.5f, 0.0f, 0.0f, 1.0f},    // clamped at the top
        {255, 0, nan, 0.0f, 0.0f, nan},      // NaN passes
    };
    const int n = sizeof(cases) / sizeof(cases[0]);
    // The outputs start at -1, which the clamp can never produce, so a skipped element is noticed.
    std::vector<float> f(3 * n), b(3 * n), skin(3 * n), out(3 * n, -1.0f);
    std::vector<uint8_t> m(n), s(n);
    for (int i = 0; i < n; ++i) {
        m[i] = cases[i].m;
        s[i] = cases[i].s;
        for (int c = 0; c < 3; ++c) {
            f[3 * i + c] = cases[i].f;
            b[3 * i + c] = cases[i].b;
            skin[3 * i + c] = cases[i].skin;
        }
    }
    // All cases run in one call as an image n pixels wide and one high, so a case also fails if it
    // picks up a neighbour's mask or colour.
    ASSERT_EQ(MergeFBSkin(f.data(), b.data(), skin.data(), m.data(), s.data(), out.data(), n, 1), 0);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // NaN compares unequal to everything, itself included, so it needs its own check.
            if (std::isnan(cases[i].expect)) {
                EXPECT_TRUE(std::isnan(out[3 * i + c])) << "case " << i;
            } else {
                EXPECT_NEAR(out[3 * i + c], cases[i].expect, 1e-6f) << "case " << i << " channel " << c;
            }
        }
    }
    vimora_test::LogCapture log;
    EXPECT_EQ(MergeFBSkin(f.data(), b.data(), skin.data(), nullptr, s.data(), out.data(), n, 1), -1);
    EXPECT_TRUE(log.Contains("nullptr! inRgbF = "));
}

// One NV12 image of w x h with its enhanced copy and masks.
struct YuvCase {
    int w, h, stride;
    std::vector<uint8_t> in, enhanced, mask, skin;
    YuvCase(int width, int height, int strideBytes, uint8_t maskValue, uint8_t skinValue)
        : w(width), h(height), stride(strideBytes) {
        // The luma plane takes h rows of stride bytes, followed by h / 2 rows of interleaved
        // chroma with the same stride.
        const size_t bytes = static_cast<size_t>(stride) * h * 3 / 2;
        in.resize(bytes);
        enhanced.resize(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            in[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
            enhanced[i] = static_cast<uint8_t>((i * 91 + 200) % 256);
        }
        // The masks are packed w bytes to a row and do not follow the image stride.
        mask.assign(static_cast<size_t>(w) * h, maskValue);
        skin.assign(static_cast<size_t>(w) * h, skinValue);
    }
    std::vector<uint8_t> Run(const float ratios[6], const std::vector<float>& table) const {
        // The blend works in place, so it runs on a copy and one case can be run repeatedly from
        // the same input.
        std::vector<uint8_t> out = in;
        // EXPECT is used because a gtest ASSERT can't return from a function that yields a value.
        // The first pair of ratios is luma and chroma strength for portrait, the second pair the
        // same for background.
        EXPECT_EQ(YUVPostProcess(out.data(), enhanced.data(), w, h, stride, mask.data(), skin.data(), ratios[0],
                                 ratios[1], ratios[2], ratios[3], ratios[4], ratios[5], table.data()),
                  0);
        return out;
    }
};

TEST(YUVPostProcess, HandComputedBlock) {
    // One 2 x 2 block, stride 4: Y = 100 and E = 200 everywhere, C = 100 and
    // CE = 200. Portrait mask 255, no skin: luma strength ratioBright 0.5 and
    // table 1 give 150; chroma strength 0.25 gives 125. With table 0.5 the
    // luma is 125 and the chroma 112 (112.5 truncated).
    YuvCase y(2, 2, 4, 255, 0);
    std::fill(y.in.begin(), y.in.end(), 100);
    std::fill(y.enhanced.begin(), y.enhanced.end(), 200);
    const float ratios[6] = {0.5f, 0.25f, 0.9f, 0.9f, 0.9f, 0.9f};
    auto out = y.Run(ratios, std::vector<float>(256, 1.0f));
    // With stride 4 the luma pixels are bytes 0, 1 and 4, 5, the chroma pair starts at 4 * 2 = 8,
    // and the bytes between are padding.
    for (int i : {0, 1, 4, 5}) {
        EXPECT_EQ(out[i], 150) << i;
    }
    EXPECT_EQ(out[8], 125);
    EXPECT_EQ(out[9], 125);
    EXPECT_EQ(out[2], 100) << "padding bytes are left alone";
    EXPECT_EQ(out[10], 100);
    out = y.Run(ratios, std::vector<float>(256, 0.5f));
    EXPECT_EQ(out[0], 125);
    EXPECT_EQ(out[8], 112);
}

TEST(YUVPostProcess, ZeroTableLeavesTheImageAndZeroMasksUseOnlyBackgroundStrengths) {
    YuvCase y(6, 4, 8, 0, 0);
    const float strong[6] = {1, 1, 1, 1, 1, 1};
    // Whole buffers are compared, so with width 6 and stride 8 this also covers the two padding
    // bytes of each row.
    EXPECT_EQ(y.Run(strong, std::vector<float>(256, 0.0f)), y.in);

    std::vector<float> table(256);
    for (int i = 0; i < 256; ++i) {
        table[i] = (i % 17) / 16.0f;
    }
    const float a[6] = {0.1f, 0.2f, 0.6f, 0.4f, 0.3f, 0.9f};
    const float b[6] = {0.9f, 0.8f, 0.6f, 0.4f, 0.0f, 0.1f};  // same background strengths
    const float c[6] = {0.1f, 0.2f, 0.2f, 0.4f, 0.3f, 0.9f};  // other background brightness
    const auto ra = y.Run(a, table);
    // Without this check the next comparison would also pass if the blend did nothing at all.
    EXPECT_NE(ra, y.in);
    EXPECT_EQ(ra, y.Run(b, table));
    EXPECT_NE(ra, y.Run(c, table));
    // Full strength with table 1 gives the enhanced image.
    YuvCase full(6, 4, 6, 0, 0);
    const float one[6] = {0, 0, 1, 1, 0, 0};
    EXPECT_EQ(full.Run(one, std::vector<float>(256, 1.0f)), full.enhanced);
}

TEST(YUVPostProcess, RefusesNullAndUnusableSizes) {
    YuvCase y(4, 4, 4, 0, 0);
    std::vector<float> table(256, 1.0f);
    vimora_test::LogCapture log;
    EXPECT_EQ(YUVPostProcess(nullptr, y.enhanced.data(), 4, 4, 4, y.mask.data(), y.skin.data(), 1, 1, 1, 1, 1, 1,
                             table.data()),
              -1);
    EXPECT_TRUE(log.Contains("nullptr! inYuv = (nil), outYuv = "));
    // In order: odd width, odd height, a stride shorter than the width, and a negative width.
    // Chroma is shared by 2 x 2 blocks, so both dimensions must be even.
    const int bad[][3] = {{3, 4, 4}, {4, 3, 4}, {4, 4, 2}, {-2, 4, 4}};
    for (const auto& b : bad) {
        EXPECT_EQ(YUVPostProcess(y.in.data(), y.enhanced.data(), b[0], b[1], b[2], y.mask.data(), y.skin.data(), 1, 1,
                                 1, 1, 1, 1, table.data()),
                  -1)
            << b[0] << "x" << b[1] << " stride " << b[2];
    }
    EXPECT_EQ(YUVPostProcess(y.in.data(), y.enhanced.data(), 4, 4, 4, y.mask.data(), y.skin.data(), 1, 1, 1, 1, 1, 1,
                             nullptr),
              -1);
}

TEST(ByteToFloat, BothFormsGiveTheSameFloatsForEveryByte) {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    // Different fill values keep two unwritten entries from passing as equal.
    std::vector<float> a(256, -1.0f), b(256, -2.0f);
    ASSERT_EQ(UsChar2FloatMaxMin(a.data(), bytes.data(), 256), 0);
    UsChar2FloatNorm(b.data(), bytes.data(), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(a[i], b[i]) << i;
        // The match is exact, so the conversion has to give the rounded quotient; multiplying by a
        // rounded 1 / 255 can differ in the last bit.
        EXPECT_EQ(a[i], static_cast<float>(i) / 255.0f) << i;
    }
    EXPECT_EQ(a[255], 1.0f);
    vimora_test::LogCapture log;
    EXPECT_EQ(UsChar2FloatMaxMin(a.data(), nullptr, 256), -1);
    EXPECT_TRUE(log.Contains("nullptr! dst = "));
}

}  // namespace

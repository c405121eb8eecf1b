// Half-precision conversion: truncating, saturating, bit-exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/half_convert.h"

namespace {

using vimora::to_float;
using vimora::to_half;

uint32_t Bits(float x) {
    uint32_t b;
    memcpy(&b, &x, sizeof(b));
    return b;
}

TEST(Half, ConvertsTheBoundaryValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        unsigned short out;
    } cases[] = {
        {1.0f, 0x3C00},
        {1.0009765625f, 0x3C01},
        {1.00048828125f, 0x3C00},  // truncated, not rounded
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65505.0f, 0x7FFF},
        {-70000.0f, 0xFFFF},  // finite overflow saturates
        {inf, 0x7C00},
        {-inf, 0xFC00},
        {std::nanf(""), 0x7FFF},
        {-std::nanf(""), 0x7FFF},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -15), 0x0200},  // smallest normal, a subnormal
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},
        {-std::ldexp(1.0f, -26), 0x8000},
        {std::ldexp(1.5f, -20), 0x0018},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_half(c.in), c.out) << c.in;
    }
    EXPECT_EQ(to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Bits(to_float(0x8001)), Bits(-std::ldexp(1.0f, -24)));
    EXPECT_EQ(to_float(0x7C00), inf);
    EXPECT_EQ(to_float(0xFC00), -inf);
    EXPECT_EQ(Bits(to_float(0xFE01)), 0x7FC00000u);  // any NaN becomes the positive quiet NaN
    EXPECT_EQ(to_float(0x3555), 0.33325195f);
}

// Every half that is not a NaN comes back to itself, so both directions
// agree bit for bit on normals, subnormals, zeros and infinities.
TEST(Half, EveryNonNanHalfRoundTrips) {
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const bool nan = ((h >> 10) & 0x1F) == 0x1F && (h & 0x3FF) != 0;
        if (nan) {
            continue;
        }
        ASSERT_EQ(to_half(to_float(static_cast<unsigned short>(h))), h) << std::hex << h;
    }
    float src[3] = {1.0f, -0.5f, 65504.0f};
    unsigned short dst[4] = {0, 0, 0, 0xABCD};
    vimora::ConvertFloat2ClHalf(src, dst, 3);
    EXPECT_EQ(dst[0], 0x3C00);
    EXPECT_EQ(dst[1], 0xB800);
    EXPECT_EQ(dst[2], 0x7BFF);
    EXPECT_EQ(dst[3], 0xABCD);
}

}  // namespace

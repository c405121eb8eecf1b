// Quantisation of the histogram inputs and dequantisation of the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "model/net_quantize.h"

using namespace vimora;

namespace {

// The coding steps written out one by one: m = s e and d = x - m and
// k = 65535 s in single precision, t = 65535 d / k in double, rounded
// half away from zero and clamped.
uint16_t StepByStep(float x, int32_t e, float s) {
    float m = s * static_cast<float>(e);
    float d = x - m;
    float k = s * 65535.0f;
    double t = 65535.0 * static_cast<double>(d) / static_cast<double>(k);
    double r = t < 0 ? -std::floor(-t + 0.5) : std::floor(t + 0.5);
    if (std::isnan(r) || r < 0) return 0;
    if (r > 65535) return 65535;
    return static_cast<uint16_t>(r);
}

TEST(NetQuantize, HistogramCodesAtTheEdgesAndHalves) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        int32_t e;
        float s;
        uint16_t expect;
    } cases[] = {
        {2.5f, 0, 1.0f, 3},  // half rounds away from zero, not to even
        {3.5f, 0, 1.0f, 4},
        {2.4999f, 0, 1.0f, 2},
        {-7.5f, -10, 1.0f, 3},  // x / s - e = 2.5
        {-0.5f, 0, 1.0f, 0},    // -0.5 rounds to -1: below the range
        {-1.0f, 0, 1.0f / 65535, 0},
        {2.0f, 0, 1.0f / 65535, 65535},  // above the range
        {1.0f, 0, 1.0f / 65535, 65535},
        {0.5f, 0, 1.0f / 65535, 32768},  // 32767.5 away from zero
        {0.25f, -100, 1.0f / 1024, 356},
        {-5.0f, -100, 1.0f / 1024, 0},
        {inf, 0, 1.0f, 65535},
        {-inf, 0, 1.0f, 0},
        {nan, 0, 1.0f, 0},
        {0.3f, 0, 0.0f, 65535},  // no parameters (step 0): x / 0
        {0.0f, 0, 0.0f, 0},      // 0 / 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuantizeHistValue(c.x, c.e, c.s), c.expect) << "x " << c.x << " e " << c.e << " s " << c.s;
    }
}

TEST(NetQuantize, MatchesTheStepsAndTheRoundedQuotientOnRandomValues) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> xs(-2.0f, 70000.0f / 1024);
    std::uniform_int_distribution<int32_t> es(-40000, 20000);
    std::uniform_real_distribution<float> ss(1.0f / 65535, 1.0f / 256);
    for (int i = 0; i < 20000; ++i) {
        const float x = xs(gen);
        const int32_t e = es(gen);
        const float s = ss(gen);
        const uint16_t got = QuantizeHistValue(x, e, s);
        ASSERT_EQ(got, StepByStep(x, e, s)) << x << " " << e << " " << s;
        // In effect round(x / s - e), clamped; single-precision steps may move
        // a value lying within float rounding of a half by one code.
        const double ideal = std::min(65535.0, std::max(0.0, std::round(double(x) / s - e)));
        ASSERT_LE(std::abs(double(got) - ideal), 1.0) << x << " " << e << " " << s;
    }
}

TEST(NetQuantize, OutputCodesBackToValues) {
    struct Case {
        uint16_t q;
        int32_t e;
        float s;
        float expect;
    } cases[] = {
        {0, 0, 1.0f, 0.0f},
        {65535, 0, 1.0f, 65535.0f},
        {21845, -21845, 3.0f / 65535, 0.0f},
        {43690, -21845, 3.0f / 65535, static_cast<float>(21845.0 * (3.0f / 65535))},
        {0, -32768, 1.0f / 512, -64.0f},
        {65535, -32768, 1.0f / 512, 32767.0f / 512},
        {1001, -1000, 2.0f, 2.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DequantizeOutputCode(c.q, c.e, c.s), c.expect) << c.q << " " << c.e << " " << c.s;
    }
}

}  // namespace

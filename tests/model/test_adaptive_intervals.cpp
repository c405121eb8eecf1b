// Interval positions from logits, the interval search and the index maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "model/adaptive_intervals.h"
#include "model/lut_geometry.h"
#include "model_test_util.h"

using namespace vimora;

namespace {

TEST(AdaptiveIntervals, EqualLogitsGiveUniformPositionsInEveryRow) {
    for (float logit : {0.0f, -3.5f, 7.0f}) {
        std::vector<float> logits(kNetLogits, logit);
        std::vector<float> out(kLutCoordFloats, -1.0f);
        ASSERT_EQ(IntervalsPostProc(logits.data(), out.data()), 0);
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j <= 32; ++j) {
                EXPECT_FLOAT_EQ(out[33 * c + j], j / 32.0f) << "logit " << logit << " row " << c << " j " << j;
            }
        }
    }
}

// One row in the documented single-precision order: e_j = expf(logit_j) with
// a running float sum s, then position_j = position_{j-1} + e_j / s.
std::vector<float> DocumentedRow(const float* logits) {
    float e[32];
    float s = 0.0f;
    for (int j = 0; j < 32; ++j) {
        e[j] = expf(logits[j]);
        s += e[j];
    }
    std::vector<float> row(33, 0.0f);
    float position = 0.0f;
    for (int j = 0; j < 32; ++j) {
        position += e[j] / s;
        row[j + 1] = position;
    }
    return row;
}

// The same with the maximum subtracted first, as a "stable" rewrite would do.
std::vector<float> MaxSubtractedRow(const float* logits) {
    float m = logits[0];
    for (int j = 1; j < 32; ++j) {
        m = std::max(m, logits[j]);
    }
    std::vector<float> shifted(32);
    for (int j = 0; j < 32; ++j) {
        shifted[j] = logits[j] - m;
    }
    return DocumentedRow(shifted.data());
}

uint32_t Bits(float v) {
    uint32_t b;
    memcpy(&b, &v, sizeof(b));
    return b;
}

// Every position bit for bit as the documented order gives it; the logits are
// chosen so that the max-subtracted form differs, which this test would catch.
TEST(AdaptiveIntervals, PositionsFollowTheDocumentedOrderBitForBit) {
    const auto logits = model_test::RandomFloats(kNetLogits, -2.0f, 2.0f, 11);
    std::vector<float> out(kLutCoordFloats, -1.0f);
    ASSERT_EQ(IntervalsPostProc(logits.data(), out.data()), 0);
    int differsFromStable = 0;
    for (int c = 0; c < 3; ++c) {
        const std::vector<float> want = DocumentedRow(&logits[32 * c]);
        const std::vector<float> stable = MaxSubtractedRow(&logits[32 * c]);
        for (int j = 0; j <= 32; ++j) {
            ASSERT_EQ(Bits(out[33 * c + j]), Bits(want[j])) << "row " << c << " j " << j;
            differsFromStable += Bits(want[j]) != Bits(stable[j]) ? 1 : 0;
        }
        EXPECT_EQ(out[33 * c], 0.0f);
        EXPECT_NEAR(out[33 * c + 32], 1.0f, 2e-6);
    }
    EXPECT_GT(differsFromStable, 0) << "the fixture no longer tells the two orders apart";
}

// Logits beyond expf's range: no maximum is subtracted, so an infinite term
// makes s infinite, inf / inf is NaN from that term on, and every finite
// term before it adds 0. A sum that overflows from finite terms leaves every
// position 0.
TEST(AdaptiveIntervals, OverflowingLogitsSpreadAsTheArithmeticGives) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<std::pair<int, float>> set;  // (index, logit); the rest are 0
        int firstNan;                            // 33: none
        float lastPosition;
    } cases[] = {
        {"one term overflows", {{5, 100.0f}}, 6, nan},
        {"the first term overflows", {{0, 89.0f}}, 1, nan},
        {"two terms overflow", {{3, 95.0f}, {20, 120.0f}}, 4, nan},
        {"the sum overflows, no term does", {}, 33, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> logits(32, c.set.empty() ? 88.5f : 0.0f);
        for (const auto& [index, value] : c.set) {
            logits[index] = value;
        }
        std::vector<float> out(33, -1.0f);
        ASSERT_EQ(SoftmaxAndCumsum(logits.data(), 0, out.data(), 1), 0);
        const std::vector<float> want = DocumentedRow(logits.data());
        for (int j = 0; j <= 32; ++j) {
            ASSERT_EQ(Bits(out[j]), Bits(want[j])) << "j " << j;
            if (j >= c.firstNan) {
                EXPECT_TRUE(std::isnan(out[j])) << "j " << j;
            } else {
                EXPECT_EQ(out[j], 0.0f) << "j " << j;
            }
        }
        if (!std::isnan(c.lastPosition)) {
            EXPECT_EQ(out[32], c.lastPosition);
        }
    }
}

TEST(AdaptiveIntervals, SoftmaxAndCumsumWritesOnlyItsWindow) {
    std::vector<float> logits(40, 0.0f);
    std::vector<float> out(40, -1.0f);
    ASSERT_EQ(SoftmaxAndCumsum(logits.data(), 4, out.data(), 5), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i], -1.0f) << i;
    }
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_FLOAT_EQ(out[5 + 31], 1.0f);
    for (int i = 37; i < 40; ++i) {
        EXPECT_EQ(out[i], -1.0f) << i;
    }
}

TEST(AdaptiveIntervals, LowerBoundCases) {
    // Row of 33 uniform positions after 5 unrelated leading values.
    std::vector<float> values(5, 9.0f);
    for (int j = 0; j <= 32; ++j) {
        values.push_back(j / 32.0f);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        int expect;
    } cases[] = {
        {0.0f, 0},          {1.0f, 31},        {-0.5f, 0}, {1.5f, 31}, {0.5f, 15},  // on vertex 16: cell below
        {0.5f + 1e-6f, 16}, {1.0f / 32.0f, 0}, {0.03f, 0}, {0.04f, 1}, {nan, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LowerBound(values.data(), 5, 38, c.x), c.expect) << "x = " << c.x;
    }
    // A NaN position (from a NaN logit) compares as below x, so the search
    // moves up past it: with NaN at the first midpoint (vertex 16), x = 0.25
    // lands in cell 16, not in cell 7 where it would without the NaN.
    values[5 + 16] = nan;
    EXPECT_EQ(LowerBound(values.data(), 5, 38, 0.25f), 16);
    EXPECT_EQ(LowerBoundIndex(values.data(), 5, 38, 0.25f), 16);
}

TEST(AdaptiveIntervals, IndexMapsHoldTheIntervalOfEveryLevel) {
    // Distinct non-uniform positions per region and channel.
    std::vector<std::vector<float>> coords;
    for (uint32_t r = 0; r < 3; ++r) {
        const auto logits = model_test::RandomFloats(kNetLogits, -1.5f, 1.5f, 100 + r);
        std::vector<float> coord(kLutCoordFloats);
        ASSERT_EQ(IntervalsPostProc(logits.data(), coord.data()), 0);
        coords.push_back(coord);
    }
    std::vector<std::vector<int32_t>> maps(3, std::vector<int32_t>(kLutCoordMapInts, -7));
    ASSERT_EQ(BuildLutCoordMaps(coords[0].data(), coords[1].data(), coords[2].data(), maps[0].data(), maps[1].data(),
                                maps[2].data()),
              0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const float* row = coords[r].data() + 33 * c;
            for (int level = 0; level < 256; ++level) {
                const float x = level / 255.0f;
                const int idx = maps[r][256 * c + level];
                ASSERT_GE(idx, 0);
                ASSERT_LE(idx, 31);
                // x lies in (row[idx], row[idx + 1]], except that the first
                // cell also takes x at or below row[0] and the last anything above.
                if (idx > 0) {
                    EXPECT_GT(x, row[idx]) << r << " " << c << " " << level;
                }
                if (idx < 31) {
                    EXPECT_LE(x, row[idx + 1]) << r << " " << c << " " << level;
                }
            }
        }
    }
}

TEST(AdaptiveIntervals, NullArgumentsAreRefusedWithTheirMessage) {
    std::vector<float> buf(kLutCoordFloats);
    std::vector<int32_t> map(kLutCoordMapInts);
    vimora_test::LogCapture log;
    EXPECT_EQ(SoftmaxAndCumsum(nullptr, 0, buf.data(), 1), -1);
    EXPECT_EQ(IntervalsPostProc(buf.data(), nullptr), -1);
    EXPECT_EQ(BuildLutCoordMaps(buf.data(), buf.data(), nullptr, map.data(), map.data(), map.data()), -1);
    int nullLines = 0;
    for (const auto& l : log.Lines()) {
        const auto msg = vimora_test::MessageOf(l.text);
        if (msg.rfind("nullptr! inp = ", 0) == 0) {
            ++nullLines;
            EXPECT_EQ(l.priority, 6);
        }
    }
    EXPECT_EQ(nullLines, 2);
    EXPECT_TRUE(log.Contains("nullptr! lutCoordF = "));
}

}  // namespace

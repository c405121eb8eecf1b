// Mixing of the basis tables: plain and cell-corner layouts, blending table.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model/blending_table.h"
#include "model/lut_geometry.h"
#include "model/lut_merge.h"
#include "model_test_util.h"
#include "support/test_support.h"

using namespace vimora;

namespace {

// Mixes five basis tables into one table per region and checks the result float by float against
// simpler forms of the same sum. The foreground basis is mixed twice, with separate weights for F
// and Skin, and the background basis once for B. PlainMix pins down the plain merge, which in turn
// serves as the reference for the cell-corner layout. Output slots start at a sentinel far outside
// the value range, so both missing and unwanted writes show. The parameterised tests run on both
// vector forms through a switch that has to be set back afterwards. The blending table tests at
// the end are independent of the merge.
constexpr float kSentinel = -12345.0f;

struct MergeFixture {
    std::vector<float> lutsF = model_test::RandomFloats(kBasisFileFloats, 0.0f, 1.0f, 1);
    std::vector<float> lutsB = model_test::RandomFloats(kBasisFileFloats, 0.0f, 1.0f, 2);
    std::vector<float> mergedF = std::vector<float>(kMergedLutFloats, kSentinel);
    std::vector<float> mergedSkin = std::vector<float>(kMergedLutFloats, kSentinel);
    std::vector<float> mergedB = std::vector<float>(kMergedLutFloats, kSentinel);

    int Merge(const float* wF, const float* wSkin, const float* wB) {
        // The foreground basis comes with two weight sets and two outputs, then the background
        // basis with one of each. Swapping the weights or outputs of F and Skin would still
        // compile, as the types are the same.
        return MegerLuts(lutsF.data(), wF, wSkin, mergedF.data(), mergedSkin.data(), lutsB.data(), wB, mergedB.data());
    }
};

float PlainMix(const std::vector<float>& luts, const float* w, int i) {
    // The brackets fix the order of the additions from table 0 to table 4. Float addition is not
    // associative, so another grouping could change the last bit and break the exact comparison.
    return (((luts[i] * w[0] + luts[kLutFloats + i] * w[1]) + luts[2 * kLutFloats + i] * w[2]) +
            luts[3 * kLutFloats + i] * w[3]) +
           luts[4 * kLutFloats + i] * w[4];
}

TEST(LutMerge, WeightsOfTableZeroReproduceBasisTableZero) {
    MergeFixture f;
    const float one[5] = {1, 0, 0, 0, 0};
    ASSERT_EQ(f.Merge(one, one, one), 0);
    for (int v = 0; v < kLutVertices; ++v) {
        for (int c = 0; c < 3; ++c) {
            // A vertex owns 24 floats, eight corner slots for each of three channels, and slot 0
            // is the vertex itself. For v = 2 and c = 1, merged[56] must equal basis float 7.
            ASSERT_EQ(f.mergedF[24 * v + 8 * c], f.lutsF[3 * v + c]) << v;
            ASSERT_EQ(f.mergedSkin[24 * v + 8 * c], f.lutsF[3 * v + c]) << v;
            ASSERT_EQ(f.mergedB[24 * v + 8 * c], f.lutsB[3 * v + c]) << v;
        }
    }
}

// The merge has a portable four-lane form (the phone's) and, on x86-64 hosts
// with AVX2, an eight-lane one; both must give the plain table bit for bit.
class LutMergeForms : public ::testing::TestWithParam<bool> {
protected:
    // The choice outlives the test object, so TearDown turns the wide form back on for later
    // tests. gtest runs TearDown even after a failed ASSERT.
    void SetUp() override { SetLutMergeWideVectors(GetParam()); }
    void TearDown() override { SetLutMergeWideVectors(true); }
};

TEST_P(LutMergeForms, CornerSlotsHoldTheCellCornersOfThePlainTable) {
    MergeFixture f;
    // The weights include negative values and do not sum to 1 (0.95 here, 1.45 for wB), so a merge
    // that normalised or clamped them would fail.
    const float wF[5] = {0.7f, 0.1f, -0.2f, 0.3f, 0.05f};
    const float wSkin[5] = {0.2f, 0.9f, 0.0f, 0.0f, -0.1f};
    const float wB[5] = {1.1f, 0.0f, 0.25f, -0.4f, 0.5f};
    ASSERT_EQ(f.Merge(wF, wSkin, wB), 0);

    std::vector<float> plainF(kLutFloats), plainSkin(kLutFloats), plainB(kLutFloats);
    ASSERT_EQ(
        MegerLutsOri(f.lutsF.data(), wF, wSkin, plainF.data(), plainSkin.data(), f.lutsB.data(), wB, plainB.data()), 0);

    const struct {
        const char* name;
        const std::vector<float>& merged;
        const std::vector<float>& plain;
        const std::vector<float>& basis;
        const float* w;
    } tables[] = {{"F", f.mergedF, plainF, f.lutsF, wF},
                  {"Skin", f.mergedSkin, plainSkin, f.lutsF, wSkin},
                  {"B", f.mergedB, plainB, f.lutsB, wB}};
    for (const auto& t : tables) {
        for (int i = 0; i < kLutFloats; ++i) {
            // The plain table is verified first, because the corner checks below use it as their
            // reference.
            ASSERT_EQ(t.plain[i], PlainMix(t.basis, t.w, i)) << t.name << " " << i;
        }
        for (int z = 0; z < 33; ++z) {
            for (int y = 0; y < 33; ++y) {
                for (int x = 0; x < 33; ++x) {
                    const int v = x + 33 * y + 1089 * z;
                    // A cell extends one step up each axis, so only vertices with all coordinates
                    // below 32 have eight corners inside the table.
                    const bool lowCorner = x < 32 && y < 32 && z < 32;
                    for (int c = 0; c < 3; ++c) {
                        for (int k = 0; k < 8; ++k) {
                            const float got = t.merged[24 * v + 8 * c + k];
                            // Slot 0 is filled at every vertex, while slots 1 to 7 on the upper
                            // faces must keep the sentinel.
                            if (k > 0 && !lowCorner) {
                                ASSERT_EQ(got, kSentinel) << t.name << " untouched slot, v " << v;
                                continue;
                            }
                            // The bits of k select the corner: bit 0 steps along x, bit 1 along y
                            // and bit 2 along z. For k = 5 that is v + 1 + 1089.
                            const int corner = v + (k & 1) + 33 * ((k >> 1) & 1) + 1089 * ((k >> 2) & 1);
                            ASSERT_EQ(got, t.plain[3 * corner + c]) << t.name << " v " << v << " c " << c << " k " << k;
                        }
                    }
                }
            }
        }
    }
}

// One non-finite value anywhere (either basis file, any of its five tables,
// the first or last vertex, a vertex past the last full vector of a plane,
// the last plane), a non-finite weight, or finite values whose mix
// overflows, or a merged value beyond kMaxTableMagnitude, fail the merge with
// the table named; weight 0 does not hide a NaN or an infinity.
TEST_P(LutMergeForms, NonFiniteMergedValuesAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Table 4 has weight 0, yet an infinity there still shows, since infinity times 0 is NaN.
    const float w[5] = {0.5f, 0.2f, 0.1f, 0.1f, 0.0f};
    constexpr int kLastVertex = kLutVertices - 1;
    const struct {
        const char* what;
        bool background;
        int table, vertex, channel;
        float value;
        const char* named;
    } cases[] = {
        {"NaN at the first vertex", false, 0, 0, 0, nan, "F"},
        {"NaN in the background", true, 2, 500, 1, nan, "B"},
        {"infinity under weight 0", false, 4, 1088, 2, inf, "F"},
        {"minus infinity, last vertex", true, 1, kLastVertex, 2, -inf, "B"},
        {"NaN past the vectors of a plane", false, 3, 1089 * 7 + 1088, 1, nan, "F"},
        {"overflow of finite values", false, 0, 20000, 0, 3.0e38f, "F"},
        // 0.5 x 100 = 50 lies beyond the bound of 32; on either path.
        {"a finite value beyond the bound", false, 0, 1089 * 5 + 17, 2, 100.0f, "F"},
        {"beyond the bound past the vectors", true, 0, 1089 * 9 + 1088, 0, -100.0f, "B"},
    };
    for (const auto& k : cases) {
        // A new fixture for each case keeps the planted value of one case out of the next.
        MergeFixture f;
        std::vector<float>& luts = k.background ? f.lutsB : f.lutsF;
        luts[kLutFloats * k.table + 3 * k.vertex + k.channel] = k.value;
        // A single 3.0e38 at weight 0.5 would stay finite. Placed in all five tables with weight
        // 1, the first addition already gives 6.0e38, beyond the float maximum of about 3.4e38.
        if (k.value == 3.0e38f) {
            for (int t = 0; t < 5; ++t) {
                luts[kLutFloats * t + 3 * k.vertex + k.channel] = 3.0e38f;
            }
        }
        vimora_test::LogCapture log;
        const float big[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        const float* wF = k.value == 3.0e38f ? big : w;
        EXPECT_EQ(f.Merge(wF, w, w), -1) << k.what;
        // The same message covers finite values beyond the bound. A bad foreground value can spoil
        // Skin as well, but F is the name required here.
        EXPECT_TRUE(log.Contains(std::string("merged table ") + k.named + " holds a non-finite value")) << k.what;
    }
    MergeFixture f;
    // Only the Skin weights hold the NaN, so F and B merge normally and the message must name
    // Skin.
    const float nanWeight[5] = {0.5f, nan, 0.1f, 0.1f, 0.0f};
    vimora_test::LogCapture log;
    EXPECT_EQ(f.Merge(w, nanWeight, w), -1);
    EXPECT_TRUE(log.Contains("merged table Skin holds a non-finite value"));
}

INSTANTIATE_TEST_SUITE_P(LutMerge, LutMergeForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Wide" : "Portable"; });

TEST(LutMerge, NullArgumentsAreRefused) {
    MergeFixture f;
    const float w[5] = {1, 0, 0, 0, 0};
    std::vector<float> plain(kLutFloats);
    vimora_test::LogCapture log;
    EXPECT_EQ(MegerLuts(f.lutsF.data(), w, w, f.mergedF.data(), f.mergedSkin.data(), nullptr, w, f.mergedB.data()), -1);
    EXPECT_EQ(MegerLutsOri(f.lutsF.data(), w, nullptr, plain.data(), plain.data(), f.lutsB.data(), w, plain.data()),
              -1);
    // Both functions log the same prefix, so the function name in each line tells which one
    // refused.
    const auto lines = log.Find("nullptr! lutsF = ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "MegerLuts");
    EXPECT_EQ(vimora_test::FunctionOf(lines[1].text), "MegerLutsOri");
    EXPECT_NE(lines[0].text.find("lutsB = (nil)"), std::string::npos) << lines[0].text;
    // The refusal has to come before the first write to the output.
    EXPECT_EQ(f.mergedF[0], kSentinel);
}

TEST(BlendingTable, DayAndNightTablesAtTheirLevels) {
    struct Case {
        int rise;
        int level;
        float expect;
    } cases[] = {
        {70, 0, 0.0f},   {70, 1, 1.0f / 70}, {70, 35, 0.5f},       {70, 70, 1.0f},  {70, 71, 1.0f}, {70, 224, 1.0f},
        {70, 225, 1.0f}, {70, 240, 0.5f},    {70, 254, 1.0f / 30}, {70, 255, 0.0f}, {50, 0, 0.0f},  {50, 25, 0.5f},
        {50, 50, 1.0f},  {50, 51, 1.0f},     {50, 225, 1.0f},      {50, 255, 0.0f},
    };
    // The table climbs as level / rise, stays at 1, and falls as (255 - level) / 30 from level 225
    // on. Level 240 therefore gives 15 / 30 = 0.5.
    for (int rise : {70, 50}) {
        std::vector<float> table(256, -1.0f);
        ASSERT_EQ(CalcBlendingTable(table.data(), 256, rise, 30), 0);
        for (const auto& c : cases) {
            if (c.rise == rise) {
                EXPECT_FLOAT_EQ(table[c.level], c.expect) << "rise " << rise << " level " << c.level;
            }
        }
        for (int i = 0; i < 256; ++i) {
            EXPECT_GE(table[i], 0.0f) << i;
            EXPECT_LE(table[i], 1.0f) << i;
        }
    }
}

TEST(BlendingTable, RefusalsAndLengthsThatWouldLeaveTheTable) {
    vimora_test::LogCapture log;
    std::vector<float> table(258, -1.0f);  // guard entries at 0 and 257
    EXPECT_EQ(CalcBlendingTable(nullptr, 256, 70, 30), RC_NullPointer);
    // An oversized table returns the same code as a null pointer, so only the log message tells
    // the two apart.
    EXPECT_EQ(CalcBlendingTable(table.data() + 1, 257, 70, 30), RC_NullPointer);
    model_test::ExpectErrorLogged(log, "nullptr! table = (nil)\n");
    model_test::ExpectErrorLogged(log, "TABLE_SIZE large than 256!\n");
    EXPECT_EQ(table[1], -1.0f) << "a refused size writes nothing";

    // Lengths beyond the table must keep every write inside its 256 entries.
    const int lengths[][2] = {{400, 30}, {70, -50}, {70, 400}, {-5, 30}, {0x7FFFFFFF, -0x7FFFFFFF - 1}};
    for (const auto& l : lengths) {
        std::fill(table.begin(), table.end(), -1.0f);
        // Passing table.data() + 1 puts a guard entry on either side of the 256 usable ones.
        EXPECT_EQ(CalcBlendingTable(table.data() + 1, 256, l[0], l[1]), 0);
        EXPECT_EQ(table[0], -1.0f) << l[0] << "," << l[1];
        EXPECT_EQ(table[257], -1.0f) << l[0] << "," << l[1];
    }
    // A smaller size limits only the fall.
    std::fill(table.begin(), table.end(), -1.0f);
    EXPECT_EQ(CalcBlendingTable(table.data() + 1, 240, 70, 30), 0);
    EXPECT_EQ(table[1 + 224], 1.0f);
    // The fall is still measured from level 255, not from the reduced size: (255 - 239) / 30 = 16
    // / 30. Entry 240 is the first one left unwritten.
    EXPECT_EQ(table[1 + 239], 16.0f / 30.0f);
    EXPECT_EQ(table[1 + 240], -1.0f);
}

}  // namespace

// The trained bundle against the values its training computed: the network
// through the NN adapter, and the table steps through the library's own CPU
// forms, so the trained tables mean in the library what they meant in
// training. The fixture (data/trained/<scene>/parity.txt) is written by
// tools/train/parity.py, which documents the pattern inputs rebuilt here.
// The training copies of these steps are tools/train/vimora_ops.py;
// test_training_copies.py checks them against the same fixtures, so a change
// to either copy of a formula fails one of the two tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camalloc.h"
#include "config/cfg_params.h"
#include "config/tuning_reader.h"
#include "model/adaptive_intervals.h"
#include "model/blending_table.h"
#include "model/lut_merge.h"
#include "model/net_handle.h"
#include "model/output_blend_cpu.h"
#include "model/trilinear_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/test_support.h"

using namespace vimora;

namespace {

constexpr int kDim = 33;
constexpr int kVertices = kDim * kDim * kDim;
// One table holds 33 x 33 x 33 = 35937 vertices of three floats, 107811 floats in all.
constexpr int kTableFloats = kVertices * 3;
// The library's integer colour conversions against training's continuous
// ones: largest and mean difference of a blended colour, in levels.
// Measured: 4 and 1.00; a swap of two region strengths gives 16 and 3.4.
constexpr double kBlendMaxLevels = 6;
constexpr double kBlendMeanLevels = 1.5;

using Fixture = std::map<std::string, std::vector<double>>;

// The day files sit at the root of the data bundle; any other scene name selects the night
// directory.
std::string SceneDir(const std::string& scene) { return scene == "day" ? "" : "/night"; }

// Each line is a key followed by numbers; empty lines and lines starting with # are skipped.
// Reading a line's numbers stops at the first token that is not one, and a repeated key replaces
// the earlier values. False means only that the file could not be opened, so callers check the
// sizes of the entries they use.
bool ReadFixture(const std::string& path, Fixture* out) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream s(line);
        std::string key;
        s >> key;
        std::vector<double> v;
        double x;
        while (s >> x) {
            v.push_back(x);
        }
        (*out)[key] = v;
    }
    return true;
}

// Reads raw floats in the machine's own byte order. A file that cannot be opened gives an empty
// vector, and the division drops trailing bytes that do not fill a float, so the caller has to
// check the size.
std::vector<float> ReadFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    if (!in) {
        return v;
    }
    in.seekg(0, std::ios::end);
    v.resize(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

std::vector<float> AsFloats(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// Skips visibly unless the build ships the trained bundle of this scene.
#define SKIP_UNLESS_TRAINED(scene, fixture)                                                                  \
    do {                                                                                                     \
        if (!ReadFixture(vimora_test::SourceDir() + "/data/trained/" + (scene) + "/parity.txt", &(fixture))) \
            GTEST_SKIP() << "no trained " << (scene) << " bundle in data/trained";                           \
    } while (0)

// The ellipse equation multiplied out, so it needs no division and the border counts as inside.
// The products need 64 bits: pixel (0, 0) against centre (224, 260) with half axes 150 and 200
// gives 2007040000 + 1521000000, more than a 32-bit int holds.
bool InEllipse(int x, int y, int cx, int cy, int ax, int ay) {
    const int64_t dx = x - cx, dy = y - cy;
    return dx * dx * ay * ay + dy * dy * ax * ax <= static_cast<int64_t>(ax) * ax * ay * ay;
}

// The pattern network input and its histograms, as the pre-processing
// would hand them to the network.
void PatternNetInput(std::vector<uint16_t>* image, std::vector<float>* face, std::vector<float>* back) {
    image->assign(448 * 448 * 5, 0);
    std::vector<int> faceCount(768, 0), backCount(768, 0);
    int sumF = 0, sumB = 0;
    for (int y = 0; y < 448; ++y) {
        for (int x = 0; x < 448; ++x) {
            uint16_t* p = image->data() + (static_cast<size_t>(y) * 448 + x) * 5;
            // Each ramp runs from 0 to 255 with the fraction cut off. 1341 is 3 x 447, the largest
            // value of x + 2 * y, so the third ramp also ends exactly at 255.
            const int level[3] = {255 * x / 447, 255 * y / 447, 255 * (x + 2 * y) / 1341};
            for (int c = 0; c < 3; ++c) {
                // 257 x 255 = 65535, so the 8-bit levels spread over the full 16-bit range.
                p[c] = static_cast<uint16_t>(257 * level[c]);
            }
            // The two ellipses overlap without one containing the other. Pixel (224, 50) is on the
            // border of the small one but 210 rows above the centre of the large one, whose half
            // axis is 200, so it counts in both histograms below.
            p[3] = InEllipse(x, y, 224, 260, 150, 200) ? 65535 : 0;
            p[4] = InEllipse(x, y, 224, 120, 55, 70) ? 65535 : 0;
            for (int c = 0; c < 3; ++c) {
                if (p[4] != 0) faceCount[c * 256 + level[c]] += 1;
                if (p[3] == 0) backCount[c * 256 + level[c]] += 1;
            }
            sumF += p[4] != 0;
            sumB += p[3] == 0;
        }
    }
    // Each histogram is three runs of 256 bins, one per channel. Every counted pixel adds one to
    // each run, so dividing by the pixel count makes each run sum to 1; the floor of 1 avoids a
    // division by zero for an empty region.
    face->resize(768);
    back->resize(768);
    for (int i = 0; i < 768; ++i) {
        (*face)[i] = static_cast<float>(faceCount[i]) / static_cast<float>(std::max(sumF, 1));
        (*back)[i] = static_cast<float>(backCount[i]) / static_cast<float>(std::max(sumB, 1));
    }
}

// The parameter is the scene name, which selects both the fixture directory and the bundle
// directory.
class TrainedBundle : public ::testing::TestWithParam<std::string> {};

TEST_P(TrainedBundle, AdapterGivesTheTrainingOutputsWithinOneQuantisationStep) {
    const std::string scene = GetParam();
    Fixture fx;
    SKIP_UNLESS_TRAINED(scene, fx);
    const std::string model = vimora_test::DataDir() + SceneDir(scene) + "/Vimora.bin";
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model.c_str()), 0) << model;
    std::vector<uint16_t> image;
    std::vector<float> face, back;
    PatternNetInput(&image, &face, &back);
    // Five weights per region, one for each table of a set, and 96 logits: 3 axes with the 32
    // intervals between 33 vertices.
    std::vector<float> tf(5), tb(5), ts(5), vf(96), vb(96), vs(96);
    int32_t e0 = 0;
    float s0 = 0.0f;
    ASSERT_EQ(ProcessNetHandle(h, camalloc::Allocator(), tf.data(), tb.data(), ts.data(), vf.data(), vb.data(),
                               vs.data(), image.data(), face.data(), back.data(), &e0, &s0),
              0);
    EXPECT_EQ(DestroyNetHandle(&h), 0);
    // The container's steps: weights over [-1, 2], logits over [-8, 8).
    const double tStep = 3.0 / 65535, vStep = 16.0 / 65535;
    // The scale handed back through s0 is that of the weights, 3 / 65535 or about 4.6e-5, not that
    // of the logits.
    EXPECT_NEAR(s0, tStep, 1e-9);
    const std::vector<std::pair<std::string, const std::vector<float>*>> outs = {
        {"TF", &tf}, {"TB", &tb}, {"TSkin", &ts}, {"VF", &vf}, {"VB", &vb}, {"VSkin", &vs}};
    for (const auto& o : outs) {
        // Indexing the map with a missing key adds an empty vector, so the size check below is
        // what reports an incomplete fixture.
        const std::vector<double>& want = fx[o.first];
        ASSERT_EQ(want.size(), o.second->size()) << o.first;
        // Names starting with T are weights, the others logits with the coarser step of about
        // 2.4e-4. The extra one percent in the tolerance leaves room for float rounding.
        const double step = o.first[0] == 'T' ? tStep : vStep;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR((*o.second)[i], want[i], step * 1.01) << scene << " " << o.first << "[" << i << "]";
        }
    }
}

// Runs interval positions, table merge, table lookup, region mix and output blend in turn. The
// weights and logits come from the fixture instead of the adapter, so quantisation of the network
// outputs cannot blur the comparison.
TEST_P(TrainedBundle, LibraryFormsReproduceTheTrainingChain) {
    const std::string scene = GetParam();
    Fixture fx;
    SKIP_UNLESS_TRAINED(scene, fx);
    const std::string dir = vimora_test::DataDir() + SceneDir(scene);
    const std::vector<float> lutsF = ReadFloats(dir + "/lutf.raw");
    const std::vector<float> lutsB = ReadFloats(dir + "/lutb.raw");
    ASSERT_EQ(lutsF.size(), 5u * kTableFloats);
    ASSERT_EQ(lutsB.size(), 5u * kTableFloats);
    // The largest-difference search further down uses >, which is false for a NaN, so finiteness
    // is established here.
    for (float v : lutsF) ASSERT_TRUE(std::isfinite(v));
    for (float v : lutsB) ASSERT_TRUE(std::isfinite(v));

    // The shipped tuning file holds the strengths the training blended with.
    CfgParams cfg{};
    // Both scenes read the same tuning file; only the third argument tells them apart.
    ASSERT_EQ(ReadXmlNormalMode((vimora_test::DataDir() + "/VimoraCfg.xml").c_str(), cfg, scene == "day" ? 0 : 100000,
                                camalloc::Allocator()),
              0);
    const std::vector<double>& st = fx["strengths"];
    ASSERT_EQ(st.size(), 6u);
    // Brightness then colour for F, B and skin in turn. The fixture's strengths and the arguments
    // of YUVPostProcess follow the same order, so an entry cannot be moved in one place alone.
    const float shipped[6] = {cfg.ratioBright, cfg.ratioColor,      cfg.ratioBrightB,
                              cfg.ratioColorB, cfg.ratioBrightSkin, cfg.ratioColorSkin};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(shipped[i], st[i], 1e-6) << "strength " << i;
    }

    // Vertex positions from the logits.
    std::vector<float> coord[3];
    const char* names[3] = {"F", "B", "Skin"};
    for (int r = 0; r < 3; ++r) {
        const std::vector<float> logits = AsFloats(fx[std::string("V") + names[r]]);
        // 32 intervals have 33 end points, so the 96 logits become 3 x 33 = 99 positions.
        coord[r].resize(99);
        ASSERT_EQ(IntervalsPostProc(logits.data(), coord[r].data()), 0);
        const std::vector<double>& want = fx[std::string("coord_") + names[r]];
        ASSERT_EQ(want.size(), 99u);
        for (int i = 0; i < 99; ++i) {
            EXPECT_NEAR(coord[r][i], want[i], 2e-6) << names[r] << " position " << i;
        }
    }

    // Merged tables, turned channel-major for the CPU application.
    const std::vector<float> tf = AsFloats(fx["TF"]), tb = AsFloats(fx["TB"]), ts = AsFloats(fx["TSkin"]);
    std::vector<float> plain[3] = {std::vector<float>(kTableFloats), std::vector<float>(kTableFloats),
                                   std::vector<float>(kTableFloats)};
    // There is no third table set for skin: its weights ts are passed beside lutsF. The results
    // land at index 0 for F, 1 for B and 2 for skin, matching coord, although the argument order
    // differs.
    ASSERT_EQ(MegerLutsOri(lutsF.data(), tf.data(), ts.data(), plain[0].data(), plain[2].data(), lutsB.data(),
                           tb.data(), plain[1].data()),
              0);
    const int w = static_cast<int>(fx["size"][0]), hgt = static_cast<int>(fx["size"][1]);
    const size_t n = static_cast<size_t>(w) * hgt;
    std::vector<uint8_t> rgb(3 * n), m(n), s(n);
    std::vector<float> in(3 * n);
    // The pattern has to match the one the fixture was computed from. The first mask rises by 8
    // per column and stays at 255 from x = 32; the second is zero left of x = 24, then rises by 6
    // per row and stays at 255 from y = 43.
    for (int y = 0; y < hgt; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * w + x;
            rgb[3 * p] = static_cast<uint8_t>(4 * x);
            rgb[3 * p + 1] = static_cast<uint8_t>(5 * y);
            rgb[3 * p + 2] = static_cast<uint8_t>((3 * x + 2 * y) % 256);
            m[p] = static_cast<uint8_t>(std::min(255, 8 * x));
            s[p] = static_cast<uint8_t>(x >= 24 ? std::min(255, 6 * y) : 0);
        }
    }
    for (size_t i = 0; i < 3 * n; ++i) in[i] = static_cast<float>(rgb[i]) / 255.0f;
    std::vector<float> region[3];
    for (int r = 0; r < 3; ++r) {
        std::vector<float> major(kTableFloats);
        for (int v = 0; v < kVertices; ++v) {
            // Moves interleaved values into one run per channel: channel 1 of vertex 2 goes from
            // index 7 to 35937 + 2 = 35939.
            for (int c = 0; c < 3; ++c) major[static_cast<size_t>(c) * kVertices + v] = plain[r][3 * v + c];
        }
        region[r].resize(3 * n);
        // All three regions look up the same photo, each with its own table and vertex positions;
        // the masks come in only at the mix.
        ASSERT_EQ(
            AdaintTriLinearForwardCpu(in.data(), major.data(), coord[r].data(), w, hgt, kDim, 3, region[r].data()), 0);
    }
    std::vector<float> mixed(3 * n);
    ASSERT_EQ(
        MergeFBSkin(region[0].data(), region[1].data(), region[2].data(), m.data(), s.data(), mixed.data(), w, hgt), 0);
    const std::vector<double>& wantMixed = fx["mixed"];
    ASSERT_EQ(wantMixed.size(), 3 * n);
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < 3 * n; ++i) {
        const double d = std::fabs(mixed[i] - wantMixed[i]);
        if (d > worst) worst = d, worstAt = i;
    }
    // Values are interleaved by channel, so index 7 is reported as pixel 2, channel 1.
    EXPECT_LT(worst, 1e-4) << "mixed colour differs most at pixel " << worstAt / 3 << " channel " << worstAt % 3;

    // The output blend: the library's NV12 blend against training's per-pixel
    // form (which blends chroma per pixel, the library per 2 x 2 block).
    std::vector<uint8_t> enh(3 * n), inYuv(n * 3 / 2), outYuv(n * 3 / 2), back(3 * n);
    // Rounds to the nearest level; a plain cast would cut 127.5 down to 127 instead of giving 128.
    for (size_t i = 0; i < 3 * n; ++i) enh[i] = static_cast<uint8_t>(std::lround(mixed[i] * 255.0f));
    ASSERT_EQ(RGBToNV12AddStride(inYuv.data(), rgb.data(), w, hgt, w, 0), 0);
    ASSERT_EQ(RGBToNV12AddStride(outYuv.data(), enh.data(), w, hgt, w, 0), 0);
    std::vector<float> table(256);
    ASSERT_EQ(CalcBlendingTable(table.data(), 256, static_cast<int>(fx["blend_rise"][0]), 30), 0);
    // The result is written over inYuv, which is why the next step converts inYuv back to RGB and
    // outYuv is not read again.
    ASSERT_EQ(YUVPostProcess(inYuv.data(), outYuv.data(), w, hgt, w, m.data(), s.data(), shipped[0], shipped[1],
                             shipped[2], shipped[3], shipped[4], shipped[5], table.data()),
              0);
    ASSERT_EQ(NV12ToRGBRemoveStride(back.data(), inYuv.data(), w, hgt, w, 0), 0);
    const std::vector<double>& wantBlend = fx["blended"];
    ASSERT_EQ(wantBlend.size(), 3 * n);
    double sum = 0.0;
    for (size_t i = 0; i < 3 * n; ++i) sum += std::fabs(back[i] - wantBlend[i]);
    // This pattern changes inside 2 x 2 blocks, where the two chroma forms differ, so only the
    // mean is bounded and not the largest difference.
    EXPECT_LT(sum / static_cast<double>(3 * n), 2.5) << "mean difference of the blended photo in levels";
}

// The library's blend against training's copy (tools/train/vimora_ops.py,
// blend_output) on a pattern with six distinct region strengths, which the
// trained fixtures (all strengths 1) cannot tell apart. The fixture and the
// pattern (constant over 2 x 2 blocks, so that training's per-pixel chroma
// and the library's per-block chroma agree) are in test_training_copies.py.
TEST(TrainingBlend, LibraryBlendReproducesTheTrainingCopy) {
    Fixture fx;
    // This fixture is required: a missing file fails the test, whereas the trained scenes are
    // skipped without theirs.
    ASSERT_TRUE(ReadFixture(vimora_test::SourceDir() + "/tests/train/blend_fixture.txt", &fx));
    const int w = static_cast<int>(fx["size"][0]), hgt = static_cast<int>(fx["size"][1]);
    const size_t n = static_cast<size_t>(w) * hgt;
    std::vector<uint8_t> photo(3 * n), enhanced(3 * n), m(n), s(n);
    for (int y = 0; y < hgt; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * w + x;
            // Halving both coordinates gives the four pixels of a block the same colours and mask
            // values. Columns 10 and 11 both have bx = 5, so the photo's first channel is 40 and
            // the enhanced one 100 in each.
            const int bx = x / 2, by = y / 2;
            photo[3 * p] = static_cast<uint8_t>(8 * bx);
            photo[3 * p + 1] = static_cast<uint8_t>(10 * by);
            photo[3 * p + 2] = static_cast<uint8_t>((6 * bx + 4 * by) % 256);
            enhanced[3 * p] = static_cast<uint8_t>((8 * bx + 60) % 256);
            enhanced[3 * p + 1] = static_cast<uint8_t>(255 - 10 * by);
            enhanced[3 * p + 2] = static_cast<uint8_t>((5 * bx * by) % 256);
            m[p] = static_cast<uint8_t>(std::min(255, 16 * bx));
            s[p] = static_cast<uint8_t>(bx >= 12 ? std::min(255, 12 * by) : 0);
        }
    }
    const std::vector<double>& st = fx["strengths"];
    ASSERT_EQ(st.size(), 6u);
    std::vector<uint8_t> inYuv(n * 3 / 2), outYuv(n * 3 / 2), back(3 * n);
    ASSERT_EQ(RGBToNV12AddStride(inYuv.data(), photo.data(), w, hgt, w, 0), 0);
    ASSERT_EQ(RGBToNV12AddStride(outYuv.data(), enhanced.data(), w, hgt, w, 0), 0);
    std::vector<float> table(256);
    // Both ramp parameters come from the fixture here, while the trained chain passes a fixed 30
    // as the last one.
    ASSERT_EQ(CalcBlendingTable(table.data(), 256, static_cast<int>(fx["blend_rise"][0]),
                                static_cast<int>(fx["blend_fall"][0])),
              0);
    const std::vector<double>& wantTable = fx["table"];
    ASSERT_EQ(wantTable.size(), 256u);
    // Comparing the table before the blend tells a difference in the table formula apart from one
    // in the blend itself.
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(table[i], wantTable[i], 1e-6) << "blending table level " << i;
    }
    ASSERT_EQ(YUVPostProcess(inYuv.data(), outYuv.data(), w, hgt, w, m.data(), s.data(), static_cast<float>(st[0]),
                             static_cast<float>(st[1]), static_cast<float>(st[2]), static_cast<float>(st[3]),
                             static_cast<float>(st[4]), static_cast<float>(st[5]), table.data()),
              0);
    ASSERT_EQ(NV12ToRGBRemoveStride(back.data(), inYuv.data(), w, hgt, w, 0), 0);
    const std::vector<double>& want = fx["blended"];
    ASSERT_EQ(want.size(), 3 * n);
    double sum = 0.0, worst = 0.0;
    size_t worstAt = 0;
    // One pass gathers both measures: the maximum catches a local error that the mean would
    // dilute, the mean a small shift across the whole picture.
    for (size_t i = 0; i < 3 * n; ++i) {
        const double d = std::fabs(back[i] - want[i]);
        sum += d;
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, kBlendMaxLevels) << "at pixel " << worstAt / 3 << " channel " << worstAt % 3;
    EXPECT_LT(sum / static_cast<double>(3 * n), kBlendMeanLevels);
}

// The scene name also becomes the test name's suffix, where GoogleTest accepts only letters,
// digits and underscores, so a new scene's directory name must keep to these.
INSTANTIATE_TEST_SUITE_P(Scenes, TrainedBundle, ::testing::Values("day", "night"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

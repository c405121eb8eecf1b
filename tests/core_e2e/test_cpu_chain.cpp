// The sample portrait through the entry points against the same capture run
// through the chain of CPU forms: the fusion masks (CPU resampling and box
// filter with the first face's windows) must equal the task's, and the
// output must equal the CPU table application and blending within the GPU
// stage's bound, with the network's outputs read from the capture's dumps.
// Day and night scenes, NV12 and NV21, on the emulated vendor of this run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "config/tag_search.h"
#include "diag/dump.h"
#include "support/dump_session_lock.h"
#include "support/fusion_test_util.h"
#include "hostprop.h"
#include "zlnnadapter/nn_adapter_host.h"
#include "support/lut_gpu_support.h"
#include "model/blending_table.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using e2e::Capture;

using lut_test::kMaxShareOff1;

struct Scene {
    const char* name;
    uint8_t rawType;
    int luxIdx;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

// A dump of the current session read back whole.
std::vector<uint8_t> ReadDump(const std::string& dir, const std::string& name) {
    const std::string bytes = vimora_test::Slurp(dir + "/" + name);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<float> FloatDump(const std::string& dir, const std::string& name, size_t count) {
    const std::vector<uint8_t> bytes = ReadDump(dir, name);
    std::vector<float> v(count, 0.0f);
    if (bytes.size() == count * sizeof(float)) {
        memcpy(v.data(), bytes.data(), bytes.size());
    } else {
        ADD_FAILURE() << name << ": " << bytes.size() << " bytes";
    }
    return v;
}

// A value of a tuning file, as the library reads it.
float Tuning(const std::string& cfg, const std::string& key) {
    float v = 0.0f;
    EXPECT_TRUE(vimora::ReadOneFloat(cfg.c_str(), key.c_str(), v)) << key;
    return v;
}

// The bundle's tuning file with six strengths per scene that differ from
// each other by at least 0.1, so that no two of them can trade places
// unseen on their way to the table application.
std::string DistinctStrengths() {
    std::string cfg = vimora_test::Slurp(e2e::DataDir() + "/VimoraCfg.xml");
    const struct {
        const char* key;
        const char* value;
    } values[] = {{"weightL", "0.8"},       {"weightC", "0.7"},          {"weightLB", "0.6"},
                  {"weightCB", "0.5"},      {"weightLSkin", "0.3"},      {"weightCSkin", "0.2"},
                  {"weightLNight", "0.6"},  {"weightCNight", "0.5"},     {"weightLBNight", "0.4"},
                  {"weightCBNight", "0.3"}, {"weightLSkinNight", "0.2"}, {"weightCSkinNight", "0.1"}};
    for (const auto& v : values) {
        size_t begin = 0, end = 0;
        if (vimora::FindTagValue(cfg.c_str(), v.key, &begin, &end)) {
            cfg.replace(begin, end - begin, v.value);
        } else {
            ADD_FAILURE() << v.key;
        }
    }
    return cfg;
}

class CpuChain : public testing::TestWithParam<Scene> {
protected:
    static void SetUpTestSuite() {
        // Sampled once by the dump facility, at the first initialisation.
        hostprop::Set("vendor.Vimora.dump.enable", "1");
    }
};

TEST_P(CpuChain, OutputEqualsTheChainOfCpuForms) {
    const Scene& sc = GetParam();
    std::string why;
    auto capture = Capture::Sample(sc.rawType, &why);
    ASSERT_NE(capture, nullptr) << why;
    const std::string cfg = DistinctStrengths();
    const e2e::DataCopy data({}, {{"VimoraCfg.xml", cfg}, {"VimoraCfg.xml.enc", cfg}});
    capture->in.fileRootPath = data.Path().c_str();
    capture->in.luxIdx = sc.luxIdx;
    const AiLutInput given = capture->in;
    Capture::Results r;
    {
        // Parallel suites must not share this session's directory.
        const vimora_host::DumpSessionLock lock;
        r = capture->RunAll();
    }
    ASSERT_EQ(r.init, 0) << e2e::LogText();
    ASSERT_EQ(r.process, 0) << e2e::LogText();
    const std::string session = vimora::CDump::GetSingleton().SessionDir();
    ASSERT_FALSE(session.empty());
    const std::string dir = std::filesystem::path(session).parent_path().string();

    const int w = given.width;
    const int h = given.height;
    const bool night = sc.luxIdx >= 380;
    const int mStride = given.mask.wStride;

    // The fusion masks from the CPU forms, on the cropped (here: packed whole)
    // halves of the stacked masks, with the windows of the first face.
    resample_test::FusionInputs fin;
    fin.width = w;
    fin.height = h;
    fin.maskW = given.mask.width;
    fin.maskH = given.mask.height / 2;
    for (int y = 0; y < fin.maskH; ++y) {
        const uint8_t* top = capture->mask + static_cast<size_t>(y) * mStride;
        const uint8_t* bottom = capture->mask + static_cast<size_t>(y + fin.maskH) * mStride;
        fin.mask.insert(fin.mask.end(), top, top + fin.maskW);
        fin.skin.insert(fin.skin.end(), bottom, bottom + fin.maskW);
    }
    float lm[12];
    memcpy(lm, given.faceInfo[0].landmarks, sizeof(lm));
    fin.landmarks.assign(lm, lm + 12);
    fin.faceNum = given.faceNum;
    const resample_test::FusionKernels k = resample_test::KernelsOf(fin.landmarks, 8);
    std::vector<uint8_t> maskBlur, skinBlur;
    resample_test::CpuFusionChain(fin, k.blurLR, k.skinLR, &maskBlur, &skinBlur);
    const std::string size = std::to_string(w) + "x" + std::to_string(h) + "_stride#" + std::to_string(w);
    EXPECT_TRUE(ReadDump(dir, "maskBlurrFace_WH#" + size + ".dat") == maskBlur) << "portrait fusion mask";
    EXPECT_TRUE(ReadDump(dir, "skinMaskBlur_WH#" + size + ".dat") == skinBlur) << "skin fusion mask";

    // The network's outputs as the capture dumped them.
    float tF[5], tB[5], tS[5];
    const std::vector<float> dF = FloatDump(dir, "netOutTF_WH#5x1_stride#5.dat", 5);
    const std::vector<float> dB = FloatDump(dir, "netOutTB_WH#5x1_stride#5.dat", 5);
    const std::vector<float> dS = FloatDump(dir, "netOutTSkin_WH#5x1_stride#5.dat", 5);
    memcpy(tF, dF.data(), sizeof(tF));
    memcpy(tB, dB.data(), sizeof(tB));
    memcpy(tS, dS.data(), sizeof(tS));
    const lut_test::LutSet luts = lut_test::BundleLuts(
        night, tF, tB, tS, FloatDump(dir, "netOutVF_WH#96x1_stride#96.dat", 96),
        FloatDump(dir, "netOutVB_WH#96x1_stride#96.dat", 96), FloatDump(dir, "netOutVSkin_WH#96x1_stride#96.dat", 96));

    // Strengths of the tuning file (DR 300 is below drLowTh: no attenuation)
    // and the blending table of the scene.
    const std::string n = night ? "Night" : "";
    const lut_test::Strengths st = {Tuning(cfg, "weightL" + n),     Tuning(cfg, "weightC" + n),
                                    Tuning(cfg, "weightLB" + n),    Tuning(cfg, "weightCB" + n),
                                    Tuning(cfg, "weightLSkin" + n), Tuning(cfg, "weightCSkin" + n)};
    std::vector<float> blend(256), dayBlend(256);
    vimora::CalcBlendingTable(blend.data(), 256, night ? 50 : 70, 30);
    vimora::CalcBlendingTable(dayBlend.data(), 256, 70, 30);

    lut_test::Frame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = given.wStride;
    frame.nv21 = sc.rawType == NV21;
    frame.yuv.assign(capture->OriginalImage().begin(),
                     capture->OriginalImage().begin() + static_cast<long>(given.wStride) * (h + h / 2));
    const std::vector<uint8_t> rgb = lut_test::FrameToRgb(frame);
    const std::vector<uint8_t> want = lut_test::CpuPostProcess(frame, rgb, luts, maskBlur, skinBlur, st, blend);
    const lut_test::FrameDiff d = lut_test::CompareFrames(frame, want, capture->image);
    EXPECT_EQ(d.luma.over1, 0u) << "first at " << d.luma.firstAt << ", max " << d.luma.maxDiff;
    EXPECT_EQ(d.chroma.over1, 0u) << "first at " << d.chroma.firstAt << ", max " << d.chroma.maxDiff;
    EXPECT_LE(static_cast<double>(d.luma.differing), kMaxShareOff1 * static_cast<double>(d.luma.bytes));
    EXPECT_LE(static_cast<double>(d.chroma.differing), kMaxShareOff1 * static_cast<double>(d.chroma.bytes));
    EXPECT_EQ(d.outsideChanged, 0u);
    EXPECT_GT(capture->ChangedImageBytes(), 0u);

    if (night) {
        // The night blending table rises over 50 levels: the day table's
        // chain differs from what the capture wrote.
        const std::vector<uint8_t> withDay =
            lut_test::CpuPostProcess(frame, rgb, luts, maskBlur, skinBlur, st, dayBlend);
        const lut_test::FrameDiff dd = lut_test::CompareFrames(frame, withDay, capture->image);
        EXPECT_GT(dd.luma.differing, d.luma.differing) << "night " << d.luma.differing << ", day " << dd.luma.differing;
        EXPECT_GT(static_cast<double>(dd.luma.differing), kMaxShareOff1 * static_cast<double>(dd.luma.bytes));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A failed inference still logs the weights and dumps all six outputs, and
// the capture fails with the image as it was.
TEST_F(CpuChain, FailedInferenceStillLogsAndDumpsItsOutputs) {
    std::string why;
    auto capture = Capture::Sample(NV12, &why);
    ASSERT_NE(capture, nullptr) << why;
    void* handle = nullptr;
    {
        const vimora_host::DumpSessionLock lock;
        ASSERT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), 0)
            << e2e::LogText();
    }
    const std::string dir = std::filesystem::path(vimora::CDump::GetSingleton().SessionDir()).parent_path().string();
    nnhost::FailNthRun(1);
    vimora_test::LogCapture log;
    EXPECT_EQ(VimoraProcess(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
    nnhost::ResetFaults();
    const int failed = log.IndexOf("ProcessNetHandle error!");
    ASSERT_GE(failed, 0) << e2e::LogText();
    for (const char* line : {"netOutTF = ", "netOutTB = ", "netOutTSkin = "}) {
        const int at = log.IndexOf(line);
        EXPECT_GE(at, 0) << line;
        EXPECT_LT(at, failed) << line;
    }
    for (const char* name :
         {"netOutTF_WH#5x1_stride#5.dat", "netOutTB_WH#5x1_stride#5.dat", "netOutTSkin_WH#5x1_stride#5.dat",
          "netOutVF_WH#96x1_stride#96.dat", "netOutVB_WH#96x1_stride#96.dat", "netOutVSkin_WH#96x1_stride#96.dat"}) {
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
    }
    EXPECT_FALSE(log.Contains("MegerLuts"));
    EXPECT_TRUE(capture->ImageUnchanged());
    EXPECT_EQ(VimoraDeInit(&handle), 0);
    EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

const Scene kScenes[] = {
    {"DayNV12", NV12, 200},
    {"DayNV21", NV21, 200},
    {"NightNV12", NV12, 400},
};

INSTANTIATE_TEST_SUITE_P(Scenes, CpuChain, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace

// The network handle over the host adapter: records, creation and its
// failures, inference through a probe model, destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diag/dump.h"
#include "log/switches.h"
#include "support/dump_session.h"
#include "model/net_quantize.h"
#include "model_test_util.h"
#include "net_test_util.h"

using namespace vimora;
using model_test::ExpectAdapterEmpty;
using model_test::NetRun;

namespace {

// Takes network handles from creation through runs to destruction and checks what reaches the host
// adapter, what comes back and what is left behind. The first test compares the raw records the
// adapter captured. Later ones push known pictures and histograms through probe models and
// recompute the results with Through, or feed in damaged files, null arguments and injected
// faults. Captured records, fault counters and allocator statistics live outside the handle, so
// tests clear or reset them around the calls they measure.
int32_t I32At(const std::vector<uint8_t>& b, size_t off) {
    int32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// The range is half-open: ZeroRange(b, 44, 64) ends at the last byte of a 64-byte record. Nothing
// checks bounds, so the vector must hold at least to bytes. An empty range counts as zero.
bool ZeroRange(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// A file that cannot be opened gives an empty vector and no error, so only a size check tells a
// missing file from an unexpected one.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces a file of the same name. The stream is flushed and closed when f goes out of scope, so
// the returned path can be opened at once. The directory must already exist, since ofstream
// creates none.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = vimora_test::BuildDir() + "/tests/model/" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(NetHandle, RecordsReachTheAdapterAsLaidOut) {
    nnhost::ClearSeen();
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model_test::DayModel().c_str()), 0);
    ASSERT_NE(h, nullptr);
    auto seen = nnhost::LastSeen();

    // The size is settled with ASSERT because I32At reads unchecked. The two fields at 32 and 40
    // and the three zero ranges together cover all 64 bytes.
    ASSERT_EQ(seen.managerConfig.size(), 64u);
    EXPECT_EQ(I32At(seen.managerConfig, 32), 1);
    EXPECT_EQ(I32At(seen.managerConfig, 40), 1);
    EXPECT_TRUE(ZeroRange(seen.managerConfig, 0, 32));
    EXPECT_TRUE(ZeroRange(seen.managerConfig, 36, 40));
    EXPECT_TRUE(ZeroRange(seen.managerConfig, 44, 64));

    // Three inputs come first, then six outputs, each as batch, channels, height, width. The
    // picture has 5 channels of 448 x 448, the histograms are 768 wide, and the outputs are three
    // vectors of 5 followed by three of 96.
    const int32_t dims[9][4] = {{1, 5, 448, 448}, {1, 1, 1, 768}, {1, 1, 1, 768}, {1, 1, 1, 5}, {1, 1, 1, 5},
                                {1, 1, 1, 5},     {1, 1, 1, 96},  {1, 1, 1, 96},  {1, 1, 1, 96}};
    ASSERT_EQ(seen.tensorDescs.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        const auto& d = seen.tensorDescs[i];
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(I32At(d, 4 * k), dims[i][k]) << "tensor " << i << " dim " << k;
        }
        // The dimensions fill bytes 0 to 15 and these three fields bytes 16 to 27, so the zero
        // range from 28 completes the 64 bytes.
        EXPECT_EQ(I32At(d, 16), 0);
        EXPECT_EQ(I32At(d, 20), 5);
        EXPECT_EQ(I32At(d, 24), 1);
        EXPECT_TRUE(ZeroRange(d, 28, 64)) << "tensor " << i;
    }

    const auto& l = seen.loadDesc;
    ASSERT_EQ(l.size(), 128u);
    EXPECT_EQ(seen.loadCount, 1);
    EXPECT_EQ(seen.loadModelName, "vimoraNet");
    EXPECT_EQ(static_cast<uint32_t>(I32At(l, 16)), ReadAll(model_test::DayModel()).size());
    // Comparing single bytes pins their order in memory, not just the value of an integer.
    EXPECT_EQ(l[24], 0x45);
    EXPECT_EQ(l[25], 0x46);
    EXPECT_EQ(l[26], 0x41);
    EXPECT_EQ(l[27], 0x43);
    EXPECT_EQ(I32At(l, 28), 1);
    EXPECT_EQ(I32At(l, 32), 2);
    EXPECT_EQ(l[36], 0);
    EXPECT_EQ(l[37], 0);
    // Bytes 0 to 15, 20 to 23, 38, 39 and 64 to 79 of this record are not compared.
    EXPECT_TRUE(ZeroRange(l, 40, 56));
    EXPECT_EQ(I32At(l, 56), 3);
    EXPECT_EQ(I32At(l, 60), 6);
    EXPECT_TRUE(ZeroRange(l, 80, 128));
    ASSERT_EQ(seen.loadInputDescs.size(), 3u);
    ASSERT_EQ(seen.loadOutputDescs.size(), 6u);
    for (size_t i = 0; i < 9; ++i) {
        // The load must describe the tensors just as they were created and in the same order:
        // tensor 3 is output 0 and tensor 8 is output 5.
        EXPECT_EQ(i < 3 ? seen.loadInputDescs[i] : seen.loadOutputDescs[i - 3], seen.tensorDescs[i]) << i;
    }

    NetRun run;
    ASSERT_EQ(run.Run(h), 0);
    // seen is a copy taken after creation, so the records of the run need a fresh one.
    seen = nnhost::LastSeen();
    EXPECT_EQ(seen.queryCmd, 4);
    EXPECT_TRUE(seen.queryReservedNull);
    ASSERT_EQ(seen.queryRequest.size(), 56u);
    EXPECT_EQ(I32At(seen.queryRequest, 0), 1);
    EXPECT_EQ(I32At(seen.queryRequest, 4), 64);
    // These eight bytes hold the pointer to the query block. Its value is not predictable, so only
    // its being non-null is checked.
    EXPECT_FALSE(ZeroRange(seen.queryRequest, 8, 16));
    EXPECT_TRUE(ZeroRange(seen.queryRequest, 16, 56));
    ASSERT_EQ(seen.queryBlock.size(), 64u);
    EXPECT_FALSE(ZeroRange(seen.queryBlock, 0, 8)) << "the tensor handle";
    EXPECT_TRUE(ZeroRange(seen.queryBlock, 8, 64)) << "answer fields cleared before the query";
    EXPECT_EQ(seen.runModelName, "vimoraNet");
    EXPECT_EQ(seen.runInputCount, 3);
    EXPECT_EQ(seen.runOutputCount, 6);
    EXPECT_EQ(seen.runTimeout, 1000);
    EXPECT_EQ(DestroyNetHandle(&h), 0);
    EXPECT_EQ(h, nullptr);
    ExpectAdapterEmpty("after destroy");
}

// Quantisation of each probe tensor, as make_probe_models.py sets it.
struct Quant {
    // Added to a code before scaling, so code -e stands for 0: with e = -100, code 100 reads back
    // as 0.
    int32_t e;
    // The distance between the values of two neighbouring codes.
    float s;
};
// Codes 0 to 65535 span -100/1024 to 65435/1024 here, about -0.098 to 63.9. The background below
// spans 0 to just under 16.
const Quant kFaceQ = {-100, 1.0f / 1024};
const Quant kBackQ = {0, 1.0f / 4096};
// No two of the six outputs share both e and s, so decoding one with the parameters of another
// changes its values.
const Quant kTF = {0, 1.0f}, kTB = {-1000, 2.0f}, kTSkin = {-1, 1.0f};
const Quant kVF = {-32768, 1.0f / 512}, kVB = {-16384, 1.0f / 2048}, kVSkin = {-32768, 1.0f / 256};

// What a value becomes on its way through a tensor: coded with the tensor's
// parameters by round-to-nearest and clamping, then read back.
double Through(double x, Quant q) {
    // std::round takes halves away from zero. For x = -5 with kFaceQ this gives -5120 + 100 =
    // -5020, which clamps to code 0 and reads back as -100/1024.
    double code = std::round(x / q.s - q.e);
    code = std::min(65535.0, std::max(0.0, code));
    return (code + q.e) * q.s;
}

// The expected values spell out the probe model: TF and TB copy the first and last pixel, TSkin
// averages each channel, VF copies face bins 0 to 95, VB copies background bins 672 to 767, and
// VSkin is face bin 96 + j less twice background bin j. Mixed-up inputs, outputs or channels
// therefore show up as wrong numbers.
TEST(NetHandle, ProbeModelProvesCopiesQuantisationOrderAndDequantisation) {
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model_test::ProbePath("probe.bin").c_str()), 0);
    NetRun run;
    for (size_t i = 0; i < run.image.size(); ++i) {
        // Channel c holds 10000 c plus noise: a misread layout moves the means.
        run.image[i] = static_cast<uint16_t>(((i * 2654435761u) >> 19) + (i % 5) * 10000);
    }
    for (int c = 0; c < 5; ++c) {
        // Each channel gets its own value, 1007 to 5007 here and 60000 down to 59992 in the last
        // pixel. TB codes 60000 as 60000 / 2 + 1000 = 31000, which reads back as exactly 60000.
        run.At(0, 0, c) = static_cast<uint16_t>(1000 * (c + 1) + 7);
        run.At(447, 447, c) = static_cast<uint16_t>(60000 - 2 * c);  // even: exact through TB's step 2
    }
    for (int i = 0; i < 768; ++i) {
        // The two histograms repeat with different periods, 37 and 29, and neither divides 96, so
        // a block of 96 bins read from the wrong offset does not match. face[37] = -0.05 gets code
        // 49, from 48.8.
        run.face[i] = static_cast<float>(i % 37) / 64.0f - 0.05f;
        run.back[i] = static_cast<float>((i * 7) % 29) / 256.0f;
    }
    run.face[0] = -5.0f;    // below the face input's range
    run.face[1] = 100.0f;   // above it
    // Bin 700 comes out as vb[28], because VB starts at bin 672. Its code clamps to 0, which for
    // this input means the value 0.
    run.back[700] = -1.0f;  // below the background input's range

    // Resetting here makes the counts below belong to this run alone, without what creation may
    // have allocated.
    camalloc::ResetStats();
    vimora_test::LogCapture log;
    ASSERT_EQ(run.Run(h), 0);
    EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u) << "working buffers returned";
    // Without this check the zero above would also hold for a run that never used the allocator.
    EXPECT_GT(camalloc::GetStats().allocations, 0u);

    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(run.tf[k], static_cast<float>(1000 * (k + 1) + 7)) << "TF " << k;
        EXPECT_EQ(run.tb[k], static_cast<float>(60000 - 2 * k)) << "TB " << k;
        EXPECT_EQ(run.tb[k], Through(60000 - 2 * k, kTB)) << "TB " << k;
        double mean = 0.0;
        for (size_t p = 0; p < 448 * 448; ++p) {
            // Channels are interleaved, so pixel p has its channel k at p * 5 + k.
            mean += run.image[p * 5 + k];
        }
        mean /= 448.0 * 448.0;
        EXPECT_NEAR(run.tskin[k], Through(mean, kTSkin), 2.0) << "TSkin " << k;
    }
    // The network sees the coded histogram and not the floats, so expected values pass through the
    // input's parameters first and then through those of the output.
    auto face = [&](int j) { return Through(run.face[j], kFaceQ); };
    auto back = [&](int j) { return Through(run.back[j], kBackQ); };
    for (int j = 0; j < 96; ++j) {
        EXPECT_NEAR(run.vf[j], Through(face(j), kVF), 1e-6) << "VF " << j;
        EXPECT_NEAR(run.vb[j], Through(back(672 + j), kVB), 1e-6) << "VB " << j;
        EXPECT_NEAR(run.vskin[j], Through(face(96 + j) - 2 * back(j), kVSkin), 1e-5) << "VSkin " << j;
    }
    EXPECT_NEAR(run.vf[0], -100.0 / 1024, 1e-6) << "below range: code 0";
    // 65435/1024 falls halfway between two VF codes: 32717.5 + 32768 = 65485.5 rounds to 65486,
    // which reads back as 32718/512. The result is half a step off, hence the wider tolerance.
    EXPECT_NEAR(run.vf[1], 65435.0 / 1024, 1.0 / 512) << "above range: code 65535";
    EXPECT_EQ(run.out0E, kTF.e);
    EXPECT_EQ(run.out0S, kTF.s);

    EXPECT_TRUE(log.Contains("model input_1 equivalentTo0 = -100; quantizedStepSize = 0.000976562500"));
    EXPECT_TRUE(log.Contains("model input_2 equivalentTo0 = 0; quantizedStepSize = 0.000244140625"));
    // The outputs are logged in the pairs 0 and 3, 1 and 4, 2 and 5, not in descriptor order. The
    // six decimals cut 1/512 = 0.001953125 to 0.001953.
    const char* outLines[] = {"model output_0 equivalentTo0 = 0; quantizedStepSize = 1.000000",
                              "model output_3 equivalentTo0 = -32768; quantizedStepSize = 0.001953",
                              "model output_1 equivalentTo0 = -1000; quantizedStepSize = 2.000000",
                              "model output_4 equivalentTo0 = -16384; quantizedStepSize = 0.000488",
                              "model output_2 equivalentTo0 = -1; quantizedStepSize = 1.000000",
                              "model output_5 equivalentTo0 = -32768; quantizedStepSize = 0.003906"};
    // Starting at -1 lets the first line sit at index 0, while each later line must come after the
    // one before.
    int last = -1;
    for (const char* line : outLines) {
        const int at = log.IndexOf(line);
        EXPECT_GT(at, last) << line;
        last = at;
    }

    // A second run refills every input.
    run.At(0, 0, 2) = 4242;
    // Channel 2 of the first pixel was 3007 in the first run, so stale input data would show as
    // 3007 in tf[2].
    ASSERT_EQ(run.Run(h), 0);
    EXPECT_EQ(run.tf[2], 4242.0f);
    EXPECT_EQ(DestroyNetHandle(&h), 0);
}

TEST(NetHandle, HistogramCodesAreDumpedWhenDumpingIsOn) {
    // The property has to be set before StartDumpSession, because the switch is sampled at the
    // facility's first use and later changes have no effect.
    vimora_test::ScopedProperty dump("vendor.Vimora.dump.enable", "1");
    if (vimora_test::StartDumpSession().empty()) {
        // The facility samples the switch once per process, at its first use.
        GTEST_SKIP() << "the dump facility was made earlier in this process with dumping off";
    }
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model_test::ProbePath("probe.bin").c_str()), 0);
    NetRun run;
    for (int i = 0; i < 768; ++i) {
        // The face ramp rises and the background ramp falls, so exchanged files or reversed bins
        // cannot match.
        run.face[i] = static_cast<float>(i) / 1000.0f;
        run.back[i] = static_cast<float>(767 - i) / 3000.0f;
    }
    ASSERT_EQ(run.Run(h), 0);
    const struct {
        const char* file;
        const std::vector<float>& hist;
        Quant q;
    } dumps[] = {{"faceHist16_WH#1x768_stride#1.dat", run.face, kFaceQ},
                 {"backHist16_WH#1x768_stride#1.dat", run.back, kBackQ}};
    for (const auto& d : dumps) {
        const auto bytes = ReadAll(CDump::GetSingleton().SessionDir() + d.file);
        // 768 codes of two bytes each. The size must be right before the memcpy below reads up to
        // byte 1535.
        ASSERT_EQ(bytes.size(), 1536u) << d.file;
        for (int i = 0; i < 768; ++i) {
            uint16_t code;
            std::memcpy(&code, bytes.data() + 2 * i, 2);
            ASSERT_EQ(code, QuantizeHistValue(d.hist[i], d.q.e, d.q.s)) << d.file << " " << i;
        }
    }
    EXPECT_EQ(DestroyNetHandle(&h), 0);
}

TEST(NetHandle, NonFiniteNetworkOutputsBecomeClampedCodes) {
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model_test::ProbePath("probe_nan.bin").c_str()), 0);
    NetRun run;
    for (int i = 0; i < 768; ++i) {
        // The face codes must keep 0 exact for the NaN to arise. They do, since e is a whole
        // number and the value 0 falls on code -e.
        run.face[i] = (i % 2) ? 0.5f : 0.0f;  // inf * 0.5 = inf, inf * 0 = NaN
        run.back[i] = 0.25f;
    }
    ASSERT_EQ(run.Run(h), 0);
    for (int j = 0; j < 96; ++j) {
        ASSERT_TRUE(std::isfinite(run.vf[j]) && std::isfinite(run.vb[j])) << j;
        // The top code gives (65535 - 32768) / 512 = 32767/512, and code 0 gives -32768/512 = -64.
        // For VB, code 0 gives -16384/2048 = -8.
        EXPECT_EQ(run.vf[j], (j % 2) ? 32767.0f / 512 : -64.0f) << "inf to the top code, NaN to 0";
        EXPECT_EQ(run.vb[j], -8.0f) << "-inf to code 0";
    }
    EXPECT_EQ(DestroyNetHandle(&h), 0);
    ExpectAdapterEmpty("after destroy");
}

TEST(NetHandle, CreationFailuresReleaseEverything) {
    const std::string empty = WriteTemp("empty_model.bin", {});
    const auto day = ReadAll(model_test::DayModel());
    // Guards the iterator arithmetic and fixed offsets below, the highest being byte 899. A
    // missing day model reads as an empty vector and stops the test here.
    ASSERT_GT(day.size(), 1000u);
    std::vector<uint8_t> truncated(day.begin(), day.begin() + static_cast<long>(day.size() / 2));
    // Keeps the first 600 bytes, the same point from which corruptGraph starts its damage, so one
    // case loses what follows and the other garbles it.
    std::vector<uint8_t> headerOnly(day.begin(), day.begin() + 600);
    std::vector<uint8_t> badMagic = day;
    badMagic[0] = 'X';
    std::vector<uint8_t> hugeCounts = day;
    // Read as a little-endian 32-bit number, bytes 8 to 11 become at least 0x7F0000FF, over two
    // billion. The sign bit stays clear, so a test for negative counts alone would let it pass.
    hugeCounts[8] = 0xFF;
    hugeCounts[11] = 0x7F;
    std::vector<uint8_t> badStep = day;  // step of the first tensor: NaN
    // A quiet NaN. Every ordered comparison with it is false, so a check such as step <= 0 does
    // not catch it.
    const uint32_t nanBits = 0x7FC00000u;
    std::memcpy(badStep.data() + 24 + 60, &nanBits, 4);
    std::vector<uint8_t> corruptGraph = day;
    for (size_t i = 600; i < 900; ++i) {
        // The pattern depends on i alone, so the damage is the same in each run: byte 600 becomes
        // 8 and byte 601 becomes 139.
        corruptGraph[i] = static_cast<uint8_t>(i * 131);
    }
    std::vector<uint8_t> garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }

    struct Case {
        const char* what;
        std::string path;
        int expect;
        // Only a part of the log text is matched. The corrupt graph case stops before the number
        // and so accepts any code there.
        const char* message;
    } cases[] = {
        {"missing file", vimora_test::BuildDir() + "/no/such/Vimora.bin", -1, "fopen "},
        {"empty file", empty, RC_Error, "GetFileSize failed! File path "},
        {"truncated", WriteTemp("truncated.bin", truncated), -1, "NNModelLoadFromBuffer error!  nc = 3"},
        {"header only", WriteTemp("header_only.bin", headerOnly), -1, "NNModelLoadFromBuffer error!  nc = 3"},
        {"bad magic", WriteTemp("bad_magic.bin", badMagic), -1, "NNModelLoadFromBuffer error!  nc = 3"},
        {"hostile counts", WriteTemp("huge_counts.bin", hugeCounts), -1, "NNModelLoadFromBuffer error!  nc = 3"},
        {"NaN step", WriteTemp("bad_step.bin", badStep), -1, "NNModelLoadFromBuffer error!  nc = 3"},
        {"corrupt graph", WriteTemp("corrupt_graph.bin", corruptGraph), -1, "NNModelLoadFromBuffer error!  nc = "},
        {"garbage", WriteTemp("garbage.bin", garbage), -1, "NNModelLoadFromBuffer error!  nc = 3"},
        {"graph output of the wrong size", model_test::ProbePath("wrong_graph.bin"), -1,
         "NNModelLoadFromBuffer error!  nc = 3"},
        {"model taking other shapes", model_test::ProbePath("wrong_dims.bin"), -1,
         "NNModelLoadFromBuffer error!  nc = 5"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps a message from an earlier case from satisfying this
        // one.
        vimora_test::LogCapture log;
        ALGO_IPU_HANDLE* h = nullptr;
        EXPECT_EQ(CreateNetHandle(&h, c.path.c_str()), c.expect) << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        ExpectAdapterEmpty(c.what);
    }
}

TEST(NetHandle, AdapterRefusalsDuringCreation) {
    const std::string model = model_test::DayModel();
    struct Case {
        const char* what;
        void (*inject)();
        const char* message;
    } cases[] = {
        {"manager", [] { nnhost::FailNthManagerCreate(1); }, "modelManager create fail!"},
        {"fifth tensor", [] { nnhost::FailNthTensorCreate(5); }, "NNTensorBufferDesc_create failed! ["},
    };
    for (const auto& c : cases) {
        vimora_test::LogCapture log;
        // Armed just before the creation, so the count refers to the calls CreateNetHandle makes.
        c.inject();
        ALGO_IPU_HANDLE* h = nullptr;
        EXPECT_EQ(CreateNetHandle(&h, model.c_str()), -1) << c.what;
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        ExpectAdapterEmpty(c.what);
        nnhost::ResetFaults();
    }
    vimora_test::LogCapture log;
    nnhost::FailNthTensorCreate(5);
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model.c_str()), -1);
    const auto lines = log.Find("NNTensorBufferDesc_create failed!");
    ASSERT_EQ(lines.size(), 1u);
    // All nine were attempted: one null among eight handles.
    const std::string& text = lines[0].text;
    size_t nils = 0;
    // A null pointer prints as (nil), so counting that text in the single log line counts the
    // tensors that failed.
    for (size_t at = text.find("(nil)"); at != std::string::npos; at = text.find("(nil)", at + 1)) {
        ++nils;
    }
    EXPECT_EQ(nils, 1u) << text;
    EXPECT_EQ(CreateNetHandle(nullptr, model.c_str()), -1);
    EXPECT_TRUE(log.Contains("input error!, handle((nil))"));
    nnhost::ResetFaults();
}

TEST(NetHandle, RunFailuresAreReportedAndReleaseTheirBuffers) {
    vimora_test::ScopedProperty timing("vendor.pmu.enable", "1");
    // The property must be set first, so that this call picks it up and the cost lines checked
    // below are logged.
    InitCommonInternalSwitch();
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model_test::ProbePath("probe.bin").c_str()), 0);
    struct Case {
        const char* what;
        // The faults are armed after creation, so their numbers count calls within one run.
        // Allocations 1 and 2 are the histogram codes, made before the model runs; 3 and 4 belong
        // to the outputs, made after it.
        void (*inject)();
        const char* message;
        bool ran;  // the model ran before the failure
    } cases[] = {
        {"run", [] { nnhost::FailNthRun(1); }, "runModel Fail! ret=6\n", false},
        {"picture data", [] { nnhost::FailNthGetData(1); }, "ipuInputData is nullptr!\n", false},
        {"face data", [] { nnhost::FailNthGetData(2); }, "ipuInputData1 is nullptr!\n", false},
        {"background data", [] { nnhost::FailNthGetData(3); }, "ipuInputData2 is nullptr!\n", false},
        {"face codes", [] { camalloc::FailNthAllocation(1); }, "faceHist16Unq malloc buffer failed!", false},
        {"background codes", [] { camalloc::FailNthAllocation(2); }, "backHist16Unq malloc buffer failed!", false},
        {"output 0", [] { camalloc::FailNthAllocation(3); }, "output0Unq malloc buffer failed!", true},
        {"output 3", [] { camalloc::FailNthAllocation(4); }, "output3Unq malloc buffer failed!", true},
    };
    for (const auto& c : cases) {
        NetRun run;
        vimora_test::LogCapture log;
        c.inject();
        EXPECT_EQ(run.Run(h), -1) << c.what;
        model_test::ExpectErrorLogged(log, c.message);
        const int timing = log.IndexOf("IpuProcessRun cost:");
        const int fail = log.IndexOf("IpuProcessRace Fail! ret=-1\n");
        EXPECT_GE(timing, 0) << c.what << ": the section's end is emitted on failure";
        // The timed section has to close before the failure is reported, on each of the failing
        // paths.
        EXPECT_GT(fail, timing) << c.what;
        EXPECT_EQ(log.Contains("NNModelRun cost:"), c.ran) << c.what;
        // In the last case three allocations had succeeded before the fourth failed, and all three
        // must have been returned.
        EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u) << c.what;
        nnhost::ResetFaults();
        camalloc::FailNthAllocation(0);
    }
    NetRun run;
    vimora_test::LogCapture log;
    ASSERT_EQ(run.Run(h), 0) << "the handle still works";
    EXPECT_TRUE(log.Contains("NNModelRun cost:"));
    EXPECT_EQ(DestroyNetHandle(&h), 0);
}

TEST(NetHandle, NullArgumentsOfTheRun) {
    ALGO_IPU_HANDLE* h = nullptr;
    ASSERT_EQ(CreateNetHandle(&h, model_test::ProbePath("probe.bin").c_str()), 0);
    NetRun run;
    vimora_test::LogCapture log;
    // Only the netOutVB argument matters here; the last two are optional, as the successful call
    // further down shows.
    EXPECT_EQ(ProcessNetHandle(h, camalloc::Allocator(), run.tf.data(), run.tb.data(), run.tskin.data(), run.vf.data(),
                               nullptr, run.vskin.data(), run.image.data(), run.face.data(), run.back.data(), nullptr,
                               nullptr),
              -1);
    EXPECT_TRUE(log.Contains("Error! nullptr! handle=0x"));
    EXPECT_TRUE(log.Contains("netOutVB=(nil), netOutVSkin=0x"));
    EXPECT_EQ(ProcessNetHandle(h, nullptr, run.tf.data(), run.tb.data(), run.tskin.data(), run.vf.data(), run.vb.data(),
                               run.vskin.data(), run.image.data(), run.face.data(), run.back.data(), nullptr, nullptr),
              -1);
    EXPECT_TRUE(log.Contains("Error! nullptr! allocator=(nil)"));
    // Without the out-parameters the run succeeds.
    EXPECT_EQ(ProcessNetHandle(h, camalloc::Allocator(), run.tf.data(), run.tb.data(), run.tskin.data(), run.vf.data(),
                               run.vb.data(), run.vskin.data(), run.image.data(), run.face.data(), run.back.data(),
                               nullptr, nullptr),
              0);
    NNTensorBuffer* saved = h->outputTensors[4];
    h->outputTensors[4] = nullptr;
    EXPECT_EQ(run.Run(h), -1);
    EXPECT_TRUE(log.Contains("Error! There is nullptr in buffer of algoHandle! ["));
    // The tensor goes back into the handle before the destroy, which could not release it
    // otherwise and would leave it in the adapter.
    h->outputTensors[4] = saved;
    EXPECT_EQ(DestroyNetHandle(&h), 0);
    ExpectAdapterEmpty("after destroy");
}

TEST(NetHandle, DestroyCases) {
    vimora_test::LogCapture log;
    EXPECT_EQ(DestroyNetHandle(nullptr), -1);
    model_test::ExpectErrorLogged(log, "handle is nullptr, error! \n");
    ALGO_IPU_HANDLE* h = nullptr;
    EXPECT_EQ(DestroyNetHandle(&h), -1);
    model_test::ExpectErrorLogged(log, "*handle is nullptr, error! \n");

    // A handle whose manager is gone is still freed.
    ASSERT_EQ(CreateNetHandle(&h, model_test::DayModel().c_str()), 0);
    NNModelManagerDestroy(h->modelManager);
    // The pointer is cleared because the manager has just been destroyed; left in place, it would
    // dangle when DestroyNetHandle reads it.
    h->modelManager = nullptr;
    EXPECT_EQ(DestroyNetHandle(&h), 0);
    EXPECT_EQ(h, nullptr);
    model_test::ExpectErrorLogged(log, "input algoHandle->modelManager is (nil), error! \n");
    ExpectAdapterEmpty("manager gone");

    // A failed unload is logged and the rest is still released.
    ASSERT_EQ(CreateNetHandle(&h, model_test::DayModel().c_str()), 0);
    // The destroy still returns 0 after this failure, so only the log tells that the unload went
    // wrong.
    nnhost::FailNthUnload(1);
    EXPECT_EQ(DestroyNetHandle(&h), 0);
    model_test::ExpectErrorLogged(log, "Model Unload failed! NNErrorCode=6\n");
    EXPECT_TRUE(log.Contains("DestroyNetHandle OK"));
    ExpectAdapterEmpty("failed unload");
    nnhost::ResetFaults();
}

}  // namespace

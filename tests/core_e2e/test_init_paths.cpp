// VimoraInit's paths that reach the fusion-mask task: the day and night
// files, a missing table file, a crop rectangle beyond the mask, the split
// of the caller's stacked masks, TestInfos after success, the function name
// of Init's timing lines and of a failed crop copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camalloc.h"
#include "capture.h"
#include "support/test_support.h"
#include "vimora_version.h"
#include "zlnnadapter/nn_adapter_host.h"

namespace {

using e2e::Capture;
using e2e::DataCopy;
using vimora_test::LogCapture;
using vimora_test::ScopedProperty;

int32_t Init(Capture& c, void** handle) {
    return VimoraInit(handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
}

// A missing basis-table file fails Init only after the fusion-mask task has
// ended: its timing line and its verdict in TestInfos come before the
// failure, and nothing is left behind. Day and night. The bundle has no
// manifest, which would refuse the missing file before the GPU.
TEST(InitPaths, MissingBackgroundTableFailsAfterTheFusionTask) {
    ScopedProperty timing("vendor.pmu.enable", "1");
    const struct {
        int luxIdx;
        const char* missing;
        const char* path;
    } cases[] = {{200, "lutb.raw", "/lutb.raw"}, {400, "night/lutb.raw", "/night/lutb.raw"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.missing);
        DataCopy data({k.missing, "VimoraBundle.manifest"});
        auto capture = Capture::Synthetic();
        capture->in.fileRootPath = data.Path().c_str();
        capture->in.luxIdx = k.luxIdx;
        const e2e::Resources before = e2e::Measure();
        void* handle = nullptr;
        LogCapture log;
        EXPECT_EQ(Init(*capture, &handle), -1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(log.Contains(std::string("lutsBPath ") + data.Path() + k.path));
        const int failed = log.IndexOf("load lutsB failed\n");
        const int taskEnd = log.IndexOf("GenFusionMask cost:");
        const int initFailed = log.IndexOf("VimoraCore Init failed!!!\n");
        ASSERT_GE(failed, 0) << e2e::LogText();
        ASSERT_GE(taskEnd, 0) << e2e::LogText();
        EXPECT_LT(taskEnd, initFailed);
        EXPECT_LT(failed, initFailed);
        EXPECT_FALSE(log.Contains("CreateNetHandle"));
        EXPECT_EQ(capture->Infos().maskCheckRet, 0);  // written by the finished task
        EXPECT_EQ(capture->Infos().initRet, -1);
        EXPECT_TRUE(capture->ImageUnchanged());
        const e2e::Resources after = e2e::Measure();
        EXPECT_EQ(after.pooledBuffers, before.pooledBuffers);
        EXPECT_EQ(after.clObjects, 0u);
    }
}

// A network that cannot be created fails Init after the fusion-mask task has
// ended, and Init itself releases the GPU context.
TEST(InitPaths, FailedNetworkCreationWaitsAndReleasesTheGpu) {
    auto capture = Capture::Synthetic();
    nnhost::FailNthManagerCreate(1);
    void* handle = nullptr;
    LogCapture log;
    EXPECT_EQ(Init(*capture, &handle), -1);
    nnhost::ResetFaults();
    EXPECT_EQ(handle, nullptr);
    const int failed = log.IndexOf("CreateNetHandle error\n");
    ASSERT_GE(failed, 0) << e2e::LogText();
    EXPECT_LT(failed, log.IndexOf("VimoraCore Init failed!!!\n"));
    EXPECT_FALSE(log.Contains("DeinitGPU failed!"));
    EXPECT_EQ(capture->Infos().maskCheckRet, 0);  // the task finished first
    EXPECT_TRUE(capture->ImageUnchanged());
    const e2e::Resources r = e2e::Measure();
    EXPECT_EQ(r.pooledBuffers, 0u);
    EXPECT_EQ(r.clObjects, 0u);
    EXPECT_EQ(nnhost::GetStats().liveManagers, 0u);
}

// At a lux index at or above the tuning file's threshold the night model
// and tables are read.
TEST(InitPaths, NightFilesAtHighLux) {
    const struct {
        int luxIdx;
        const char* dir;
    } cases[] = {{379, ""}, {380, "/night"}, {900, "/night"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.luxIdx);
        auto capture = Capture::Synthetic();
        capture->in.luxIdx = k.luxIdx;
        LogCapture log;
        const Capture::Results r = capture->RunAll();
        EXPECT_EQ(r.init, 0);
        EXPECT_EQ(r.process, 0);
        const std::string root = e2e::DataDir() + k.dir;
        EXPECT_TRUE(log.Contains("lutsFPath " + root + "/lutf.raw\n"));
        EXPECT_TRUE(log.Contains("lutsBPath " + root + "/lutb.raw\n"));
        EXPECT_TRUE(log.Contains("modelPath " + root + "/Vimora.bin\n"));
    }
}

// A crop rectangle beyond the mask is logged for both masks and Init goes on
// to the fusion-mask task, which finds nothing of the masks copied. The
// corner's sum with the size must not wrap: a rectangle at the top of the
// int range would otherwise pass and be copied from far outside the mask.
TEST(InitPaths, CropRectangleBeyondTheMaskIsLoggedAndInitGoesOn) {
    const int kStride = Capture::Synthetic()->in.mask.wStride;
    const struct {
        const char* what;
        CropRect rect;  // h is the stacked height; each mask gets half
    } cases[] = {
        {"beyond the stride", CropRect{8, 0, kStride, 120, 1}},
        {"x near the int limit", CropRect{INT32_MAX - 3, 0, 8, 120, 1}},
        {"y near the int limit", CropRect{0, INT32_MAX - 30, 8, 120, 1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto capture = Capture::Synthetic();
        capture->in.maskCropRect = k.rect;
        void* handle = nullptr;
        LogCapture log;
        EXPECT_EQ(Init(*capture, &handle), -1);
        const CropRect& r = k.rect;
        const std::string invalid = "invalid parameter: startx[" + std::to_string(r.x) + "] dstW[" +
                                    std::to_string(r.w) + "] srcW[160] startY[" + std::to_string(r.y) + "] dstH[" +
                                    std::to_string(r.h / 2) + "] srcH[120]";
        const auto lines = log.Find(invalid);
        ASSERT_EQ(lines.size(), 2u) << e2e::LogText();
        EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "CropImageNew");
        EXPECT_GT(log.IndexOf("the Mask or skinMask is not valid!"), log.IndexOf(invalid));
        EXPECT_EQ(capture->Infos().maskCheckRet, 2);
        EXPECT_TRUE(capture->ImageUnchanged());
    }
}

// With the timing switch, the timing line of every section Init holds names
// Init, also where a helper of Init runs the section.
TEST(InitPaths, TimingLinesOfInitsSectionsNameInit) {
    ScopedProperty timing("vendor.pmu.enable", "1");
    auto capture = Capture::Synthetic();
    void* handle = nullptr;
    LogCapture log;
    ASSERT_EQ(Init(*capture, &handle), 0) << e2e::LogText();
    for (const char* section : {"ReadXml", "CheckInputParams", "CropImage", "CalcBlendingTable", "ReadFile",
                                "CreateNetHandle", "morvexGenFusionMask"}) {
        SCOPED_TRACE(section);
        const auto lines = log.Find(std::string(" ") + section + " cost: ");
        ASSERT_EQ(lines.size(), 1u) << e2e::LogText();
        EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "Init");
    }
    EXPECT_EQ(VimoraDeInit(&handle), 0);
}

// A failed allocation of either cropped mask fails Init with its message
// under Init's name.
TEST(InitPaths, FailedCropCopyIsLoggedInInit) {
    auto capture = Capture::Synthetic();
    void* handle = nullptr;
    camalloc::ResetStats();
    ASSERT_EQ(Init(*capture, &handle), 0) << e2e::LogText();
    const size_t count = camalloc::GetStats().mallocCalls;
    ASSERT_EQ(VimoraDeInit(&handle), 0);
    std::vector<std::string> seen;
    for (size_t k = 1; k <= count; ++k) {
        capture->Restore();
        camalloc::FailNthAllocation(k);
        handle = nullptr;
        LogCapture log;
        const int32_t ret = Init(*capture, &handle);
        camalloc::FailNthAllocation(0);
        for (const char* name : {"cropMaskUnq", "cropSkinMaskUnq"}) {
            const auto lines = log.Find(std::string("Error! buffer failed, ") + name + " = (nil)");
            if (!lines.empty()) {
                seen.push_back(name);
                EXPECT_EQ(ret, -1);
                EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "Init") << name;
            }
        }
        if (handle != nullptr) {
            VimoraDeInit(&handle);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"cropMaskUnq", "cropSkinMaskUnq"}));
}

// Init rewrites the mask fields of the caller's block: the portrait mask is
// the upper half, the skin mask the lower half of the same buffer.
TEST(InitPaths, SplitsTheStackedMasksInTheCallersBlock) {
    auto capture = Capture::Synthetic();
    AiLutInput& in = capture->in;
    const MaskPlane m = in.mask;
    in.maskCropRect = CropRect{0, 0, m.width, m.height, 1};
    void* handle = nullptr;
    ASSERT_EQ(Init(*capture, &handle), 0) << e2e::LogText();
    EXPECT_EQ(+in.mask.height, m.height / 2);
    EXPECT_EQ(+in.mask.width, m.width);
    EXPECT_EQ(+in.mask.data, +m.data);
    EXPECT_EQ(+in.skinMask.width, m.width);
    EXPECT_EQ(+in.skinMask.height, m.height / 2);
    EXPECT_EQ(+in.skinMask.wStride, m.wStride);
    EXPECT_EQ(+in.skinMask.hStride, m.hStride);
    EXPECT_EQ(+in.skinMask.data, m.data + static_cast<size_t>(m.height / 2) * m.wStride);
    EXPECT_EQ(+in.maskCropRect.h, m.height / 2);
    EXPECT_EQ(+in.skinMaskCropRect.x, 0);
    EXPECT_EQ(+in.skinMaskCropRect.w, m.width);
    EXPECT_EQ(+in.skinMaskCropRect.h, m.height / 2);
    EXPECT_EQ(+in.skinMaskCropRect.valid, 1);
    EXPECT_EQ(VimoraDeInit(&handle), 0);
}

// TestInfos after a successful Init and Process.
TEST(InitPaths, TestInfosAfterSuccess) {
    auto capture = Capture::Synthetic();
    LogCapture log;
    const Capture::Results r = capture->RunAll();
    ASSERT_EQ(r.init, 0) << e2e::LogText();
    EXPECT_EQ(r.process, 0);
    EXPECT_EQ(r.deinit, 0);
    const e2e::Diag t = capture->Infos();
    const std::string version(t.VMversion);
    // "MAJOR.MINOR hh:mm:ss Mmm dd yyyy", the version of project() in CMakeLists.txt.
    EXPECT_EQ(version.rfind(VIMORA_VERSION_TEXT " ", 0), 0u) << version;
    EXPECT_EQ(version.size(), sizeof(VIMORA_VERSION_TEXT) - 1 + 1 + 8 + 1 + 11) << version;
    for (size_t i = version.size(); i < sizeof(t.VMversion); ++i) {
        EXPECT_EQ(t.VMversion[i], 0) << i;
    }
    EXPECT_EQ(t.faceCheckRet, 0);
    EXPECT_EQ(t.maskCheckRet, 0);
    EXPECT_EQ(t.initRet, 0);
    EXPECT_EQ(t.processRet, 0);
    // No step writes the timing fields: they keep Init's preset.
    for (float v : {t.initCostTime, t.procCostTime, t.PreProcGpuCostTime, t.NetCostTime, t.PostProcGpuCostTime}) {
        EXPECT_EQ(v, -1.0f);
    }
    EXPECT_NE(t.modelOutput0Scale, -1.0f);
    // The twelve fields in record order.
    char line[640];
    snprintf(line, sizeof(line),
             "TestInfos: VMversion = %s; modelOutput0Offset = %d; modelOutput0Scale = %f; faceCheckRet = 0; "
             "maskCheckRet = 0; initRet = 0; processRet = 0; initCostTime = -1.000000; procCostTime = -1.000000; "
             "PreProcGpuCostTime = -1.000000; NetCostTime = -1.000000; PostProcGpuCostTime = -1.000000;",
             t.VMversion, t.modelOutput0Offset, static_cast<double>(t.modelOutput0Scale));
    EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(capture->ChangedPaddingBytes(), 0u);
    EXPECT_GT(capture->ChangedImageBytes(), 0u);
}

}  // namespace

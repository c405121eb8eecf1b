// Teardown of a core that holds a network and a GPU context, through the
// entry point: both are brought up for real (the network in the host
// adapter, the GPU context on PoCL behind the vendor layer, with the
// warm-up's import in the memory cache and a pooled buffer in the core), and
// every one of them is gone afterwards. The network runs on OpenCV's own
// threads, which ThreadSanitizer cannot see, so this suite is not in the
// threads label.
#include <gtest/gtest.h>

#include <string>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "camalloc.h"
#include "core/vimora_core.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/gpu_bringup.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"
#include "zlnnadapter/nn_adapter_host.h"

namespace {

using vimora_test::LogCapture;

TEST(VimoraDeInit, ReleasesTheNetworkAndTheGpuContext) {
    ASSERT_EQ(nnhost::GetStats().liveManagers, 0u);
    ASSERT_EQ(VimoraClLayerLiveObjects(), 0u);
    const size_t buffersBefore = camalloc::GetStats().liveBuffers;

    auto* core = new vimora::VimoraCore();
    core->allocator = *camalloc::Allocator();
    const std::string model = vimora_test::DataDir() + "/Vimora.bin";
    ASSERT_EQ(CreateNetHandle(core->netHandle.Slot(), model.c_str()), 0) << model;
    TRetCode gpuRet = RC_Error;
    vimora::InitGPU(&core->clHandle, &core->allocator, vimora_test::DataDir(), &core->clImgPitchAlign, gpuRet);
    ASSERT_EQ(gpuRet, 0);
    core->maskBlurUnq = vimora::MakeMemPoolUniquePtr<uint8_t>(64, &core->allocator, "Init", vimora::MallocParam());
    ASSERT_TRUE(core->maskBlurUnq);

    // Everything is up: the adapter's manager and model, the context with its
    // queue and program, the warm-up buffer's allocation in the import cache
    // (pooled buffers lie at a non-zero offset), the core's pooled buffer.
    const nnhost::Stats up = nnhost::GetStats();
    EXPECT_GE(up.liveManagers, 1u);
    EXPECT_GE(up.loadedModels, 1u);
    EXPECT_GE(up.liveTensors, 1u);
    EXPECT_GE(VimoraClLayerLiveObjects(), 3u);
    EXPECT_EQ(VimoraClLayerLiveImports(), 1u);
    EXPECT_EQ(vimora::OpenCLClMemManager::GetInstance().CachedContextCount(), 1u);
    EXPECT_EQ(camalloc::GetStats().liveBuffers, buffersBefore + 1);

    void* handle = core;
    LogCapture log;
    EXPECT_EQ(VimoraDeInit(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.Find("failed").empty()) << log.Lines().back().text;

    const nnhost::Stats down = nnhost::GetStats();
    EXPECT_EQ(down.liveManagers, 0u);
    EXPECT_EQ(down.loadedModels, 0u);
    EXPECT_EQ(down.liveTensors, 0u);
    EXPECT_EQ(VimoraClLayerLiveObjects(), 0u);
    EXPECT_EQ(VimoraClLayerLiveImports(), 0u);
    EXPECT_EQ(vimora::OpenCLClMemManager::GetInstance().CachedContextCount(), 0u);
    EXPECT_EQ(camalloc::GetStats().liveBuffers, buffersBefore);
    EXPECT_EQ(camalloc::GetStats().badReleases, 0u);
}

}  // namespace

/*
 * Brings the GPU up before each test and looks for leftovers after it: pooled buffers must be back
 * at their starting count, while OpenCL objects and imports are counted only after DeinitGPU and
 * must be zero.
 */
#include "support/gpu_stage_test.h"

#include "camalloc.h"
#include "gpu/gpu_bringup.h"
#include "support/gpu_test_support.h"
#include "vimora_cl_layer.h"

namespace vimora_test {

void GpuStageTest::SetUp() {
    livePooledAtStart = camalloc::GetStats().liveBuffers;
    ASSERT_EQ(handle.Init(false), 0);
    ASSERT_EQ(handle.BuildCLFile(gpu_test::KernelBinaryPath()), 0);
}

void GpuStageTest::TearDown() {
    EXPECT_EQ(camalloc::GetStats().liveBuffers, livePooledAtStart) << "pooled buffers left behind";
    vimora::DeinitGPU(&handle);
    EXPECT_EQ(VimoraClLayerLiveObjects(), 0u) << "OpenCL objects left behind";
    EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);
}

}  // namespace vimora_test

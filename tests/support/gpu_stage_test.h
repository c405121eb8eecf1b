// The fixture of the GPU stage tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "gpu/opencl_handle.h"

namespace vimora_test {

// A GPU handle brought up from the bundle's kernel binary. At the end of
// each test the GPU is torn down and no OpenCL object, import or pooled
// buffer may be left. Suites using it link the OpenCL layer.
class GpuStageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    vimora::OpenCLHandle handle;
    size_t livePooledAtStart = 0;
};

}  // namespace vimora_test

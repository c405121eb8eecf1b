// Teardown of a core that holds a network, through the entry point. The
// network runs on OpenCV's own threads, which ThreadSanitizer cannot see, so
// this suite is not in the threads label.
#include <gtest/gtest.h>

#include <string>

#include "core/vimora_core.h"
#include "support/test_support.h"

namespace {

using vimora_test::LogCapture;

TEST(VimoraDeInit, ReleasesTheNetworkAndTheGpuContext) {
    auto* core = new vimora::VimoraCore();
    const std::string model = vimora_test::DataDir() + "/Vimora.bin";
    ASSERT_EQ(CreateNetHandle(&core->netHandle, model.c_str()), 0) << model;
    void* handle = core;
    LogCapture log;
    EXPECT_EQ(VimoraDeInit(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.Find("failed").empty()) << log.Lines().back().text;
}

}  // namespace

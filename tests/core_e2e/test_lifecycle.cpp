// Many captures in one process: Init, Process and DeInit repeated leave no
// pooled buffer, OpenCL object, file descriptor or mapped region behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include "capture.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using e2e::Capture;

// Fewer cycles under the sanitizers, whose runs are several times slower;
// the leak checker still sees every cycle's releases.
// Under them only the mappings of files and shared memory are compared: the
// sanitizers' own allocators map memory as they go. A cross build whose
// tests run under an emulator (VIMORA_TESTS_EMULATED) also takes fewer
// cycles: each one is tens of times slower there, and growth shows in 40.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCycles = 40;
constexpr bool kAllMappings = false;
#elif defined(VIMORA_TESTS_EMULATED)
constexpr int kCycles = 40;
constexpr bool kAllMappings = true;
#else
constexpr int kCycles = 200;
constexpr bool kAllMappings = true;
#endif
constexpr int kWarmUp = 3;  // first launches compile kernels and grow pools

TEST(Lifecycle, RepeatedCapturesLeaveNothingBehind) {
    // One malloc arena: glibc gives each new thread (the runtime's workers
    // are new threads for every capture) an arena of its own up to eight per
    // core and never unmaps them, which would count as mapped regions here.
    mallopt(M_ARENA_MAX, 1);
    auto capture = Capture::Synthetic();
    for (int i = 0; i < kWarmUp; ++i) {
        capture->Restore();
        const Capture::Results r = capture->RunAll();
        ASSERT_EQ(r.init, 0) << e2e::LogText();
        ASSERT_EQ(r.process, 0);
        ASSERT_EQ(r.deinit, 0);
    }
    const e2e::Resources start = e2e::Measure();
    const std::string mapsBefore = vimora_test::Slurp("/proc/self/maps");
    EXPECT_EQ(start.pooledBuffers, 0u);
    EXPECT_EQ(start.clObjects, 0u);
    EXPECT_EQ(start.clImports, 0u);
    for (int i = 0; i < kCycles; ++i) {
        capture->Restore();
        const Capture::Results r = capture->RunAll();
        ASSERT_EQ(r.init, 0) << "cycle " << i;
        ASSERT_EQ(r.process, 0) << "cycle " << i;
        ASSERT_EQ(r.deinit, 0) << "cycle " << i;
    }
    const e2e::Resources end = e2e::Measure();
    EXPECT_EQ(end.pooledBuffers, 0u);
    EXPECT_EQ(end.clObjects, 0u);
    EXPECT_EQ(end.clImports, 0u);
    EXPECT_EQ(end.fds, start.fds) << ToString(start) << " -> " << ToString(end);
    EXPECT_EQ(end.namedMappings, start.namedMappings) << ToString(start) << " -> " << ToString(end);
    if (kAllMappings) {
        EXPECT_EQ(end.mappings, start.mappings) << ToString(start) << " -> " << ToString(end) << "\nbefore:\n"
                                                << mapsBefore << "\nafter:\n"
                                                << vimora_test::Slurp("/proc/self/maps");
    }
}

}  // namespace

// "AdaintTriLinear1" against AdaintTriLinearForwardCpu, and the refusals and
// sampler lifetime of AdaintTriLinearGpu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "camalloc.h"
#include "support/gpu_test_support.h"
#include "support/lut_gpu_support.h"
#include "model/byte_to_float.h"
#include "model/lut_geometry.h"
#include "model/trilinear_cpu.h"
#include "stages/tables/trilinear_gpu.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace {

using namespace lut_test;
using vimora_test::LogCapture;

// Largest difference allowed per output value, as the two sides calculate in float with their own
// order of operations.
constexpr float kMaxAbsDiff = 1e-5f;
// Must be a value that the lookup can't produce, because the test takes any output equal to it as
// not written.
constexpr float kUnwritten = -777.0f;  // fill of the float outputs

struct TriBuffers {
    // Copies the image and both regions' tables into caller buffers, so a temporary LutSet may be
    // passed. Each map, table and coordinate entry takes 4 bytes, and the outputs hold one float
    // per image byte.
    TriBuffers(const RgbImage& img, const LutSet& luts)
        : rgb(img.rgb.size()),
          mapF(vimora::kLutCoordMapInts * 4),
          mapB(vimora::kLutCoordMapInts * 4),
          lutF(vimora::kMergedLutFloats * 4),
          lutB(vimora::kMergedLutFloats * 4),
          coordF(vimora::kLutCoordFloats * 4),
          coordB(vimora::kLutCoordFloats * 4),
          outF(img.rgb.size() * 4),
          outB(img.rgb.size() * 4) {
        rgb.CopyFrom(img.rgb);
        mapF.CopyFrom(luts.f.map);
        mapB.CopyFrom(luts.b.map);
        lutF.CopyFrom(luts.f.merged);
        lutB.CopyFrom(luts.b.merged);
        coordF.CopyFrom(luts.f.coord);
        coordB.CopyFrom(luts.b.coord);
        // The outputs are filled as floats, not as bytes, since the tests look for this exact
        // value.
        std::fill(outF.as<float>(), outF.as<float>() + img.rgb.size(), kUnwritten);
        std::fill(outB.as<float>(), outB.as<float>() + img.rgb.size(), kUnwritten);
    }
    // The width is also passed as the stride, so images are tightly packed. lutBOverride replaces
    // only the second region's table, which lets a test pass a pointer the allocator has never
    // seen.
    TRetCode Run(vimora::OpenCLHandle* h, int width, int height, const void* lutBOverride = nullptr) {
        const float* b = lutBOverride != nullptr ? static_cast<const float*>(lutBOverride) : lutB.as<float>();
        return vimora::AdaintTriLinearGpu(h, camalloc::Allocator(), rgb.data(), mapF.as<int32_t>(), mapB.as<int32_t>(),
                                          lutF.as<float>(), b, coordF.as<float>(), coordB.as<float>(), 0, height, width,
                                          width, 0, outF.as<float>(), outB.as<float>());
    }
    CallerBuffer rgb, mapF, mapB, lutF, lutB, coordF, coordB, outF, outB;
};

// The CPU form on the whole 2 x 2 blocks of the image (the kernel leaves an
// odd last row or column unwritten).
std::vector<float> CpuTable(const RgbImage& img, const RegionLut& lut) {
    // The bytes become floats first, because the CPU form takes its input in float while the GPU
    // form is given the bytes directly.
    std::vector<float> x(img.rgb.size());
    vimora::UsChar2FloatMaxMin(x.data(), img.rgb.data(), static_cast<int>(x.size()));
    // Starts at zero. Values in an odd last row or column are of no use to the caller, which skips
    // those pixels.
    std::vector<float> out(x.size());
    // The CPU form reads the table in channel-major order, while the GPU buffers get the merged
    // one. channelMajor() is called within the argument list, so even a temporary result lives
    // until the call returns.
    vimora::AdaintTriLinearForwardCpu(x.data(), lut.channelMajor().data(), lut.coord.data(), img.width, img.height,
                                      vimora::kLutDim, 3, out.data());
    return out;
}

class TriLinear : public GpuStageTest {};

TEST_F(TriLinear, MatchesTheCpuFormForBothRegions) {
    const struct {
        const char* name;
        std::function<RgbImage()> image;
        uint32_t seed;
    } cases[] = {
        {"astronaut", [] { return Astronaut(); }, 21},
        {"gradient odd", [] { return Gradient(257, 131); }, 22},
        {"saturated", [] { return Saturated(64, 32); }, 23},
        {"flat grey", [] { return FlatGrey(16, 16, 77); }, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbImage img = c.image();
        // A seed per case gives each image its own tables but keeps a failure repeatable.
        const LutSet luts = RandomLuts(c.seed);
        TriBuffers bufs(img, luts);
        VimoraClLayerResetCounts();
        ASSERT_EQ(bufs.Run(&handle, img.width, img.height), 0);
        // One work item handles a 2 x 2 block, so 257 x 131 is launched as 128x65. The local size
        // 4x256 is a fixed part of the key and doesn't depend on the image.
        const std::string launch = "Launch:AdaintTriLinear1 " + std::to_string(img.width / 2) + "x" +
                                   std::to_string(img.height / 2) + "/4x256";
        EXPECT_EQ(VimoraClLayerCallCount(launch.c_str()), 1u) << launch;
        const std::vector<float> wantF = CpuTable(img, luts.f);
        const std::vector<float> wantB = CpuTable(img, luts.b);
        float maxF = 0.0f;
        float maxB = 0.0f;
        size_t unwrittenInside = 0;
        size_t writtenOutside = 0;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                // Clearing the lowest bit gives the extent of whole blocks. For 257 x 131 that is
                // x below 256 and y below 130; the rest must keep its fill.
                const bool inside = x < (img.width & ~1) && y < (img.height & ~1);
                for (int k = 0; k < 3; ++k) {
                    const size_t i = (static_cast<size_t>(y) * img.width + x) * 3 + k;
                    const float gf = bufs.outF.as<float>()[i];
                    const float gb = bufs.outB.as<float>()[i];
                    if (!inside) {
                        // Each comparison adds 0 or 1, so the sum counts both regions' outputs.
                        writtenOutside += (gf != kUnwritten) + (gb != kUnwritten);
                        continue;
                    }
                    // Counted apart from the differences, so that a block the kernel never reached
                    // is reported as such and not just as a large error.
                    unwrittenInside += (gf == kUnwritten) + (gb == kUnwritten);
                    maxF = std::max(maxF, std::fabs(gf - wantF[i]));
                    maxB = std::max(maxB, std::fabs(gb - wantB[i]));
                }
            }
        }
        EXPECT_LE(maxF, kMaxAbsDiff);
        EXPECT_LE(maxB, kMaxAbsDiff);
        EXPECT_EQ(unwrittenInside, 0u);
        EXPECT_EQ(writtenOutside, 0u);
        EXPECT_TRUE(bufs.outF.SurroundIntact() && bufs.outB.SurroundIntact());
        // Printed on success too, which shows how much room is left below kMaxAbsDiff.
        printf("[ %s ] largest difference F %.3g, B %.3g\n", c.name, maxF, maxB);
    }
}

TEST_F(TriLinear, TimedSection) {
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    const RgbImage img = RandomRgb(8, 4, 14);
    TriBuffers bufs(img, RandomLuts(27));
    LogCapture log;
    ASSERT_EQ(bufs.Run(&handle, 8, 4), 0);
    const auto timed = log.Find("[ALGOTIME]");
    // Fatal, because timed[0] is read next. It also requires that the stage logs a single section,
    // with no inner ones.
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_NE(timed[0].text.find(" AdaintTriLinearGpu cost: "), std::string::npos);
}

// A merged table the allocator does not know is refused although the line
// does not show its descriptor; null inputs and bad sizes likewise.
TEST_F(TriLinear, RefusesBadInput) {
    const RgbImage img = RandomRgb(8, 4, 5);
    const LutSet luts = RandomLuts(25);
    TriBuffers bufs(img, luts);
    // Has the full length of a merged table, so its address is the only reason to refuse it.
    std::vector<float> heap(vimora::kMergedLutFloats);
    {
        LogCapture log;
        // The null code is expected although the pointer isn't null: a failed lookup in the
        // allocator is reported in the same way.
        EXPECT_EQ(bufs.Run(&handle, 8, 4, heap.data()), RC_NullPointer);
        const auto lines = log.Find("Error! nullptr! iRgbIbuf=");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text.find("lutMerged"), std::string::npos);
    }
    {
        LogCapture log;
        // Called directly, as Run always passes its own maps. The first region's map is the null
        // one here.
        EXPECT_EQ(vimora::AdaintTriLinearGpu(&handle, camalloc::Allocator(), bufs.rgb.data(), nullptr,
                                             bufs.mapB.as<int32_t>(), bufs.lutF.as<float>(), bufs.lutB.as<float>(),
                                             bufs.coordF.as<float>(), bufs.coordB.as<float>(), 0, 4, 8, 8, 0,
                                             bufs.outF.as<float>(), bufs.outB.as<float>()),
                  RC_NullPointer);
        EXPECT_TRUE(log.Contains("Error! nullptr! clHandle="));
    }
    {
        // The outputs are looked up without a null test of their own.
        LogCapture log;
        EXPECT_EQ(vimora::AdaintTriLinearGpu(&handle, camalloc::Allocator(), bufs.rgb.data(), bufs.mapF.as<int32_t>(),
                                             bufs.mapB.as<int32_t>(), bufs.lutF.as<float>(), bufs.lutB.as<float>(),
                                             bufs.coordF.as<float>(), bufs.coordB.as<float>(), 0, 4, 8, 8, 0, nullptr,
                                             bufs.outB.as<float>()),
                  RC_NullPointer);
        // "(nil)" is how glibc prints a null pointer with %p. The message names the buffer that
        // was looked up, which tells this refusal from the null test of the inputs.
        EXPECT_TRUE(log.Contains("lutedFIbuf=(nil)"));
    }
    // A height of 1 holds no whole block. At 8 x 6 the image needs 8 * 6 * 3 = 144 bytes, but the
    // buffer was made for 8 x 4 and has 96.
    const struct {
        int w, h;
        const char* message;
    } sizes[] = {{0, 4, "Error! invalid size!"}, {8, 1, "Error! invalid size!"}, {8, 6, "buffer too small! iRgb"}};
    for (const auto& z : sizes) {
        LogCapture log;
        VimoraClLayerResetCounts();
        EXPECT_EQ(bufs.Run(&handle, z.w, z.h), RC_InvalidArgument);
        EXPECT_TRUE(log.Contains(z.message)) << z.message;
        // Bad sizes must be refused before the sampler is created, so there is nothing to release
        // on that path.
        EXPECT_EQ(VimoraClLayerCallCount("clCreateSampler"), 0u);
    }
}

// The sampler lives for the call only: after a failed launch, a failed wait
// or a failed sampler creation the layer holds exactly the objects it held
// before (the memory objects cached by the manager), once the handle's
// queue has been waited for.
TEST_F(TriLinear, SamplerReleasedOnEveryExit) {
    const RgbImage img = RandomRgb(8, 4, 6);
    TriBuffers bufs(img, RandomLuts(26));
    // This first run must come before the count is taken: it fills the cache of memory objects,
    // which would otherwise look like a leak in the runs that follow.
    ASSERT_EQ(bufs.Run(&handle, 8, 4), 0);
    const size_t cached = VimoraClLayerLiveObjects();
    // The three rows fail after the sampler exists, at the launch and at the wait, and at its
    // creation, where there is no sampler to release.
    const struct {
        const char* entry;
        const char* message;
    } cases[] = {{"clEnqueueNDRangeKernel", "open call failed!"},
                 {"clFinish", "open finish failed!"},
                 {"clCreateSampler", "clCreateSampler failed!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        VimoraClLayerResetCounts();
        // One failure is armed after the counts are cleared, then disarmed before handle.Finish(),
        // which must succeed even in the clFinish row.
        VimoraClLayerFailNext(c.entry, 1, CL_OUT_OF_RESOURCES);
        LogCapture log;
        EXPECT_EQ(bufs.Run(&handle, 8, 4), RC_Error);
        VimoraClLayerFailNext(c.entry, 0, 0);
        EXPECT_TRUE(log.Contains(c.message));
        // The layer counts the call even when it is made to fail, so 1 is right for the third row
        // too. It also shows that creation isn't tried again after an error.
        EXPECT_EQ(VimoraClLayerCallCount("clCreateSampler"), 1u);
        // A failed wait leaves the launch's event with the handle until its
        // next wait; only the sampler must be gone.
        EXPECT_EQ(handle.Finish(), 0);
        EXPECT_EQ(VimoraClLayerLiveObjects(), cached);
    }
    // A normal run after the failures must still work and must return to the same count, so the
    // success path releases its sampler as well.
    ASSERT_EQ(bufs.Run(&handle, 8, 4), 0);
    EXPECT_EQ(VimoraClLayerLiveObjects(), cached);
}

}  // namespace

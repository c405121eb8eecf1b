// "Nv21ToRgbGpu" against the CPU conversion: oRgb byte for byte, oRgbNorm
// bit for bit the bytes / 255 of UsChar2FloatMaxMin, for NV12 and NV21 with
// a padded stride; and the refusals of the host side.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/byte_to_float.h"
#include "support/gpu_test_support.h"
#include "support/resample_test_util.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "stages/colour/yuv_rgb_convert_gpu.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace {

using resample_test::CallerBuffer;
using resample_test::FirstDifference;

// Runs Yuv2RgbGpu on buffers prefilled with known bytes and compares the results bit for bit with
// the CPU conversion, including the pixels that must stay unwritten. The refusal tests start from
// a small valid 8 x 6 call, change one argument or make one GPU step fail, and tell the stages
// apart by return code and log line. Call counts, injected failures and recorded lookups are kept
// outside the tests' own variables, so they are reset around the call they belong to.
constexpr uint8_t kRgbFill = 0xC3;
// One repeated byte, so that a memset of a float rebuilds exactly the bits of an untouched output
// value.
constexpr uint8_t kNormFill = 0x7B;  // every float of the norm output starts as 0x7B7B7B7B

struct ConvertCase {
    const char* name;
    ImageRawType type;
    bool photo;  // the sample portrait (512 x 600), else random bytes
    int width, height, stride;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConvertCase; without it a failing case is printed as raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

// The odd sizes leave an edge unconverted: 511 x 599 converts 510 x 598 pixels, and 333 x 77
// converts 332 x 76. The last case has no row padding, as its stride equals its width.
const ConvertCase kConvertCases[] = {
    {"PhotoNv12PaddedStride", NV12, true, 512, 600, 576},
    {"PhotoNv21PaddedStride", NV21, true, 512, 600, 576},
    {"RandomNv21OddSize", NV21, false, 511, 599, 515},
    {"RandomNv12OddSize", NV12, false, 333, 77, 333},
};

class ConvertMatchesCpu : public resample_test::GpuStageTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertMatchesCpu, SameBytesAndFractions) {
    const ConvertCase& c = GetParam();
    // Full-height luma rows, then half as many chroma rows of the same stride. The division comes
    // first and rounds down: 515 * 599 + 515 * (599 / 2 = 299) = 462470 bytes.
    const size_t yuvBytes = static_cast<size_t>(c.stride) * c.height + static_cast<size_t>(c.stride) * (c.height / 2);
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    std::vector<uint8_t> yuv;
    if (c.photo) {
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = resample_test::PortraitRgb(&w, &h);
        // The buffers are sized from the table, so a portrait of another size would not fit them;
        // the test stops here instead.
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        yuv.assign(yuvBytes, 0x33);  // the row padding keeps this
        auto toYuv = c.type == NV21 ? RGBToNV21AddStride : RGBToNV12AddStride;
        ASSERT_EQ(toYuv(yuv.data(), rgb.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                        static_cast<uint16_t>(c.stride), 0),
                  0);
    } else {
        // The seed depends on the width, which gives the two random cases different but repeatable
        // bytes.
        yuv = resample_test::RandomBytes(yuvBytes, 5u + c.width);
    }
    CallerBuffer iYuv(yuvBytes), oRgb(pixels * 3, kRgbFill), oNorm(pixels * 3 * sizeof(float), kNormFill);
    iYuv.Fill(yuv);

    // Height comes before width here, while the CPU converters below take width first. Both are
    // integers, so a swap would compile unnoticed.
    ASSERT_EQ(vimora::Yuv2RgbGpu(&handle, camalloc::Allocator(), iYuv.data(), oRgb.data(), oNorm.as<float>(), c.type,
                                 c.height, c.width, c.stride),
              0);

    // Starts with the fill of oRgb, so the pixels of an odd last row or column, which neither
    // converter writes, compare equal.
    std::vector<uint8_t> want(pixels * 3, kRgbFill);
    auto toRgb = c.type == NV21 ? NV21ToRGBRemoveStride : NV12ToRGBRemoveStride;
    ASSERT_EQ(toRgb(want.data(), yuv.data(), c.width, c.height, c.stride, 0), 0);
    EXPECT_EQ(FirstDifference(oRgb.Bytes(), want, c.width * 3), "");

    // Fractions of the converted pixels; pixels of an odd last row or column
    // keep the fill, as their bytes do.
    std::vector<float> wantNorm(pixels * 3);
    // This also turns the fill bytes of unconverted pixels into fractions (0xC3 gives 195 / 255),
    // which the GPU never writes; the loop below replaces them with the raw fill.
    ASSERT_EQ(UsChar2FloatMaxMin(wantNorm.data(), want.data(), static_cast<int>(want.size())), 0);
    float fill;
    std::memset(&fill, kNormFill, sizeof(fill));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // Halving and doubling rounds down to whole 2 x 2 blocks: width 511 gives 510, so only
            // column 510 counts as unconverted.
            if (x >= c.width / 2 * 2 || y >= c.height / 2 * 2) {
                for (int k = 0; k < 3; ++k) {
                    wantNorm[(static_cast<size_t>(y) * c.width + x) * 3 + k] = fill;
                }
            }
        }
    }
    // Compares bits, not values: a result one rounding step away fails, and the fill pattern is
    // checked exactly.
    EXPECT_EQ(std::memcmp(oNorm.data(), wantNorm.data(), oNorm.size()), 0);
    EXPECT_TRUE(iYuv.SurroundIntact() && oRgb.SurroundIntact() && oNorm.SurroundIntact());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertMatchesCpu, ::testing::ValuesIn(kConvertCases),
                         [](const ::testing::TestParamInfo<ConvertCase>& i) { return std::string(i.param.name); });

using ConvertGpuRefusal = resample_test::GpuStageTest;

TEST_F(ConvertGpuRefusal, Table) {
    constexpr int kW = 8, kH = 6;
    CallerBuffer yuv(kW * kH * 3 / 2), rgb(kW * kH * 3, kRgbFill), norm(kW * kH * 3 * 4, kNormFill);
    // 572 bytes where the 8 x 6 photo needs 576.
    CallerBuffer shortNorm(kW * kH * 3 * 4 - 4);
    std::vector<float> heapNorm(kW * kH * 3);  // not known to the allocator
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    struct Case {
        const char* what;
        vimora::OpenCLHandle* h;
        const zla_algo_mem_allocator_t* alloc;
        const uint8_t* in;
        uint8_t* out;
        float* outNorm;
        int width, height, stride;
        TRetCode code;
        const char* message;
        // Null arguments and bad sizes are refused before the flag is logged, unknown or short
        // buffers after it. Both stages use the same return codes, so this and the message tell
        // which check refused.
        bool logsNv21;  // the flag is logged before the descriptor check
    };
    const char* kNull = "Error! nullptr! clHandle=";
    const char* kSize = "invalid size! width = ";
    // Each row departs from a valid call in one argument. A stride of kW + 2 passes the check
    // against the width but needs 10 * 6 + 10 * 3 = 90 bytes of a 72-byte buffer, so it reaches
    // the later size check.
    const Case cases[] = {
        {"null handle", nullptr, a, yuv.data(), rgb.data(), norm.as<float>(), kW, kH, kW, RC_NullPointer, kNull, false},
        {"null allocator", &handle, nullptr, yuv.data(), rgb.data(), norm.as<float>(), kW, kH, kW, RC_NullPointer,
         kNull, false},
        {"null iYuv", &handle, a, nullptr, rgb.data(), norm.as<float>(), kW, kH, kW, RC_NullPointer, kNull, false},
        {"null oRgb", &handle, a, yuv.data(), nullptr, norm.as<float>(), kW, kH, kW, RC_NullPointer, kNull, false},
        {"null oRgbNorm", &handle, a, yuv.data(), rgb.data(), nullptr, kW, kH, kW, RC_NullPointer, kNull, false},
        {"unknown oRgbNorm", &handle, a, yuv.data(), rgb.data(), heapNorm.data(), kW, kH, kW, RC_NullPointer,
         "Error! nullptr! iYuvIbuf=", true},
        {"zero width", &handle, a, yuv.data(), rgb.data(), norm.as<float>(), 0, kH, kW, RC_InvalidArgument, kSize,
         false},
        {"negative height", &handle, a, yuv.data(), rgb.data(), norm.as<float>(), kW, -kH, kW, RC_InvalidArgument,
         kSize, false},
        {"stride below width", &handle, a, yuv.data(), rgb.data(), norm.as<float>(), kW, kH, kW - 2, RC_InvalidArgument,
         kSize, false},
        {"photo larger than its buffer", &handle, a, yuv.data(), rgb.data(), norm.as<float>(), kW, kH, kW + 2,
         RC_InvalidArgument, "buffer too small!", true},
        {"norm buffer one float short", &handle, a, yuv.data(), rgb.data(), shortNorm.as<float>(), kW, kH, kW,
         RC_InvalidArgument, "buffer too small!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so the kernel count below covers this call alone.
        VimoraClLayerResetCounts();
        vimora_test::LogCapture log;
        EXPECT_EQ(vimora::Yuv2RgbGpu(c.h, c.alloc, c.in, c.out, c.outNorm, NV21, c.height, c.width, c.stride), c.code);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(log.Contains("nv21Type = 1"), c.logsNv21);
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 0u);
        // The rows share both outputs and never refill them, so a stray write in one row also
        // fails the rows after it.
        EXPECT_EQ(rgb.Bytes(), std::vector<uint8_t>(kW * kH * 3, kRgbFill));
        EXPECT_EQ(norm.Bytes(), std::vector<uint8_t>(kW * kH * 3 * 4, kNormFill));
    }
}

// The descriptors are looked up in the order iYuv, oRgb, oRgbNorm, all of
// them before any is tested.
TEST_F(ConvertGpuRefusal, DescriptorLookupOrder) {
    constexpr int kW = 8, kH = 6;
    CallerBuffer yuv(kW * kH * 3 / 2), rgb(kW * kH * 3), norm(kW * kH * 3 * 4);
    std::vector<uint8_t> heapRgb(kW * kH * 3);  // not known to the allocator
    std::vector<const void*>& seen = resample_test::RecordedLookups();
    for (uint8_t* out : {rgb.data(), heapRgb.data()}) {
        const bool known = out == rgb.data();
        SCOPED_TRACE(known ? "all known" : "oRgb unknown");
        // The list is shared by both rounds; uncleared, the second would begin with the first
        // one's three entries.
        seen.clear();
        EXPECT_EQ(vimora::Yuv2RgbGpu(&handle, resample_test::RecordingAllocator(), yuv.data(), out, norm.as<float>(),
                                     NV12, kH, kW, kW),
                  known ? 0 : RC_NullPointer);
        // With oRgb unknown the list must still end with norm; stopping at the first failed lookup
        // would leave two entries.
        EXPECT_EQ(seen, (std::vector<const void*>{yuv.data(), out, norm.data()}));
    }
}

// With the timing switch the conversion ends its section "Nv21ToRgbGpu";
// a refused call ends none.
TEST_F(ConvertGpuRefusal, TimedSection) {
    // Stays on for both calls, so the missing timing line of the second is due to the refusal and
    // not to the switch.
    gpu_test::ScopedSwitch timing("vendor.pmu.enable");
    constexpr int kW = 8, kH = 6;
    CallerBuffer yuv(kW * kH * 3 / 2), rgb(kW * kH * 3), norm(kW * kH * 3 * 4);
    std::vector<uint8_t> heapRgb(kW * kH * 3);  // not known to the allocator
    {
        vimora_test::LogCapture log;
        ASSERT_EQ(vimora::Yuv2RgbGpu(&handle, camalloc::Allocator(), yuv.data(), rgb.data(), norm.as<float>(), NV21, kH,
                                     kW, kW),
                  0);
        const auto timed = log.Find("[ALGOTIME]");
        ASSERT_EQ(timed.size(), 1u);
        EXPECT_NE(timed[0].text.find(" Nv21ToRgbGpu cost: "), std::string::npos);
    }
    vimora_test::LogCapture log;
    ASSERT_EQ(vimora::Yuv2RgbGpu(&handle, camalloc::Allocator(), yuv.data(), heapRgb.data(), norm.as<float>(), NV21, kH,
                                 kW, kW),
              RC_NullPointer);
    EXPECT_FALSE(log.Contains("[ALGOTIME]"));
}

// Only the low byte of the layout decides NV21.
TEST_F(ConvertGpuRefusal, Nv21FlagFromTheLowByte) {
    CallerBuffer yuv(8 * 6 * 3 / 2), rgb(8 * 6 * 3), norm(8 * 6 * 3 * 4);
    // 0x104 has the low byte 4 and counts as NV21, though the whole value is 260. 7 contains the
    // bit of 4 yet gives 0, so the low byte is compared as a number, not tested for a bit.
    for (const auto& [type, flag] : {std::pair<uint32_t, int>{3, 0}, {4, 1}, {0x104, 1}, {7, 0}}) {
        vimora_test::LogCapture log;
        ASSERT_EQ(vimora::Yuv2RgbGpu(&handle, camalloc::Allocator(), yuv.data(), rgb.data(), norm.as<float>(),
                                     static_cast<ImageRawType>(type), 6, 8, 8),
                  0);
        EXPECT_TRUE(log.Contains("nv21Type = " + std::to_string(flag))) << type;
    }
}

}  // namespace

namespace {

// A photo without a whole 2 x 2 block: an empty launch, nothing written,
// success (as the CPU form).
TEST_F(ConvertGpuRefusal, NoWholeBlock) {
    CallerBuffer yuv(16), rgb(16 * 3, kRgbFill), norm(16 * 3 * 4, kNormFill);
    // Halving a side of 1 gives 0 blocks. The largest need is 1 x 8 with stride 1: 8 luma and 4
    // chroma bytes, within the 16 of yuv.
    for (const auto& [w, h] : {std::pair<int, int>{1, 1}, {1, 8}, {8, 1}}) {
        vimora_test::LogCapture log;
        EXPECT_EQ(
            vimora::Yuv2RgbGpu(&handle, camalloc::Allocator(), yuv.data(), rgb.data(), norm.as<float>(), NV12, h, w, w),
            0)
            << w << " x " << h;
        EXPECT_EQ(rgb.Bytes(), std::vector<uint8_t>(16 * 3, kRgbFill)) << w << " x " << h;
        EXPECT_EQ(norm.Bytes(), std::vector<uint8_t>(16 * 3 * 4, kNormFill));
    }
}

}  // namespace

namespace {

// The memory objects of a handle with no context, and a failing wait: each
// gives RC_Error with its line.
TEST_F(ConvertGpuRefusal, GpuFailuresAreReported) {
    constexpr int kW = 8, kH = 6;
    CallerBuffer yuv(kW * kH * 3 / 2), rgb(kW * kH * 3), norm(kW * kH * 3 * 4);
    // Never initialised, so the call passes the argument checks and fails when it creates its
    // memory objects.
    vimora::OpenCLHandle idle;
    {
        vimora_test::LogCapture log;
        EXPECT_EQ(vimora::Yuv2RgbGpu(&idle, camalloc::Allocator(), yuv.data(), rgb.data(), norm.as<float>(), NV12, kH,
                                     kW, kW),
                  RC_Error);
        EXPECT_TRUE(log.Contains("ClMem get failed! iYuvClMem.get="));
    }
    // Makes only the next clFinish fail, so it is armed after the idle handle's call and right
    // before the one under test.
    VimoraClLayerFailNext("clFinish", 1, CL_OUT_OF_RESOURCES);
    vimora_test::LogCapture log;
    EXPECT_EQ(
        vimora::Yuv2RgbGpu(&handle, camalloc::Allocator(), yuv.data(), rgb.data(), norm.as<float>(), NV12, kH, kW, kW),
        RC_Error);
    // Disarms the failure in case the call returned without reaching clFinish, which would
    // otherwise break a later test.
    VimoraClLayerFailNext("clFinish", 0, 0);
    EXPECT_TRUE(log.Contains("open finish failed!"));
}

}  // namespace

// "BilinearChlUint8Gpu" against BilinearChlUint8 with one channel: the same
// bytes for shrinking, enlarging, odd and one-pixel sizes, on the sample
// portrait's mask and on random images; and the refusals of the host side.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/resample_test_util.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/bilinear/bilinear_gpu.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace {

using resample_test::CallerBuffer;
using resample_test::FirstDifference;

constexpr uint8_t kDstFill1 = 0xE1;  // two sentinels: an unwritten byte shows in either image
constexpr uint8_t kDstFill2 = 0x1E;

struct ResizeCase {
    const char* name;
    int srcW, srcH, dstW, dstH;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages, where it would otherwise dump the struct's raw bytes.
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

// The names become test name suffixes and parts of PNG file names, so each must be unique and hold
// only letters, digits and underscores.
const ResizeCase kResizeCases[] = {
    {"Shrink4000x3000To500x375", 4000, 3000, 500, 375},
    {"Enlarge500x375To4000x3000", 500, 375, 4000, 3000},
    {"OddShrink3999x2999To499x377", 3999, 2999, 499, 377},
    {"OddEnlarge499x377To3999x2999", 499, 377, 3999, 2999},
    {"OnePixelToOnePixel", 1, 1, 1, 1},
    {"ImageToOnePixel", 7, 5, 1, 1},
    {"OnePixelToImage", 1, 1, 9, 4},
    {"OneRowToColumn", 13, 1, 1, 11},
};

// GpuStageTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ResizeMatchesCpu : public resample_test::GpuStageTest, public ::testing::WithParamInterface<ResizeCase> {};

// Source 1 is the portrait mask at the source size, source 2 random bytes;
// both destinations start as different sentinels.
TEST_P(ResizeMatchesCpu, SameBytes) {
    const ResizeCase& c = GetParam();
    const size_t srcBytes = static_cast<size_t>(c.srcW) * c.srcH;
    const size_t dstBytes = static_cast<size_t>(c.dstW) * c.dstH;
    // Each buffer has exactly the image's size, so a write just past either end lands on sentinel
    // bytes that SurroundIntact reads.
    CallerBuffer src1(srcBytes), src2(srcBytes), dst1(dstBytes, kDstFill1), dst2(dstBytes, kDstFill2);
    const std::vector<uint8_t> mask = resample_test::PortraitMask(c.srcW, c.srcH);
    // The seed follows from the source width (4000 gives 4011), so a failing case sees the same
    // noise on the next run.
    const std::vector<uint8_t> noise = resample_test::RandomBytes(srcBytes, 11u + c.srcW);
    src1.Fill(mask);
    src2.Fill(noise);

    ASSERT_EQ(vimora::BilinearChlUint8Gpu(&handle, camalloc::Allocator(), dst1.data(), src1.data(), dst2.data(),
                                          src2.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH, c.srcW),
              0);

    // The expected images start from the same fills as the GPU's destinations, so a byte that only
    // one of the two forms writes shows up unless it happens to equal the fill.
    std::vector<uint8_t> want1(dstBytes, kDstFill1), want2(dstBytes, kDstFill2);
    // The CPU form reads the vectors and not src1 and src2, so the expected bytes do not depend on
    // what the GPU call did to its sources.
    ASSERT_EQ(BilinearChlUint8(want1.data(), mask.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH, c.srcW, 1), 0);
    ASSERT_EQ(BilinearChlUint8(want2.data(), noise.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH, c.srcW, 1), 0);
    EXPECT_EQ(FirstDifference(dst1.Bytes(), want1, c.dstW), "") << "portrait mask";
    EXPECT_EQ(FirstDifference(dst2.Bytes(), want2, c.dstW), "") << "random image";
    EXPECT_TRUE(src1.SurroundIntact() && src2.SurroundIntact() && dst1.SurroundIntact() && dst2.SurroundIntact());
    // Of the cases above, those with destination widths 500, 4000 and 3999 leave a PNG; the
    // 499-wide shrink and the tiny sizes do not.
    if (c.dstW >= 500) {
        resample_test::WritePng(std::string("vimora_resize_") + c.name + ".png", dst1.Bytes(), c.dstW, c.dstH);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeMatchesCpu, ::testing::ValuesIn(kResizeCases),
                         [](const ::testing::TestParamInfo<ResizeCase>& i) { return std::string(i.param.name); });

using ResizeSmallSizes = resample_test::GpuStageTest;

// Small sources and destinations in every combination of a few widths and
// heights, where most samples sit at a clamped edge; the bytes behind each
// destination image keep their sentinel.
TEST_F(ResizeSmallSizes, SameBytesAsTheCpuForm) {
    // One set of 64-byte buffers serves all 225 combinations (15 source sizes times 15 destination
    // sizes). The largest image is 8 x 5 = 40 bytes, so at least 24 bytes stay unused behind it.
    constexpr int kMax = 8;
    CallerBuffer src1(kMax * kMax), src2(kMax * kMax), dst1(kMax * kMax), dst2(kMax * kMax);
    const int widths[] = {1, 2, 3, 5, 8};
    const int heights[] = {1, 2, 5};
    uint32_t seed = 7;
    for (int sw : widths) {
        for (int sh : heights) {
            for (int dw : widths) {
                for (int dh : heights) {
                    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
                    const size_t srcBytes = static_cast<size_t>(sw) * sh;
                    // The seed advances before each draw, so the first pair uses 8 and 9 and no
                    // two images share a seed.
                    const std::vector<uint8_t> a = resample_test::RandomBytes(srcBytes, ++seed);
                    const std::vector<uint8_t> b = resample_test::RandomBytes(srcBytes, ++seed);
                    // Copies only the image's bytes; CallerBuffer::Fill would fail here, as it
                    // insists on the full 64.
                    std::copy(a.begin(), a.end(), src1.data());
                    std::copy(b.begin(), b.end(), src2.data());
                    // The buffers still hold the previous combination's result, so the whole of
                    // each is refilled, not just the part this image covers.
                    std::fill(dst1.data(), dst1.data() + dst1.size(), kDstFill1);
                    std::fill(dst2.data(), dst2.data() + dst2.size(), kDstFill2);
                    ASSERT_EQ(vimora::BilinearChlUint8Gpu(&handle, camalloc::Allocator(), dst1.data(), src1.data(),
                                                          dst2.data(), src2.data(), dw, dh, dw, sw, sh, sw),
                              0);
                    // Sized like the whole buffer, not the image: for a 3 x 2 destination the 58
                    // bytes behind the 6 image bytes must also still hold the fill.
                    std::vector<uint8_t> want1(kMax * kMax, kDstFill1), want2(kMax * kMax, kDstFill2);
                    ASSERT_EQ(BilinearChlUint8(want1.data(), a.data(), dw, dh, dw, sw, sh, sw, 1), 0);
                    ASSERT_EQ(BilinearChlUint8(want2.data(), b.data(), dw, dh, dw, sw, sh, sw, 1), 0);
                    // Asserts so that the first mismatch ends the loops and does not repeat over
                    // the remaining combinations. A difference reported with y at or beyond dh
                    // lies behind the image.
                    ASSERT_EQ(FirstDifference(dst1.Bytes(), want1, dw), "");
                    ASSERT_EQ(FirstDifference(dst2.Bytes(), want2, dw), "");
                }
            }
        }
    }
}

using BilinearGpuRefusal = resample_test::GpuStageTest;

// Every refusal: its code and message, no launch, destinations untouched.
TEST_F(BilinearGpuRefusal, Table) {
    constexpr int kW = 16, kH = 12, kDW = 8, kDH = 6;
    CallerBuffer src1(kW * kH), src2(kW * kH), dst1(kDW * kDH, kDstFill1), dst2(kDW * kDH, kDstFill2);
    // Holds 191 bytes where a 16 x 12 source needs 192. Sentinel bytes of the same allocation
    // follow, so the shortage shows only in the size registered with the allocator.
    CallerBuffer small(kW * kH - 1);
    std::vector<uint8_t> heap(kW * kH);  // not known to the allocator
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    struct Case {
        const char* what;
        vimora::OpenCLHandle* h;
        const zla_algo_mem_allocator_t* alloc;
        uint8_t* d1;
        const uint8_t* s1;
        uint8_t* d2;
        const uint8_t* s2;
        int dstW, dstH, srcW, srcH;
        TRetCode code;
        const char* message;
    };
    // Only the start of each line is compared, because the values printed after it, such as
    // pointers, change from run to run.
    const char* kNull = "Error! nullptr! clHandle=";
    const char* kSize = "invalid size! dstW = ";
    // Each row departs from a valid call in one respect. The heap source is not null, so it is
    // refused only after the descriptor lookup, with a different message from the null rows. The
    // two negative source sizes multiply to +192, exactly the buffer's size, so a test of the
    // product alone would accept them. A destination 9 wide needs 54 bytes and has 48.
    const Case cases[] = {
        {"null handle", nullptr, a, dst1.data(), src1.data(), dst2.data(), src2.data(), kDW, kDH, kW, kH,
         RC_NullPointer, kNull},
        {"null allocator", &handle, nullptr, dst1.data(), src1.data(), dst2.data(), src2.data(), kDW, kDH, kW, kH,
         RC_NullPointer, kNull},
        {"null dst1", &handle, a, nullptr, src1.data(), dst2.data(), src2.data(), kDW, kDH, kW, kH, RC_NullPointer,
         kNull},
        {"null src1", &handle, a, dst1.data(), nullptr, dst2.data(), src2.data(), kDW, kDH, kW, kH, RC_NullPointer,
         kNull},
        {"null dst2", &handle, a, dst1.data(), src1.data(), nullptr, src2.data(), kDW, kDH, kW, kH, RC_NullPointer,
         kNull},
        {"null src2", &handle, a, dst1.data(), src1.data(), dst2.data(), nullptr, kDW, kDH, kW, kH, RC_NullPointer,
         kNull},
        {"unknown src2", &handle, a, dst1.data(), src1.data(), dst2.data(), heap.data(), kDW, kDH, kW, kH,
         RC_NullPointer, "Error! nullptr! src1Ibuf="},
        {"zero dstW", &handle, a, dst1.data(), src1.data(), dst2.data(), src2.data(), 0, kDH, kW, kH,
         RC_InvalidArgument, kSize},
        {"negative dstH", &handle, a, dst1.data(), src1.data(), dst2.data(), src2.data(), kDW, -6, kW, kH,
         RC_InvalidArgument, kSize},
        {"zero srcH", &handle, a, dst1.data(), src1.data(), dst2.data(), src2.data(), kDW, kDH, kW, 0,
         RC_InvalidArgument, kSize},
        {"negative srcW and srcH", &handle, a, dst1.data(), src1.data(), dst2.data(), src2.data(), kDW, kDH, -kW, -kH,
         RC_InvalidArgument, kSize},
        {"source one byte short", &handle, a, dst1.data(), small.data(), dst2.data(), src2.data(), kDW, kDH, kW, kH,
         RC_InvalidArgument, "buffer too small!"},
        {"destination larger than its buffer", &handle, a, dst1.data(), src1.data(), dst2.data(), src2.data(), kDW + 1,
         kDH, kW, kH, RC_InvalidArgument, "buffer too small!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the counts and opening a new log for each row ties the launch count and the
        // message to this call alone.
        VimoraClLayerResetCounts();
        vimora_test::LogCapture log;
        EXPECT_EQ(vimora::BilinearChlUint8Gpu(c.h, c.alloc, c.d1, c.s1, c.d2, c.s2, c.dstW, c.dstH, c.dstW, c.srcW,
                                              c.srcH, c.srcW),
                  c.code);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(VimoraClLayerCallCount("clEnqueueNDRangeKernel"), 0u);
        // The destinations are filled once, before the loop, and shared by the rows, so a refusal
        // that wrote to them would fail its own row and the ones after it.
        EXPECT_EQ(dst1.Bytes(), std::vector<uint8_t>(kDW * kDH, kDstFill1));
        EXPECT_EQ(dst2.Bytes(), std::vector<uint8_t>(kDW * kDH, kDstFill2));
    }
}

// The four descriptors are looked up in the order src1, dst1, src2, dst2,
// all of them before any is tested; sizes that cannot be an image are
// refused before the first lookup.
TEST_F(BilinearGpuRefusal, DescriptorLookupOrder) {
    // Sized for an 8 x 8 source and a 4 x 4 destination, the sizes passed in the loop below.
    CallerBuffer src1(64), src2(64), dst1(16), dst2(16);
    std::vector<uint8_t> heap(64);  // not known to the allocator
    const zla_algo_mem_allocator_t* rec = resample_test::RecordingAllocator();
    // A reference to the recorder's own list: clearing it before each call leaves just that call's
    // lookups in it.
    std::vector<const void*>& seen = resample_test::RecordedLookups();
    const struct {
        const char* what;
        const uint8_t* s1;
        int dstW;
        TRetCode code;
        std::vector<const void*> want;
    } cases[] = {
        {"all known", src1.data(), 4, 0, {src1.data(), dst1.data(), src2.data(), dst2.data()}},
        {"src1 unknown", heap.data(), 4, RC_NullPointer, {heap.data(), dst1.data(), src2.data(), dst2.data()}},
        {"zero width", src1.data(), 0, RC_InvalidArgument, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        EXPECT_EQ(vimora::BilinearChlUint8Gpu(&handle, rec, dst1.data(), c.s1, dst2.data(), src2.data(), c.dstW, 4,
                                              c.dstW, 8, 8, 8),
                  c.code);
        // Compares the pointers in sequence, so a repeated, missing or reordered lookup fails; the
        // zero-width row expects an empty list.
        EXPECT_EQ(seen, c.want);
    }
}

// Without a kernel program the launch fails after the memory objects were made.
TEST(BilinearGpuUnbuilt, CallFailsWithOpenCallFailed) {
    // Brought up by hand because the fixture's SetUp would build the kernel program, which this
    // test needs absent.
    vimora::OpenCLHandle bare;
    ASSERT_EQ(bare.Init(false), 0);
    {
        // The inner scope releases the buffers before Deinit, the same order the fixture gives,
        // where a test's locals are gone when TearDown runs.
        CallerBuffer s1(64), s2(64), d1(16), d2(16);
        vimora_test::LogCapture log;
        EXPECT_EQ(vimora::BilinearChlUint8Gpu(&bare, camalloc::Allocator(), d1.data(), s1.data(), d2.data(), s2.data(),
                                              4, 4, 4, 8, 8, 8),
                  RC_Error);
        EXPECT_TRUE(log.Contains("open call failed!"));
    }
    bare.Deinit();
}

}  // namespace

namespace {

// The memory objects of a handle with no context, and a failing wait: each
// gives RC_Error with its line.
TEST_F(BilinearGpuRefusal, GpuFailuresAreReported) {
    CallerBuffer s1(64), s2(64), d1(16), d2(16);
    // Never initialised, unlike the fixture's handle, so it has no context to create memory
    // objects in.
    vimora::OpenCLHandle idle;
    {
        // This capture ends with its scope, before the second one opens, so each message is looked
        // for in its own call's log.
        vimora_test::LogCapture log;
        EXPECT_EQ(vimora::BilinearChlUint8Gpu(&idle, camalloc::Allocator(), d1.data(), s1.data(), d2.data(), s2.data(),
                                              4, 4, 4, 8, 8, 8),
                  RC_Error);
        EXPECT_TRUE(log.Contains("ClMem get failed! src1ClMem.get="));
    }
    // Arms the failure just before the call, on the fixture's fully built handle, so that the
    // launch itself can succeed and the wait is what fails.
    VimoraClLayerFailNext("clFinish", 1, CL_OUT_OF_RESOURCES);
    vimora_test::LogCapture log;
    EXPECT_EQ(vimora::BilinearChlUint8Gpu(&handle, camalloc::Allocator(), d1.data(), s1.data(), d2.data(), s2.data(), 4,
                                          4, 4, 8, 8, 8),
              RC_Error);
    // Disarms the failure so that none is left for the teardown or later tests. EXPECT_EQ does not
    // return, so this line is reached even when the code above differs.
    VimoraClLayerFailNext("clFinish", 0, 0);
    EXPECT_TRUE(log.Contains("open finish failed!"));
}

}  // namespace

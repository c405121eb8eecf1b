// The vector form of "BilinearChlUint8Gpu" (16 columns of 8 rows per work
// item, a row's last columns in the scalar form) against the scalar form
// (one pixel per work item): the same bytes for every count of columns left
// over at a row's end (0..15) and of rows left over at the bottom (0..7),
// enlarging, shrinking and at scales near 1, where consecutive rows change
// source rows at irregular steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/resample_test_util.h"
#include "stages/bilinear/bilinear_gpu.h"

namespace {

using resample_test::CallerBuffer;
using resample_test::FirstDifference;
using vimora::ResizeForm;

class ResizeForms : public resample_test::GpuStageTest {};

TEST_F(ResizeForms, VectorFormGivesTheScalarFormsBytes) {
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    std::vector<Case> cases;
    // Destination widths 32 + r for every column remainder r, heights with
    // every row remainder, from a small source (enlarging) and a large one.
    for (int r = 0; r < 16; ++r) {
        cases.push_back({7 + r, 5 + r / 2, 32 + r, 16 + r / 2});
        cases.push_back({300 + r, 97, 32 + r, 24 + (r + 3) % 8});
    }
    cases.push_back({500, 375, 4000, 3000});  // the fusion masks' enlarge
    cases.push_back({4000, 3000, 500, 375});  // and shrink
    cases.push_back({499, 377, 3999, 2999});  // odd sizes, remainders in both directions
    cases.push_back({37, 29, 1234, 998});     // a scale that is no integer
    cases.push_back({1000, 750, 1003, 757});  // near 1: rows change sources at uneven steps
    cases.push_back({1, 1, 40, 9});           // a one-pixel source
    cases.push_back({2, 3, 17, 8});           // the smallest two-column source
    cases.push_back({64, 64, 15, 7});         // narrower than one work item: the scalar form only
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcW) + " x " + std::to_string(c.srcH) + " -> " + std::to_string(c.dstW) + " x " +
                     std::to_string(c.dstH));
        const size_t srcBytes = static_cast<size_t>(c.srcW) * c.srcH;
        const size_t dstBytes = static_cast<size_t>(c.dstW) * c.dstH;
        CallerBuffer src1(srcBytes), src2(srcBytes);
        src1.Fill(resample_test::PortraitMask(c.srcW, c.srcH));
        src2.Fill(resample_test::RandomBytes(srcBytes, 7u + static_cast<uint32_t>(c.dstW)));
        CallerBuffer scalar1(dstBytes, 0xE1), scalar2(dstBytes, 0x1E), vector1(dstBytes, 0x5A), vector2(dstBytes, 0xA5);
        ASSERT_EQ(vimora::BilinearChlUint8Gpu(&handle, camalloc::Allocator(), scalar1.data(), src1.data(),
                                              scalar2.data(), src2.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH,
                                              c.srcW, ResizeForm::kScalar),
                  0);
        ASSERT_EQ(vimora::BilinearChlUint8Gpu(&handle, camalloc::Allocator(), vector1.data(), src1.data(),
                                              vector2.data(), src2.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH,
                                              c.srcW, ResizeForm::kVector),
                  0);
        EXPECT_EQ(FirstDifference(vector1.Bytes(), scalar1.Bytes(), c.dstW), "") << "portrait mask";
        EXPECT_EQ(FirstDifference(vector2.Bytes(), scalar2.Bytes(), c.dstW), "") << "random image";
        EXPECT_TRUE(vector1.SurroundIntact() && vector2.SurroundIntact());
    }
}

}  // namespace

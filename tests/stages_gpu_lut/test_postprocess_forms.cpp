// The vector form of "PostProcessGpu" (eight blocks of a row per work item,
// the row's last blocks in the scalar form) against the scalar form (one
// block per work item): the same bytes on every count of blocks left over
// at a row's end, odd sizes, padded strides, both layouts and masks that
// switch regions on and off from pixel to pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/lut_gpu_support.h"
#include "post_buffers.h"
#include "stages/tables/postprocess_gpu.h"
#include "vimora_cl_layer.h"

namespace {

using namespace lut_test;
using vimora::PostProcessForm;

const Strengths kStrengths = {0.62f, 0.71f, 0.35f, 0.42f, 0.55f, 0.8f};

// Per pixel one of: background only (m = 0), portrait without skin
// (m = 255, s = 0), skin only (m = s = 255), equal soft weights (m = s),
// skin above the portrait (s > m) or two random levels, so that within
// eight neighbouring blocks some lanes need a region and others do not.
void MixedMasks(int width, int height, uint32_t seed, std::vector<uint8_t>* m, std::vector<uint8_t>* s) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kind(0, 5), level(0, 255);
    m->resize(static_cast<size_t>(width) * height);
    s->resize(m->size());
    for (size_t i = 0; i < m->size(); ++i) {
        const int a = level(rng), b = level(rng);
        switch (kind(rng)) {
            case 0:
                (*m)[i] = 0, (*s)[i] = 0;
                break;
            case 1:
                (*m)[i] = 255, (*s)[i] = 0;
                break;
            case 2:
                (*m)[i] = 255, (*s)[i] = 255;
                break;
            case 3:
                (*m)[i] = static_cast<uint8_t>(a), (*s)[i] = static_cast<uint8_t>(a);
                break;
            case 4:
                (*m)[i] = static_cast<uint8_t>(a / 2), (*s)[i] = static_cast<uint8_t>(128 + a / 2);
                break;
            default:
                (*m)[i] = static_cast<uint8_t>(a), (*s)[i] = static_cast<uint8_t>(b);
                break;
        }
    }
}

LutSet Day() {
    const float wF[5] = {0.6f, 0.2f, 0.15f, 0.05f, 0.1f};
    const float wB[5] = {0.7f, 0.1f, 0.05f, 0.1f, 0.05f};
    const float wS[5] = {0.8f, 0.15f, 0.0f, 0.05f, 0.0f};
    std::vector<float> l0(96), l1(96), l2(96);
    for (int i = 0; i < 96; ++i) {
        l0[i] = 0.02f * (i % 13), l1[i] = 0.03f * (i % 7), l2[i] = 0.01f * (i % 17);
    }
    return BundleLuts(false, wF, wB, wS, l0, l1, l2);
}

class PostProcessForms : public GpuStageTest {};

TEST_F(PostProcessForms, VectorFormGivesTheScalarFormsBytes) {
    struct Case {
        int width, height, stridePad;
        bool nv21;
        bool mixedMasks;  // otherwise soft masks
    };
    // Blocks per row modulo 8: 0..7 each, with even and odd widths, short
    // rows (fewer than eight blocks: the scalar form only) and heights past
    // one work group (128 block rows) so the launch is split.
    const Case cases[] = {
        {48, 20, 0, false, true},   {50, 21, 3, true, true},  {52, 20, 16, false, false},   {54, 23, 0, true, true},
        {56, 20, 5, false, true},   {58, 22, 0, true, false}, {60, 20, 7, false, true},     {62, 25, 0, true, true},
        {49, 20, 1, false, true},   {63, 19, 0, true, true},  {14, 6, 2, false, true},      {2, 2, 0, true, true},
        {17, 3, 0, false, true},    {16, 2, 0, false, true},  {3990, 261, 10, false, true}, {4000, 300, 0, true, false},
        {1234, 262, 6, true, true},
    };
    const LutSet tables[] = {Day(), RandomLuts(21)};
    const std::vector<float> blend = DayBlendTable();
    for (const Case& c : cases) {
        // Both table sets on the small sizes; the large ones, which cost
        // the most under emulation, with the random tables only.
        const bool large = c.width * c.height > 100000;
        for (int t = large ? 1 : 0; t < 2; ++t) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " pad " +
                         std::to_string(c.stridePad) + (c.nv21 ? " NV21" : " NV12") + " tables " + std::to_string(t));
            const RgbImage img = RandomRgb(c.width, c.height, static_cast<uint32_t>(c.width * 31 + c.height + t));
            const Frame frame = ToFrame(img, c.width + c.stridePad, c.nv21);
            const std::vector<uint8_t> rgb = FrameToRgb(frame);
            std::vector<uint8_t> m, s;
            if (c.mixedMasks) {
                MixedMasks(c.width, c.height, static_cast<uint32_t>(c.width + t), &m, &s);
            } else {
                SoftMasks(c.width, c.height, &m, &s);
            }
            PostBuffers scalar(frame, rgb, tables[t], m, s, blend);
            PostBuffers vector(frame, rgb, tables[t], m, s, blend);
            ASSERT_EQ(scalar.RunForm(&handle, frame, kStrengths, PostProcessForm::kScalar), 0);
            ASSERT_EQ(vector.RunForm(&handle, frame, kStrengths, PostProcessForm::kVector), 0);
            const std::vector<uint8_t> a = scalar.yuv.Bytes(), b = vector.yuv.Bytes();
            ASSERT_EQ(a.size(), b.size());
            size_t differing = 0, first = a.size();
            for (size_t i = 0; i < a.size(); ++i) {
                if (a[i] != b[i]) {
                    first = differing++ == 0 ? i : first;
                }
            }
            EXPECT_EQ(differing, 0u) << "first at byte " << first << " (row " << first / frame.stride << ", column "
                                     << first % frame.stride << ")";
            EXPECT_NE(a, frame.yuv) << "the stage changed nothing";
            EXPECT_TRUE(vector.SlacksIntact());
        }
    }
}

}  // namespace

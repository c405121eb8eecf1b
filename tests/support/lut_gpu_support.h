// Helpers of the GPU pre-processing and table-application tests (beside the
// shared caller buffers and GPU fixture): photos and synthetic frames,
// merged tables and the CPU chains the kernels are checked against.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/caller_buffer.h"
#include "support/gpu_stage_test.h"
#include "vimora/vimora.h"

namespace lut_test {

constexpr uint8_t kSentinel = vimora_test::kCallerFill;  // fill of every output before a kernel runs

// At most this share of the luma and of the chroma bytes of the table
// application may differ by 1 from the CPU chain, none by more (see
// kernels/lut_apply.cl).
constexpr double kMaxShareOff1 = 0.001;

using vimora_test::CallerBuffer;
using vimora_test::GpuStageTest;

// A packed RGB image.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

RgbImage LoadPhoto(const std::string& path);
// samples/astronaut.png (512 x 512).
RgbImage Astronaut();
// samples/portrait.jpg (512 x 600) with its portrait and skin masks
// (samples/portrait.mask.png, samples/portrait.skin.png; 0 or 255).
struct Portrait {
    RgbImage photo;
    std::vector<uint8_t> mask, skin;
};
Portrait LoadPortrait();
// The portrait and its masks resized to width x height (bicubic photo,
// bilinear masks).
Portrait Resized(const Portrait& p, int width, int height);
// A mask blurred with a box of the given side, as the fusion masks are.
std::vector<uint8_t> Blurred(const std::vector<uint8_t>& mask, int width, int height, int box);
// The photo resized (bicubic) to width x height.
RgbImage Resized(const RgbImage& img, int width, int height);
// Synthetic edge images.
RgbImage Saturated(int width, int height);  // stripes of the eight corners of the RGB cube
RgbImage FlatGrey(int width, int height, uint8_t level);
RgbImage Gradient(int width, int height);  // every level 0..255 in each channel, and the diagonals
RgbImage RandomRgb(int width, int height, uint32_t seed);

// An NV12/NV21 frame: `height` luma rows and height / 2 chroma rows of
// `stride` bytes; padding bytes hold kPadByte.
struct Frame {
    int width = 0;
    int height = 0;
    int stride = 0;
    bool nv21 = false;
    std::vector<uint8_t> yuv;
};
constexpr uint8_t kPadByte = 0x3C;
Frame ToFrame(const RgbImage& img, int stride, bool nv21);
// The frame's colours as the pre-processing sees them (CPU conversion).
std::vector<uint8_t> FrameToRgb(const Frame& f);

// Blurred-looking portrait and skin masks of a photo size: a soft ellipse and
// a smaller soft one inside it, reaching past the portrait on one side (so
// the skin weight exceeds the portrait weight there).
void SoftMasks(int width, int height, std::vector<uint8_t>* portrait, std::vector<uint8_t>* skin);

// One region's table, positions and index map.
struct RegionLut {
    std::vector<float> merged;                // 862488, cell-corner layout
    std::vector<float> coord;                 // 99
    std::vector<int32_t> map;                 // 768
    std::vector<float> channelMajor() const;  // the CPU form's layout
};
struct LutSet {
    RegionLut f, b, skin;
};
// The bundle's basis tables (night: the night copies) mixed with the given
// weights; positions from the given logits (96 per region).
LutSet BundleLuts(bool night, const float (&wF)[5], const float (&wB)[5], const float (&wSkin)[5],
                  const std::vector<float>& logitsF, const std::vector<float>& logitsB,
                  const std::vector<float>& logitsSkin);
// Random weights in [-0.3, 1.2] and logits in [-1.5, 1.5] (seeded).
LutSet RandomLuts(uint32_t seed);
// Weights (1, 0, 0, 0, 0) and equal logits: the identity at 0, 1/32, ..., 1.
LutSet IdentityLuts();

struct Strengths {
    float bright, color, brightB, colorB, brightSkin, colorSkin;
};

// The CPU chain of the table application: AdaintTriLinearForwardCpu per
// region on the channel-major tables, MergeFBSkin, UnitFloatToByte,
// RGBToNV12AddStride/RGBToNV21AddStride and YUVPostProcess, over the frame's
// whole 2 x 2 blocks. Returns the whole frame buffer as it should be after
// the GPU stage (bytes outside the blocks unchanged).
std::vector<uint8_t> CpuPostProcess(const Frame& in, const std::vector<uint8_t>& rgb, const LutSet& luts,
                                    const std::vector<uint8_t>& weightM, const std::vector<uint8_t>& weightSkin,
                                    const Strengths& st, const std::vector<float>& blendTable);

// Differences of two frames, per plane.
struct PlaneDiff {
    size_t bytes = 0;      // compared
    size_t over1 = 0;      // differing by more than 1
    size_t differing = 0;  // differing at all
    int maxDiff = 0;
    long firstAt = -1;  // first byte differing by more than 1
};
struct FrameDiff {
    PlaneDiff luma, chroma;
    size_t outsideChanged = 0;  // bytes outside the image (padding, odd row or column) that differ
};
FrameDiff CompareFrames(const Frame& shape, const std::vector<uint8_t>& expected, const uint8_t* actual);

// Writes an RGB image as PNG (for looking at results).
void WritePng(const std::string& path, const RgbImage& img);

}  // namespace lut_test

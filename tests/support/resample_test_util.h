// Helpers of the GPU resampling and fusion-mask tests (beside the shared
// caller buffers and GPU fixture): the sample portrait's masks and faces, a
// recording allocator, and the first difference between two images.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "camalloc.h"
#include "support/caller_buffer.h"
#include "support/gpu_stage_test.h"

namespace resample_test {

using vimora_test::CallerBuffer;
using vimora_test::GpuStageTest;

// The sample portrait's masks (0..255, 512 x 600) stretched to w x h with
// bilinear interpolation, as a camera's mask at that size would look.
std::vector<uint8_t> PortraitMask(int w, int h);
std::vector<uint8_t> PortraitSkinMask(int w, int h);
// The sample portrait as packed RGB (512 x 600).
std::vector<uint8_t> PortraitRgb(int* w, int* h);
// The first face's six landmarks of samples/portrait.faces.json (x, y pairs),
// scaled from the portrait's 512 x 600 to w x h.
std::vector<float> PortraitLandmarks(int w, int h);

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// The test allocator with a descriptor lookup that records each pointer it
// is asked about (in order) before answering as the test allocator does.
const zla_algo_mem_allocator_t* RecordingAllocator();
std::vector<const void*>& RecordedLookups();

// Empty when equal; otherwise the largest difference and the first pixel
// that differs, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width);

// Writes a single-channel image to /tmp for a look.
void WritePng(const std::string& name, const std::vector<uint8_t>& gray, int w, int h);

}  // namespace resample_test

// Helpers of the GPU resampling and fusion-mask tests: caller buffers in the
// allocator's shared memory with guard bytes behind them, a GPU handle that
// must leave nothing behind, the sample portrait's masks and faces, and the
// first difference between two images.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "camalloc.h"
#include "gpu/opencl_handle.h"

namespace resample_test {

// A caller buffer of `bytes` bytes in its own shared allocation, filled with
// `fill`. It starts at a non-zero offset (the sub-buffer path) and ends at
// most 127 bytes (the device's sub-buffer alignment) before the allocation's
// end, which is followed by an inaccessible page; the bytes around it hold a
// sentinel.
class CallerBuffer {
public:
    explicit CallerBuffer(size_t bytes, uint8_t fill = 0xA5);
    ~CallerBuffer();
    CallerBuffer(const CallerBuffer&) = delete;
    CallerBuffer& operator=(const CallerBuffer&) = delete;

    uint8_t* data() const { return mData; }
    float* floats() const { return reinterpret_cast<float*>(mData); }
    size_t size() const { return mBytes; }
    void Fill(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(mData, mData + mBytes); }
    // True while every byte around the buffer keeps its sentinel.
    bool SurroundIntact() const;

    static constexpr uint8_t kSentinel = 0x5C;

private:
    camalloc::AllocationId mId;
    uint8_t* mBase = nullptr;
    size_t mAllocBytes = 0;
    uint8_t* mData = nullptr;
    size_t mBytes = 0;
};

// A GPU handle brought up from the bundle's binary. At the end of each test
// the GPU is torn down and no OpenCL object, import or pooled buffer may be
// left.
class GpuStageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    vimora::OpenCLHandle handle;
    size_t livePooledAtStart = 0;
};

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

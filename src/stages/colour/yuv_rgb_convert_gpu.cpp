// Host side of the GPU colour conversion: descriptors, memory objects, one
// launch, one wait.
#include "stages/colour/yuv_rgb_convert_gpu.h"

#include "log/log.h"
#include "log/timed_section.h"
#include "stages/gpu_stage_buffers.h"
#include "stages/stage_launch.h"

namespace vimora {

// Each check guards the one after it: null pointers, then sizes, then descriptors, then
// capacities, then memory objects. Nothing reaches the GPU until all of them have passed.
TRetCode Yuv2RgbGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iYuv,
                    uint8_t* oRgb, float* oRgbNorm, ImageRawType rawType, int height, int width, int wStride) {
    if (clHandle == nullptr || allocator == nullptr || iYuv == nullptr || oRgb == nullptr || oRgbNorm == nullptr) {
        VLOGE("Error! nullptr! clHandle=%p, allocator=%p, iYuv=%p, oRgb=%p, oRgbNorm=%p", static_cast<void*>(clHandle),
              static_cast<const void*>(allocator), static_cast<const void*>(iYuv), static_cast<void*>(oRgb),
              static_cast<void*>(oRgbNorm));
        return RC_NullPointer;
    }
    // The kernel addresses rows by the stride and the outputs by the width.
    const size_t rgbBytes = StageImageBytes(width, height, 3);
    // A float pixel takes 12 bytes: 640 x 480 needs 921600 bytes in oRgb and 3686400 here.
    const size_t normBytes = StageImageBytes(width, height, 3 * sizeof(float));
    // YuvBytes converts to unsigned without a check, so a negative stride or height would turn
    // into a huge count; such sizes become SIZE_MAX, the mark the next test refuses. A stride of
    // 640 and a height of 480 give 640 * (480 + 240) = 460800.
    const size_t yuvBytes = wStride <= 0 || height <= 0 ? SIZE_MAX : static_cast<size_t>(YuvBytes(wStride, height));
    if (rgbBytes == SIZE_MAX || normBytes == SIZE_MAX || yuvBytes == SIZE_MAX || wStride < width) {
        VLOGE("invalid size! width = %d, height = %d, wStride = %d", width, height, wStride);
        return RC_InvalidArgument;
    }
    // These indices tie buffers, ibufs and mems together, so the initializer below must keep the
    // same order.
    enum { kYuv, kRgb, kRgbNorm, kBufCount };
    const void* const buffers[kBufCount] = {iYuv, oRgb, oRgbNorm};
    const zla_ibuf* ibufs[kBufCount] = {};
    const bool known = LookUpIbufs(allocator, buffers, ibufs);
    // Only the low byte of rawType decides; every layout other than NV21 gives 0.
    const uint32_t nv21Type = (static_cast<uint32_t>(rawType) & 0xFFu) == NV21 ? 1u : 0u;
    VLOGI("nv21Type = %d", static_cast<int>(nv21Type));
    if (!known) {
        VLOGE("Error! nullptr! iYuvIbuf=%p, oRgbIbuf=%p, oRgbNormIbuf=%p", static_cast<const void*>(ibufs[kYuv]),
              static_cast<const void*>(ibufs[kRgb]), static_cast<const void*>(ibufs[kRgbNorm]));
        return RC_NullPointer;
    }
    // Every byte the kernel reads or writes must lie inside its buffer.
    if (StageIbufSize(ibufs[kYuv]) < yuvBytes || StageIbufSize(ibufs[kRgb]) < rgbBytes ||
        StageIbufSize(ibufs[kRgbNorm]) < normBytes) {
        VLOGE("buffer too small! need iYuv %zu, oRgb %zu, oRgbNorm %zu bytes; have %zu, %zu, %zu", yuvBytes, rgbBytes,
              normBytes, StageIbufSize(ibufs[kYuv]), StageIbufSize(ibufs[kRgb]), StageIbufSize(ibufs[kRgbNorm]));
        return RC_InvalidArgument;
    }
    // Released on every return.
    ClMemSharedPtr mems[kBufCount];
    // A partial failure leaks nothing: the objects already obtained are dropped with mems.
    if (!GetClMems(clHandle, allocator, ibufs, mems)) {
        VLOGE("ClMem get failed! iYuvClMem.get=%p, oRgbClMem.get=%p, oRgbNormClMem.get=%p",
              static_cast<void*>(mems[kYuv].get()), static_cast<void*>(mems[kRgb].get()),
              static_cast<void*>(mems[kRgbNorm].get()));
        return RC_Error;
    }
    // 641 x 480 gives 320 x 240 work items.
    int blocksX = width / 2;
    int blocksY = height / 2;
    OpenCLHandle::WorkGroup workGroup;
    if (workGroup.SetWithDefaultLocal(*clHandle, blocksX, blocksY) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    // The arguments hold raw handles borrowed from mems, which has to outlive the launch and the
    // wait.
    const OpenCLHandle::Arg args[] = {
        OpenCLHandle::Arg::Mem(mems[kYuv].get()),
        OpenCLHandle::Arg::Mem(mems[kRgb].get()),
        OpenCLHandle::Arg::Mem(mems[kRgbNorm].get()),
        OpenCLHandle::Arg::Int(width),
        OpenCLHandle::Arg::Int(height),
        OpenCLHandle::Arg::Int(wStride),
        OpenCLHandle::Arg::Uint(nv21Type),
    };
    // The section spans the launch and the wait, so it covers the kernel's run and not just its
    // queueing.
    VIMORA_TIMED_BEGIN(section, "Nv21ToRgbGpu");
    if (StageCallAndFinish(__func__, clHandle, "Nv21ToRgbGpu", workGroup, args) != 0) {
        return RC_Error;
    }
    VIMORA_TIMED_END(section);
    return 0;
}

}  // namespace vimora

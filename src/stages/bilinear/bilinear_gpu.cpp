// Host side of the GPU mask resize: descriptors, memory objects, one launch
// for both images, one wait.
#include "stages/bilinear/bilinear_gpu.h"

#include "diag/log/log.h"
#include "diag/log/timed_section.h"
#include "stages/gpu_stage_buffers.h"
#include "stages/stage_launch.h"

namespace vimora {

TRetCode BilinearChlUint8Gpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, uint8_t* dst1,
                             const uint8_t* src1, uint8_t* dst2, const uint8_t* src2, int dstW, int dstH,
                             int /*dstStride*/, int srcW, int srcH, int /*srcStride*/) {
    if (clHandle == nullptr || allocator == nullptr || dst1 == nullptr || src1 == nullptr || dst2 == nullptr ||
        src2 == nullptr) {
        VLOGE("Error! nullptr! clHandle=%p, allocator=%p, dst1=%p, src1=%p, dst2=%p, src2=%p",
              static_cast<void*>(clHandle), static_cast<const void*>(allocator), static_cast<void*>(dst1),
              static_cast<const void*>(src1), static_cast<void*>(dst2), static_cast<const void*>(src2));
        return RC_NullPointer;
    }
    // The kernel divides by the destination size and indexes the source by
    // its size: refuse sizes that cannot be an image before touching anything.
    const size_t srcBytes = StageImageBytes(srcW, srcH, 1);
    const size_t dstBytes = StageImageBytes(dstW, dstH, 1);
    if (srcBytes == SIZE_MAX || dstBytes == SIZE_MAX) {
        VLOGE("invalid size! dstW = %d, dstH = %d, srcW = %d, srcH = %d", dstW, dstH, srcW, srcH);
        return RC_InvalidArgument;
    }
    zla_ibuf* src1Ibuf = StageIbuf(allocator, src1);
    zla_ibuf* dst1Ibuf = StageIbuf(allocator, dst1);
    zla_ibuf* src2Ibuf = StageIbuf(allocator, src2);
    zla_ibuf* dst2Ibuf = StageIbuf(allocator, dst2);
    if (src1Ibuf == nullptr || dst1Ibuf == nullptr || src2Ibuf == nullptr || dst2Ibuf == nullptr) {
        VLOGE("Error! nullptr! src1Ibuf=%p, dst1Ibuf=%p, src2Ibuf=%p, dst2Ibuf=%p", static_cast<void*>(src1Ibuf),
              static_cast<void*>(dst1Ibuf), static_cast<void*>(src2Ibuf), static_cast<void*>(dst2Ibuf));
        return RC_NullPointer;
    }
    // Every byte the kernel reads or writes must lie inside its buffer.
    if (StageIbufSize(src1Ibuf) < srcBytes || StageIbufSize(src2Ibuf) < srcBytes ||
        StageIbufSize(dst1Ibuf) < dstBytes || StageIbufSize(dst2Ibuf) < dstBytes) {
        VLOGE("buffer too small! need src %zu, dst %zu bytes; src1 %zu, dst1 %zu, src2 %zu, dst2 %zu", srcBytes,
              dstBytes, StageIbufSize(src1Ibuf), StageIbufSize(dst1Ibuf), StageIbufSize(src2Ibuf),
              StageIbufSize(dst2Ibuf));
        return RC_InvalidArgument;
    }
    const ClMemSharedPtr src1ClMem = StageClMem(clHandle, allocator, src1Ibuf);
    const ClMemSharedPtr dst1ClMem = StageClMem(clHandle, allocator, dst1Ibuf);
    const ClMemSharedPtr src2ClMem = StageClMem(clHandle, allocator, src2Ibuf);
    const ClMemSharedPtr dst2ClMem = StageClMem(clHandle, allocator, dst2Ibuf);
    if (!src1ClMem || !dst1ClMem || !src2ClMem || !dst2ClMem) {
        VLOGE("ClMem get failed! src1ClMem.get=%p, dst1ClMem.get=%p, src2ClMem.get=%p, dst2ClMem.get=%p",
              static_cast<void*>(src1ClMem.get()), static_cast<void*>(dst1ClMem.get()),
              static_cast<void*>(src2ClMem.get()), static_cast<void*>(dst2ClMem.get()));
        return RC_Error;
    }
    OpenCLHandle::WorkGroup workGroup;
    if (workGroup.SetWithDefaultLocal(*clHandle, dstW, dstH) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    const float scaleX = static_cast<float>(static_cast<double>(srcW) / static_cast<double>(dstW));
    const float scaleY = static_cast<float>(static_cast<double>(srcH) / static_cast<double>(dstH));
    const OpenCLHandle::Arg args[] = {
        OpenCLHandle::Arg::Mem(src1ClMem.get()), OpenCLHandle::Arg::Mem(src2ClMem.get()),
        OpenCLHandle::Arg::Mem(dst1ClMem.get()), OpenCLHandle::Arg::Mem(dst2ClMem.get()),
        OpenCLHandle::Arg::Float(scaleX),        OpenCLHandle::Arg::Float(scaleY),
        OpenCLHandle::Arg::Int(srcW),            OpenCLHandle::Arg::Int(srcH),
        OpenCLHandle::Arg::Int(dstW),            OpenCLHandle::Arg::Int(dstH),
    };
    VIMORA_TIMED_BEGIN(section, "BilinearChlUint8GpuNew");
    if (StageCallAndFinish(__func__, clHandle, "BilinearChlUint8Gpu", workGroup, args) != 0) {
        return RC_Error;
    }
    VIMORA_TIMED_END(section);
    return 0;
}

}  // namespace vimora

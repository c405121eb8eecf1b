// Host side of the GPU mask resize: descriptors, memory objects, one launch
// for both images, one wait.
#include "stages/bilinear/bilinear_gpu.h"

#include "log/log.h"
#include "log/timed_section.h"
#include "stages/gpu_stage_buffers.h"
#include "stages/stage_launch.h"

namespace vimora {

namespace {

// The vector form's work item: 16 columns of 8 rows (kernels/resample.cl).
constexpr int kResizeVectorColumns = 16;
constexpr int kResizeVectorRows = 8;

}  // namespace

// Resizes two one-channel images of equal geometry in one launch. The checks run first, then the
// memory objects are obtained, and only then is the kernel started. The kernel receives widths and
// heights but no stride.
TRetCode BilinearChlUint8Gpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, uint8_t* dst1,
                             const uint8_t* src1, uint8_t* dst2, const uint8_t* src2, int dstW, int dstH,
                             int /*dstStride*/, int srcW, int srcH, int /*srcStride*/, ResizeForm form) {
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
    // SIZE_MAX is the mark of a refused size. It has to be caught here, before the byte counts are
    // compared with the buffer sizes and before dstW and dstH are used as divisors.
    if (srcBytes == SIZE_MAX || dstBytes == SIZE_MAX) {
        VLOGE("invalid size! dstW = %d, dstH = %d, srcW = %d, srcH = %d", dstW, dstH, srcW, srcH);
        return RC_InvalidArgument;
    }
    // One index order shared by buffers, ibufs and mems, so an entry means the same image in all
    // three. The kernel's argument order is different.
    enum { kSrc1, kDst1, kSrc2, kDst2, kBufCount };
    const void* const buffers[kBufCount] = {src1, dst1, src2, dst2};
    // Starts as nulls so that the message after a failed lookup has defined values to print.
    const zla_ibuf* ibufs[kBufCount] = {};
    // The image pointers must have an ibuf with this allocator. A failed lookup returns
    // RC_NullPointer even though the pointers themselves were not null.
    if (!LookUpIbufs(allocator, buffers, ibufs)) {
        VLOGE("Error! nullptr! src1Ibuf=%p, dst1Ibuf=%p, src2Ibuf=%p, dst2Ibuf=%p",
              static_cast<const void*>(ibufs[kSrc1]), static_cast<const void*>(ibufs[kDst1]),
              static_cast<const void*>(ibufs[kSrc2]), static_cast<const void*>(ibufs[kDst2]));
        return RC_NullPointer;
    }
    // Every byte the kernel reads or writes must lie inside its buffer.
    if (StageIbufSize(ibufs[kSrc1]) < srcBytes || StageIbufSize(ibufs[kSrc2]) < srcBytes ||
        StageIbufSize(ibufs[kDst1]) < dstBytes || StageIbufSize(ibufs[kDst2]) < dstBytes) {
        VLOGE("buffer too small! need src %zu, dst %zu bytes; src1 %zu, dst1 %zu, src2 %zu, dst2 %zu", srcBytes,
              dstBytes, StageIbufSize(ibufs[kSrc1]), StageIbufSize(ibufs[kDst1]), StageIbufSize(ibufs[kSrc2]),
              StageIbufSize(ibufs[kDst2]));
        return RC_InvalidArgument;
    }
    // Released on every return.
    ClMemSharedPtr mems[kBufCount];
    // mems owns the memory objects until the function returns, while the arguments below carry
    // only raw handles from get(). The wait in StageCallAndFinish therefore has to come before
    // mems goes out of scope.
    if (!GetClMems(clHandle, allocator, ibufs, mems)) {
        VLOGE("ClMem get failed! src1ClMem.get=%p, dst1ClMem.get=%p, src2ClMem.get=%p, dst2ClMem.get=%p",
              static_cast<void*>(mems[kSrc1].get()), static_cast<void*>(mems[kDst1].get()),
              static_cast<void*>(mems[kSrc2].get()), static_cast<void*>(mems[kDst2].get()));
        return RC_Error;
    }
    // The vector form takes 16 columns of 8 rows per work item.
    const bool vector = form == ResizeForm::kVector;
    OpenCLHandle::WorkGroup workGroup;
    // Work items are rounded up so that a partial block at the right or bottom is still covered.
    // For 1080 x 1920 the vector form runs 68 x 240 items; the last column of items starts at 1072
    // and has only 8 image columns left. Rounding down would leave those columns unwritten. The
    // scalar form runs one item per destination pixel.
    if ((vector ? workGroup.SetWithDefaultLocal(*clHandle, (dstW + kResizeVectorColumns - 1) / kResizeVectorColumns,
                                                (dstH + kResizeVectorRows - 1) / kResizeVectorRows)
                : workGroup.SetWithDefaultLocal(*clHandle, dstW, dstH)) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    // Source pixels per destination pixel, divided in double and narrowed once: 1920 into 960
    // gives 2.
    const float scaleX = static_cast<float>(static_cast<double>(srcW) / static_cast<double>(dstW));
    const float scaleY = static_cast<float>(static_cast<double>(srcH) / static_cast<double>(dstH));
    // The order must follow the kernel's parameters: both sources, then both destinations, the
    // scales and the sizes. The four memory arguments are built alike, so a swap among them would
    // not be noticed when compiling. Both kernel forms take this same list.
    const OpenCLHandle::Arg args[] = {
        OpenCLHandle::Arg::Mem(mems[kSrc1].get()),
        OpenCLHandle::Arg::Mem(mems[kSrc2].get()),
        OpenCLHandle::Arg::Mem(mems[kDst1].get()),
        OpenCLHandle::Arg::Mem(mems[kDst2].get()),
        OpenCLHandle::Arg::Float(scaleX),
        OpenCLHandle::Arg::Float(scaleY),
        OpenCLHandle::Arg::Int(srcW),
        OpenCLHandle::Arg::Int(srcH),
        OpenCLHandle::Arg::Int(dstW),
        OpenCLHandle::Arg::Int(dstH),
    };
    // Both forms are timed under this one label, whichever kernel runs.
    VIMORA_TIMED_BEGIN(section, "BilinearChlUint8GpuNew");
    // Launches the chosen kernel and waits for it. The kernel name must go with the work group set
    // above, since the vector form's items each stand for a block of pixels and the scalar form's
    // for one.
    if (StageCallAndFinish(__func__, clHandle, vector ? "BilinearChlUint8Gpu" : "BilinearChlUint8GpuScalar", workGroup,
                           args) != 0) {
        return RC_Error;
    }
    VIMORA_TIMED_END(section);
    return 0;
}

}  // namespace vimora

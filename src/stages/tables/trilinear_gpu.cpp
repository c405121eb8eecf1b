// The foreground and background tables on the GPU: one launch of
// "AdaintTriLinear1" over the image's 2 x 2 blocks.
#include "stages/tables/trilinear_gpu.h"

#include "log/log.h"
#include "log/timed_section.h"
#include "gpu/cl_mem_manager.h"
#include "model/lut_geometry.h"
#include "stages/gpu_stage_buffers.h"
#include "stages/stage_launch.h"

namespace vimora {

namespace {

// The buffers in the order of their lookups and of the kernel's arguments.
enum Buf { kRgb, kMapF, kMapB, kLutF, kLutB, kCoordF, kCoordB, kLutedF, kLutedB, kBufCount };

}  // namespace

// Tests the arguments, finds the nine descriptors, compares the buffer sizes, gets the memory
// objects and a sampler, and then makes the one launch that writes lutedF and lutedB. Each step
// relies on the one before it, and nothing is launched until all have succeeded. The two outputs
// are missing from the first null test, so a null output depends on the descriptor lookup to be
// turned away.
TRetCode AdaintTriLinearGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iRgb,
                            const int32_t* lutCoordMapF, const int32_t* lutCoordMapB, const float* lutMergedF,
                            const float* lutMergedB, const float* lutCoordF, const float* lutCoordB, int /*i1*/,
                            int height, int width, int i4, int /*i5*/, float* lutedF, float* lutedB) {
    if (clHandle == nullptr || allocator == nullptr || iRgb == nullptr || lutCoordMapF == nullptr ||
        lutCoordMapB == nullptr || lutMergedF == nullptr || lutMergedB == nullptr || lutCoordF == nullptr ||
        lutCoordB == nullptr) {
        VLOGE(
            "Error! nullptr! clHandle=%p, allocator=%p, iRgb=%p, lutCoordMapF=%p, lutCoordMapB=%p, lutMergedF=%p, "
            "lutMergedB=%p, lutCoordF=%p, lutCoordB=%p",
            static_cast<void*>(clHandle), static_cast<const void*>(allocator), static_cast<const void*>(iRgb),
            static_cast<const void*>(lutCoordMapF), static_cast<const void*>(lutCoordMapB),
            static_cast<const void*>(lutMergedF), static_cast<const void*>(lutMergedB),
            static_cast<const void*>(lutCoordF), static_cast<const void*>(lutCoordB));
        return RC_NullPointer;
    }
    // A width or height of 1 would halve to 0 blocks and leave the launch without work.
    if (width < 2 || height < 2) {
        VLOGE("Error! invalid size! height=%d, width=%d", height, width);
        return RC_InvalidArgument;
    }
    // Must stay in the order of Buf. That order also numbers the kernel's first nine arguments,
    // because the loop further down copies mems to args index by index, so moving an entry changes
    // what the kernel receives.
    const void* const buffers[kBufCount] = {iRgb,      lutCoordMapF, lutCoordMapB, lutMergedF, lutMergedB,
                                            lutCoordF, lutCoordB,    lutedF,       lutedB};
    // Starts as nulls, so the message below prints defined values for descriptors that were not
    // found.
    const zla_ibuf* ibufs[kBufCount] = {};
    if (!LookUpIbufs(allocator, buffers, ibufs)) {
        // The line shows seven of the nine descriptors (not the merged tables).
        VLOGE(
            "Error! nullptr! iRgbIbuf=%p, lutCoordMapFIbuf=%p, lutCoordMapBIbuf=%p, lutCoordFIbuf=%p, "
            "lutCoordBIbuf=%p, lutedFIbuf=%p, lutedBIbuf=%p,",
            static_cast<const void*>(ibufs[kRgb]), static_cast<const void*>(ibufs[kMapF]),
            static_cast<const void*>(ibufs[kMapB]), static_cast<const void*>(ibufs[kCoordF]),
            static_cast<const void*>(ibufs[kCoordB]), static_cast<const void*>(ibufs[kLutedF]),
            static_cast<const void*>(ibufs[kLutedB]));
        return RC_NullPointer;
    }
    // Widened before multiplying, as the product of two ints could overflow.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The sizes of the maps, tables and positions come from the model's fixed geometry and do not
    // depend on the photo.
    const uint64_t mapBytes = kLutCoordMapInts * sizeof(int32_t);
    const uint64_t lutBytes = kMergedLutFloats * sizeof(float);
    const uint64_t coordBytes = kLutCoordFloats * sizeof(float);
    // The outputs hold floats and need four times the bytes of the input: a 4000 x 3000 photo
    // takes 36000000 bytes for iRgb and 144000000 for each of lutedF and lutedB.
    const BufferNeed needs[] = {
        {"iRgb", ibufs[kRgb], pixels * 3},
        {"lutCoordMapF", ibufs[kMapF], mapBytes},
        {"lutCoordMapB", ibufs[kMapB], mapBytes},
        {"lutMergedF", ibufs[kLutF], lutBytes},
        {"lutMergedB", ibufs[kLutB], lutBytes},
        {"lutCoordF", ibufs[kCoordF], coordBytes},
        {"lutCoordB", ibufs[kCoordB], coordBytes},
        {"lutedF", ibufs[kLutedF], pixels * 3 * sizeof(float)},
        {"lutedB", ibufs[kLutedB], pixels * 3 * sizeof(float)},
    };
    if (!BuffersHold(__func__, needs)) {
        return RC_InvalidArgument;
    }
    // Released on every return.
    ClMemSharedPtr mems[kBufCount];
    // The shared pointers keep the memory objects alive while the launch uses the raw pointers
    // taken from them.
    if (!GetClMems(clHandle, allocator, ibufs, mems)) {
        VLOGE(
            "ClMem get failed! iRgbClMem.get=%p, lutCoordMapFClMem.get=%p, lutCoordMapBClMem.get=%p, "
            "lutMergedFClMem.get=%p, lutMergedBClMem.get=%p, lutCoordFClMem.get=%p, lutCoordBClMem.get=%p, "
            "lutedFClMem.get=%p, lutedBClMem.get=%p",
            static_cast<void*>(mems[kRgb].get()), static_cast<void*>(mems[kMapF].get()),
            static_cast<void*>(mems[kMapB].get()), static_cast<void*>(mems[kLutF].get()),
            static_cast<void*>(mems[kLutB].get()), static_cast<void*>(mems[kCoordF].get()),
            static_cast<void*>(mems[kCoordB].get()), static_cast<void*>(mems[kLutedF].get()),
            static_cast<void*>(mems[kLutedB].get()));
        return RC_Error;
    }
    // Released on every later return.
    const ClSamplerSharedPtr sampler = OpenCLClMemManager::GetInstance().CreatClSampler(
        CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, clHandle->mContext.get());
    if (!sampler) {
        VLOGE("clCreateSampler failed!");
        return RC_Error;
    }
    OpenCLHandle::WorkGroup blocks;
    // One work item per 2 x 2 block, with a fixed local size in place of the default one. The
    // division drops an odd last column or row: width 4001 gives 2000 blocks.
    if (blocks.Set(*clHandle, width / 2, height / 2, kLutLocalX, kLutLocalY) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    VIMORA_TIMED_BEGIN(secKernel, "AdaintTriLinearGpu");
    // Nine buffers, the sampler and three ints. The literal indices 9 to 12 below assume that
    // kBufCount is 9, so a new buffer means moving them and enlarging this array.
    OpenCLHandle::Arg args[13];
    for (int i = 0; i < kBufCount; ++i) {
        args[i] = OpenCLHandle::Arg::Mem(mems[i].get());
    }
    args[9] = OpenCLHandle::Arg::Sampler(sampler.get());
    args[10] = OpenCLHandle::Arg::Int(width);
    args[11] = OpenCLHandle::Arg::Int(height);
    args[12] = OpenCLHandle::Arg::Int(i4);
    // Any failure of the launch is reported as RC_Error, whatever value it returned.
    if (StageCallAndFinish(__func__, clHandle, "AdaintTriLinear1", blocks, args) != 0) {
        return RC_Error;
    }
    VIMORA_TIMED_END(secKernel);
    return 0;
}

}  // namespace vimora

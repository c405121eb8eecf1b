// GPU table application and post-processing: one launch of "PostProcessGpu"
// over the photo's 2 x 2 blocks.
#include "stages/tables/postprocess_gpu.h"

#include <cmath>

#include "log/log.h"
#include "log/timed_section.h"
#include "model/lut_geometry.h"
#include "stages/gpu_stage_buffers.h"
#include "stages/stage_launch.h"

namespace vimora {

namespace {

// The buffers in parameter order, which is also the kernel's order.
enum Buf {
    kRgb,
    kMapF,
    kMapB,
    kMapSkin,
    kLutF,
    kLutB,
    kLutSkin,
    kCoordF,
    kCoordB,
    kCoordSkin,
    kWeightM,
    kWeightSkin,
    kYuv,
    kBlend,
    // Sizes the pointer, descriptor and memory-object arrays, and is also the index of the first
    // kernel argument that is not a buffer.
    kBufCount
};

}  // namespace

// Passes a row of gates before the launch: pointers, sizes, strengths, descriptors, byte counts,
// memory objects. Each gate relies on the ones before it, for example the byte counts need
// positive sizes and found descriptors. The photo is changed only by the kernel, so a return from
// any of these gates leaves it as it was.
TRetCode PostProcessGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iRgb,
                        const int32_t* lutCoordMapF, const int32_t* lutCoordMapB, const int32_t* lutCoordMapSkin,
                        const float* lutMergedF, const float* lutMergedB, const float* lutMergedSkin,
                        const float* lutCoordF, const float* lutCoordB, const float* lutCoordSkin,
                        const uint8_t* weightM, const uint8_t* weightSkin, const uint8_t* iYuv, ImageRawType rawType,
                        float ratioBright, float ratioColor, float ratioBrightB, float ratioColorB,
                        float ratioBrightSkin, float ratioColorSkin, const float* blendTable, int width, int height,
                        int wStride, PostProcessForm form) {
    VIMORA_TIMED_BEGIN(secSetup, "PostProcessGpu0");
    // Filled by position, so the order must match Buf exactly. The element type is const void*, so
    // the compiler cannot notice two swapped tables. blendTable stands last here although it
    // follows the strengths in the parameter list.
    const void* const buffers[kBufCount] = {iRgb,       lutCoordMapF,  lutCoordMapB, lutCoordMapSkin, lutMergedF,
                                            lutMergedB, lutMergedSkin, lutCoordF,    lutCoordB,       lutCoordSkin,
                                            weightM,    weightSkin,    iYuv,         blendTable};
    // The loop runs over all buffers without stopping at the first null, and the log line then
    // prints every pointer at once.
    bool anyNull = clHandle == nullptr || allocator == nullptr;
    for (const void* b : buffers) {
        anyNull = anyNull || b == nullptr;
    }
    if (anyNull) {
        VLOGE(
            "Error! nullptr! clHandle=%p, allocator=%p, iRgb=%p, lutCoordMapF=%p, lutCoordMapB=%p, "
            "lutCoordMapSkin=%p, lutMergedF=%p, lutMergedB=%p, lutMergedSkin=%p, lutCoordF=%p, lutCoordB=%p, "
            "lutCoordSkin=%p, weightM=%p, weightSkin=%p, iYuv=%p, blendTable=%p",
            static_cast<void*>(clHandle), static_cast<const void*>(allocator), buffers[kRgb], buffers[kMapF],
            buffers[kMapB], buffers[kMapSkin], buffers[kLutF], buffers[kLutB], buffers[kLutSkin], buffers[kCoordF],
            buffers[kCoordB], buffers[kCoordSkin], buffers[kWeightM], buffers[kWeightSkin], buffers[kYuv],
            buffers[kBlend]);
        return RC_NullPointer;
    }
    // Below 2 in either direction the halved launch range would be zero. A stride below the width
    // would make the rows of the photo overlap.
    if (width < 2 || height < 2 || wStride < width) {
        VLOGE("Error! invalid size! width=%d, height=%d, wStride=%d", width, height, wStride);
        return RC_InvalidArgument;
    }
    // The kernel's arithmetic assumes finite values (relaxed math).
    const float ratios[] = {ratioBright, ratioColor, ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin};
    // Only NaN and the infinities are turned away here; a finite strength goes to the kernel
    // unchanged, whatever its range.
    for (float r : ratios) {
        if (!std::isfinite(r)) {
            VLOGE(
                "Error! invalid strength! ratioBright=%f, ratioColor=%f, ratioBrightB=%f, ratioColorB=%f, "
                "ratioBrightSkin=%f, ratioColorSkin=%f",
                ratioBright, ratioColor, ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin);
            return RC_InvalidArgument;
        }
    }

    // Starts as all null, so an entry the lookup leaves unset shows as null in the log below.
    const zla_ibuf* ibufs[kBufCount] = {};
    if (!LookUpIbufs(allocator, buffers, ibufs)) {
        VLOGE(
            "Error! nullptr! iRgbIbuf=%p, lutCoordMapFIbuf=%p, lutCoordMapBIbuf=%p, lutCoordMapSkinIbuf=%p, "
            "lutMergedFIbuf=%p, lutMergedBIbuf=%p, lutMergedSkinIbuf=%p, lutCoordFIbuf=%p, lutCoordBIbuf=%p, "
            "lutCoordSkinIbuf=%p, weightMIbuf=%p, weightSkinIbuf=%p, iYuvIbuf=%p, blendTableIbuf=%p",
            static_cast<const void*>(ibufs[kRgb]), static_cast<const void*>(ibufs[kMapF]),
            static_cast<const void*>(ibufs[kMapB]), static_cast<const void*>(ibufs[kMapSkin]),
            static_cast<const void*>(ibufs[kLutF]), static_cast<const void*>(ibufs[kLutB]),
            static_cast<const void*>(ibufs[kLutSkin]), static_cast<const void*>(ibufs[kCoordF]),
            static_cast<const void*>(ibufs[kCoordB]), static_cast<const void*>(ibufs[kCoordSkin]),
            static_cast<const void*>(ibufs[kWeightM]), static_cast<const void*>(ibufs[kWeightSkin]),
            static_cast<const void*>(ibufs[kYuv]), static_cast<const void*>(ibufs[kBlend]));
        return RC_NullPointer;
    }
    // Computed in 64 bits because the byte counts can pass the int range: 30000 x 30000 pixels at
    // 3 bytes each are 2,700,000,000 bytes.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t mapBytes = kLutCoordMapInts * sizeof(int32_t);
    const uint64_t lutBytes = kMergedLutFloats * sizeof(float);
    const uint64_t coordBytes = kLutCoordFloats * sizeof(float);
    // The least number of bytes each buffer must have, so that the kernel does not run past its
    // end. The RGB photo and the weights are packed and depend on width x height: 4000 x 3000
    // needs 36,000,000 and 12,000,000 bytes. The YUV photo has padded rows, so its need follows
    // wStride. The tables have fixed sizes whatever the photo. A new kernel buffer needs a line
    // here as well as an entry in Buf.
    const BufferNeed needs[] = {
        {"iRgb", ibufs[kRgb], pixels * 3},
        {"lutCoordMapF", ibufs[kMapF], mapBytes},
        {"lutCoordMapB", ibufs[kMapB], mapBytes},
        {"lutCoordMapSkin", ibufs[kMapSkin], mapBytes},
        {"lutMergedF", ibufs[kLutF], lutBytes},
        {"lutMergedB", ibufs[kLutB], lutBytes},
        {"lutMergedSkin", ibufs[kLutSkin], lutBytes},
        {"lutCoordF", ibufs[kCoordF], coordBytes},
        {"lutCoordB", ibufs[kCoordB], coordBytes},
        {"lutCoordSkin", ibufs[kCoordSkin], coordBytes},
        {"weightM", ibufs[kWeightM], pixels},
        {"weightSkin", ibufs[kWeightSkin], pixels},
        {"iYuv", ibufs[kYuv], YuvBytes(wStride, height)},
        {"blendTable", ibufs[kBlend], kBlendTableSize * sizeof(float)},
    };
    if (!BuffersHold(__func__, needs)) {
        return RC_InvalidArgument;
    }
    // Released on every return.
    ClMemSharedPtr mems[kBufCount];
    // Comes after the byte check, so a call with a buffer that is too small asks for no memory
    // objects.
    if (!GetClMems(clHandle, allocator, ibufs, mems)) {
        VLOGE(
            "ClMem get failed! iRgbClMem.get=%p, lutCoordMapFClMem.get=%p, lutCoordMapBClMem.get=%p, "
            "lutCoordMapSkinClMem.get=%p, lutMergedFClMem.get=%p, lutMergedBClMem.get=%p, "
            "lutMergedSkinClMem.get=%p, lutCoordFClMem.get=%p, lutCoordBClMem.get=%p, lutCoordSkinClMem.get=%p, "
            "weightMClMem.get=%p, weightSkinClMem.get=%p, iYuvClMem.get=%p, blendTableClMem.get=%p",
            static_cast<void*>(mems[kRgb].get()), static_cast<void*>(mems[kMapF].get()),
            static_cast<void*>(mems[kMapB].get()), static_cast<void*>(mems[kMapSkin].get()),
            static_cast<void*>(mems[kLutF].get()), static_cast<void*>(mems[kLutB].get()),
            static_cast<void*>(mems[kLutSkin].get()), static_cast<void*>(mems[kCoordF].get()),
            static_cast<void*>(mems[kCoordB].get()), static_cast<void*>(mems[kCoordSkin].get()),
            static_cast<void*>(mems[kWeightM].get()), static_cast<void*>(mems[kWeightSkin].get()),
            static_cast<void*>(mems[kYuv].get()), static_cast<void*>(mems[kBlend].get()));
        return RC_Error;
    }
    const uint32_t nv21 = Nv21Flag(rawType);
    VLOGI("nv21Type = %d", static_cast<int>(nv21));
    VIMORA_TIMED_END(secSetup);

    // This one flag picks both the launch range and the kernel name, and the two must agree: the
    // scalar kernel on the vector range would reach only about an eighth of each row's blocks.
    const bool vector = form == PostProcessForm::kVector;
    // The division drops an odd last column: width 4001 gives 2000 blocks, as 4000 does. The
    // height is halved the same way below.
    const int blocksX = width / 2;
    OpenCLHandle::WorkGroup blocks;
    // The vector range is rounded up so that the end of a row is not lost. With eight blocks per
    // item, width 4010 has 2005 blocks and gets (2005 + 7) / 8 = 251 items, the last one with 5
    // whole blocks left to do. The scalar form needs no rounding, since one item is one block.
    const int setRet = vector ? blocks.Set(*clHandle, (blocksX + kLutVectorBlocks - 1) / kLutVectorBlocks, height / 2,
                                           size_t{1}, kLutVectorLocalY)
                              : blocks.Set(*clHandle, blocksX, height / 2, kLutLocalX, kLutLocalY);
    if (setRet != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    VIMORA_TIMED_BEGIN(secKernel, "PostProcessGpu");
    // The array's length is also the argument count sent to the kernel, as the launch helper
    // deduces it from the type: 14 buffers, 6 strengths, 3 sizes and the layout flag. A changed
    // kernel signature needs a changed length.
    OpenCLHandle::Arg args[24];
    // Slot i takes buffer i, so a Buf value is also the kernel's argument index. These are raw
    // handles; the owners in mems live until the function returns, which is after the wait for the
    // kernel.
    for (int i = 0; i < kBufCount; ++i) {
        args[i] = OpenCLHandle::Arg::Mem(mems[i].get());
    }
    // The scalars start at slot 14, right behind kBlend at 13. Their order is the kernel's and not
    // that of the C++ parameters: the layout flag goes last, although rawType comes before the
    // strengths above.
    args[14] = OpenCLHandle::Arg::Float(ratioBright);
    args[15] = OpenCLHandle::Arg::Float(ratioColor);
    args[16] = OpenCLHandle::Arg::Float(ratioBrightB);
    args[17] = OpenCLHandle::Arg::Float(ratioColorB);
    args[18] = OpenCLHandle::Arg::Float(ratioBrightSkin);
    args[19] = OpenCLHandle::Arg::Float(ratioColorSkin);
    args[20] = OpenCLHandle::Arg::Int(width);
    args[21] = OpenCLHandle::Arg::Int(height);
    args[22] = OpenCLHandle::Arg::Int(wStride);
    args[23] = OpenCLHandle::Arg::Uint(nv21);
    // __func__ puts this stage's name on the helper's failure lines. The helper returns only after
    // the queue has finished or failed, so on success the photo already holds the result.
    if (StageCallAndFinish(__func__, clHandle, vector ? "PostProcessGpu" : "PostProcessGpuScalar", blocks, args) != 0) {
        return RC_Error;
    }
    // Closed after the wait, so the section covers the kernel's run and not just its launch.
    VIMORA_TIMED_END(secKernel);
    return 0;
}

}  // namespace vimora

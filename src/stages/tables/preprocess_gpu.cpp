// GPU pre-processing: "PreProcessGpu1" converts the photo into packed RGB,
// "PreProcessGpu2" resizes, turns and packs the network input from it and
// the masks, and the histograms are counted on the CPU from that input.
#include "stages/tables/preprocess_gpu.h"

#include "diag/dump.h"
#include "log/log.h"
#include "log/timed_section.h"
#include "stages/gpu_stage_buffers.h"
#include "stages/tables/net_input_hist.h"
#include "stages/stage_launch.h"

namespace vimora {

namespace {

// Three channels of 256 levels, one after another. The size check of histF and histB and the two
// dumps at the end use the same figure, so a change of the layout has to reach all of them.
constexpr int kHistBins = 768;
// With this limit the largest network image is 4096 x 4096 x 5 x 2 = 167772160 bytes, and the
// later casts of netSize to int lose nothing.
constexpr unsigned kMaxNetSize = 4096;
// Held in 64 bits so that the byte count built from it is not worked out in 32-bit arithmetic.
constexpr uint64_t kNetChannels = 5;

// The buffers in the order of their descriptor lookups.
enum Buf { kYuv, kNetImg, kRgb, kHistF, kHistB, kMask, kSkinMask, kBufCount };

}  // namespace

// Works in fixed stages: test the arguments, find each buffer's descriptor, compare the sizes, get
// the memory objects, launch the two kernels, then count the histograms on the CPU. Nothing is
// launched until all seven buffers have passed, so a failure before that point leaves the outputs
// unwritten. The order of the later stages is fixed by the data: the second kernel reads the oRgb
// of the first, and the histograms read the netImg of the second.
TRetCode PreProssGpu(OpenCLHandle* clHandle, const zla_algo_mem_allocator_t* allocator, const uint8_t* iYuv,
                     uint8_t* oRgb, uint16_t* netImg, ImageRawType rawType, int height, int width, int wStride,
                     unsigned int netSize, int phoneAngle, float* histF, float* histB, const uint8_t* mask, int maskW,
                     int maskH, const uint8_t* skinMask, int /*skinMaskW*/, int /*skinMaskH*/, FaceInfo firstFaceInfo,
                     PreProcessForm form) {
    VIMORA_TIMED_BEGIN(secSetup, "PreProssGpu0");
    if (oRgb == nullptr || netImg == nullptr || clHandle == nullptr || allocator == nullptr || iYuv == nullptr ||
        histF == nullptr || histB == nullptr || mask == nullptr || skinMask == nullptr) {
        VLOGE(
            "Error! nullptr! clHandle=%p, allocator=%p, iYuv=%p, histF=%p, histB=%p, mask=%p, skinMask=%p, "
            "netImg=%p, oRgb=%p",
            static_cast<void*>(clHandle), static_cast<const void*>(allocator), static_cast<const void*>(iYuv),
            static_cast<void*>(histF), static_cast<void*>(histB), static_cast<const void*>(mask),
            static_cast<const void*>(skinMask), static_cast<void*>(netImg), static_cast<void*>(oRgb));
        return RC_NullPointer;
    }
    // Both kernels work on whole 2 x 2 blocks and divide by the sizes.
    if (width < 2 || height < 2 || wStride < width || netSize == 0 || netSize > kMaxNetSize || maskW < 1 || maskH < 1) {
        VLOGE("Error! invalid size! height=%d, width=%d, wStride=%d, netSize=%u, maskW=%d, maskH=%d", height, width,
              wStride, netSize, maskW, maskH);
        return RC_InvalidArgument;
    }
    // Worked out once and handed to the colour conversion as an argument, so that each kernel form
    // can serve both chroma orders.
    const uint32_t nv21 = Nv21Flag(rawType);
    VLOGI("nv21Type = %d", static_cast<int>(nv21));

    // Must stay in the order of Buf, because ibufs and mems are filled in this order and read by
    // those names. A swap here would bind a wrong buffer without any compile error.
    const void* const buffers[kBufCount] = {iYuv, netImg, oRgb, histF, histB, mask, skinMask};
    // Starts as nulls, so the message below prints defined values for descriptors that were not
    // found.
    const zla_ibuf* ibufs[kBufCount] = {};
    if (!LookUpIbufs(allocator, buffers, ibufs)) {
        VLOGE(
            "Error! nullptr! iYuvIbuf=%p, netImgIbuf=%p, oRgbIbuf=%p, histFIbuf=%p, histBIbuf=%p, maskIbuf=%p, "
            "skinMaskIbuf=%p",
            static_cast<const void*>(ibufs[kYuv]), static_cast<const void*>(ibufs[kNetImg]),
            static_cast<const void*>(ibufs[kRgb]), static_cast<const void*>(ibufs[kHistF]),
            static_cast<const void*>(ibufs[kHistB]), static_cast<const void*>(ibufs[kMask]),
            static_cast<const void*>(ibufs[kSkinMask]));
        return RC_NullPointer;
    }
    // Each factor is widened before the multiplication. The product of two ints could overflow
    // before it reached the 64-bit variable.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t maskBytes = static_cast<uint64_t>(maskW) * static_cast<uint64_t>(maskH);
    const uint64_t netPixels = static_cast<uint64_t>(netSize) * netSize;
    // The least number of bytes each buffer must have, since the kernels get bare memory objects.
    // For netSize 448, netImg needs 448 x 448 x 5 x 2 = 2007040 bytes. The skin mask is held to
    // the portrait mask's size because the second kernel receives just that one pair of mask
    // sizes.
    const BufferNeed needs[] = {
        {"iYuv", ibufs[kYuv], YuvBytes(wStride, height)},
        {"netImg", ibufs[kNetImg], netPixels * kNetChannels * sizeof(uint16_t)},
        {"oRgb", ibufs[kRgb], pixels * 3},
        {"histF", ibufs[kHistF], kHistBins * sizeof(float)},
        {"histB", ibufs[kHistB], kHistBins * sizeof(float)},
        {"mask", ibufs[kMask], maskBytes},
        {"skinMask", ibufs[kSkinMask], maskBytes},
    };
    if (!BuffersHold(__func__, needs)) {
        return RC_InvalidArgument;
    }
    // Released on every return.
    ClMemSharedPtr mems[kBufCount];
    if (!GetClMems(clHandle, allocator, ibufs, mems)) {
        VLOGE(
            "ClMem get failed! iYuvClMem.get=%p, netImgClMem.get=%p, oRgbClMem.get=%p, histFClMem.get=%p, "
            "histBClMem.get=%p, maskClMem.get=%p, skinMaskClMem.get=%p",
            static_cast<void*>(mems[kYuv].get()), static_cast<void*>(mems[kNetImg].get()),
            static_cast<void*>(mems[kRgb].get()), static_cast<void*>(mems[kHistF].get()),
            static_cast<void*>(mems[kHistB].get()), static_cast<void*>(mems[kMask].get()),
            static_cast<void*>(mems[kSkinMask].get()));
        return RC_Error;
    }
    // The vector form takes eight blocks of a row per work item.
    const bool vector = form == PreProcessForm::kVector;
    OpenCLHandle::WorkGroup blocks;
    // The vector count is rounded up so that a last, partly filled group of eight still gets a
    // work item: width 4000 has 2000 blocks and takes 250 items, width 4002 has 2001 blocks and
    // takes 251. Rounding down would leave the right edge unconverted. The halving of height drops
    // an odd last row.
    if (blocks.SetWithDefaultLocal(*clHandle, vector ? (width / 2 + 7) / 8 : width / 2, height / 2) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    VIMORA_TIMED_END(secSetup);

    VIMORA_TIMED_BEGIN(secKernels, "PreProssGpu");
    // Arguments are matched to the kernel's parameters by position, and both kernel forms get this
    // same list. The raw pointers are borrowed from mems, which has to outlive the launches.
    const OpenCLHandle::Arg convertArgs[] = {
        OpenCLHandle::Arg::Mem(mems[kYuv].get()),
        OpenCLHandle::Arg::Mem(mems[kRgb].get()),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(width)),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(height)),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(wStride)),
        OpenCLHandle::Arg::Uint(nv21),
    };
    // Has to come before the second launch, which takes oRgb as its source image.
    if (StageCallAndFinish(__func__, clHandle, vector ? "PreProcessGpu1" : "PreProcessGpu1Scalar", blocks,
                           convertArgs) != 0) {
        return RC_Error;
    }
    OpenCLHandle::WorkGroup netPixelsGroup;
    // One work item per network pixel, unlike the first launch, which counts blocks of the photo.
    if (netPixelsGroup.SetWithDefaultLocal(*clHandle, netSize, netSize) != 0) {
        VLOGE("SetWithDefaultLocal failed!");
        return RC_Error;
    }
    const float side = static_cast<float>(netSize);
    // Photo pixels per network pixel, separately for each axis, so a photo that is not square is
    // squeezed into the square input. A 4000 x 3000 photo at netSize 448 gives about 8.93 and
    // 6.70. Both are taken before the turn, from the photo's own width and height.
    const float sX = static_cast<float>(width) / side;
    const float sY = static_cast<float>(height) / side;
    // The mask scales are separate from sX and sY because the masks have their own resolution.
    // netSize is passed twice, as width and height of the square output.
    const OpenCLHandle::Arg netArgs[] = {
        OpenCLHandle::Arg::Mem(mems[kMask].get()),
        OpenCLHandle::Arg::Mem(mems[kSkinMask].get()),
        OpenCLHandle::Arg::Mem(mems[kRgb].get()),
        OpenCLHandle::Arg::Mem(mems[kNetImg].get()),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(width)),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(height)),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(maskW)),
        OpenCLHandle::Arg::Uint(static_cast<uint32_t>(maskH)),
        OpenCLHandle::Arg::Uint(netSize),
        OpenCLHandle::Arg::Uint(netSize),
        OpenCLHandle::Arg::Float(sX),
        OpenCLHandle::Arg::Float(sY),
        OpenCLHandle::Arg::Float(static_cast<float>(maskW) / side),
        OpenCLHandle::Arg::Float(static_cast<float>(maskH) / side),
        OpenCLHandle::Arg::Int(phoneAngle),
    };
    if (StageCallAndFinish(__func__, clHandle, "PreProcessGpu2", netPixelsGroup, netArgs) != 0) {
        return RC_Error;
    }
    VIMORA_TIMED_END(secKernels);

    FaceInfo netFace{};
    // The face has to follow the image, so it is mapped with the same angle and scales as the
    // second kernel. This is also where an unsupported angle is noticed: by then oRgb and netImg
    // have been written, but the histograms have not been counted.
    if (!MapFaceToNetInput(firstFaceInfo, phoneAngle, sX, sY, side, &netFace)) {
        VLOGE("phoneAngle is error, %d", phoneAngle);
        return RC_InvalidArgument;
    }
    VIMORA_TIMED_BEGIN(secHist, "CalRgbHistNew");
    // Reads netImg through its CPU pointer, so the second kernel must have completed. The face is
    // given in network coordinates to match that image, not in photo coordinates.
    const TRetCode histRet =
        CalRgbHistNew(histF, histB, netImg, netFace, static_cast<int>(netSize), static_cast<int>(netSize));
    VIMORA_TIMED_END(secHist);
    // The code is passed on unchanged, so a caller can receive a value that this function does not
    // itself name.
    if (histRet != 0) {
        VLOGI("CalRgbHistNew error");
        return histRet;
    }
    // Levels 0 to 9 of the first channel, enough to compare two runs from the log. The dumps below
    // hold all 768 values.
    VLOGI("histF = %f %f %f %f %f %f %f %f %f %f", histF[0], histF[1], histF[2], histF[3], histF[4], histF[5], histF[6],
          histF[7], histF[8], histF[9]);
    VLOGI("histB = %f %f %f %f %f %f %f %f %f %f", histB[0], histB[1], histB[2], histB[3], histB[4], histB[5], histB[6],
          histB[7], histB[8], histB[9]);
    CDump& dump = CDump::GetSingleton();
    dump.DumpRawData("histF.dat", histF, kHistBins, 1, kHistBins, 4.0f, false);
    dump.DumpRawData("histB.dat", histB, kHistBins, 1, kHistBins, 4.0f, false);
    return 0;
}

}  // namespace vimora

// VimoraCore::Process: pre-processing, inference, table merging, vertex
// positions and index maps, then table application and blending into the
// caller's image. Each pooled buffer of the call goes back to the pool as
// soon as its last reader has run.
#include <cstdint>

#include "api/shared/pool_buffer.h"
#include "api/shared/records.h"
#include "core/capture_geometry.h"
#include "core/vimora_core.h"
#include "diag/dump.h"
#include "diag/log/log.h"
#include "diag/log/timed_section.h"
#include "model/adaptive_intervals.h"
#include "model/lut_geometry.h"
#include "model/lut_merge.h"
#include "stages/tables/postprocess_gpu.h"
#include "stages/tables/preprocess_gpu.h"

namespace vimora {
namespace {

constexpr const char* kTag = "Process";
constexpr unsigned int kNetSideU = static_cast<unsigned int>(kNetSide);

template <typename T>
PoolBufferOwner<T> Pooled(size_t count, const zla_algo_mem_allocator_t* allocator) {
    return MakeMemPoolUniquePtr<T>(count, allocator, kTag, MallocParam());
}

// The network's outputs of one call, logged and dumped whether or not the
// run succeeded.
struct NetOutputs {
    PoolBufferOwner<float> tF, tB, tSkin;  // weights, 5 each
    PoolBufferOwner<float> vF, vB, vSkin;  // interval logits, 96 each
};

void LogAndDumpNetOutputs(const NetOutputs& o) {
    const float* f = o.tF.get();
    const float* b = o.tB.get();
    const float* s = o.tSkin.get();
    VLOG_AS(kLogInfo, "Process", "netOutTF = %f %f %f %f %f", f[0], f[1], f[2], f[3], f[4]);
    VLOG_AS(kLogInfo, "Process", "netOutTB = %f %f %f %f %f", b[0], b[1], b[2], b[3], b[4]);
    VLOG_AS(kLogInfo, "Process", "netOutTSkin = %f %f %f %f %f", s[0], s[1], s[2], s[3], s[4]);
    CDump& dump = CDump::GetSingleton();
    dump.DumpRawData("netOutTF.dat", f, kNetWeights, 1, kNetWeights, 4.0f, false);
    dump.DumpRawData("netOutTB.dat", b, kNetWeights, 1, kNetWeights, 4.0f, false);
    dump.DumpRawData("netOutTSkin.dat", s, kNetWeights, 1, kNetWeights, 4.0f, false);
    dump.DumpRawData("netOutVF.dat", o.vF.get(), kNetLogits, 1, kNetLogits, 4.0f, false);
    dump.DumpRawData("netOutVB.dat", o.vB.get(), kNetLogits, 1, kNetLogits, 4.0f, false);
    dump.DumpRawData("netOutVSkin.dat", o.vSkin.get(), kNetLogits, 1, kNetLogits, 4.0f, false);
}

}  // namespace

TRetCode VimoraCore::Process(AiLutInput* iParam) {
    if (iParam == nullptr) {
        VLOGE("iParam is nullptr!\n");
        return RC_NullPointer;
    }
    const int32_t width = iParam->width;
    const int32_t height = iParam->height;
    const int32_t wStride = iParam->wStride;
    const int32_t hStride = iParam->hStride;
    uint8_t* const yuvImg = iParam->yuvImg;
    const ImageRawType rawType = static_cast<ImageRawType>(iParam->inputType);
    const int32_t phoneAngle = iParam->phoneAngle;

    // The blurred masks were made for Init's image; the image must fit its
    // buffer. Refused before anything is allocated or read.
    if (width != initWidth || height != initHeight) {
        VLOGE("Error! image size %dx%d differs from the initialised %dx%d!\n", width, height, initWidth, initHeight);
        return RC_Error;
    }
    if (CheckImageGeometry(*iParam, allocator) != RC_OK) {
        return RC_Error;
    }

    CDump& dump = CDump::GetSingleton();
    if (dump.DumpEnabled()) {
        dump.DumpRawData("inputyuv.dat", yuvImg, wStride, DumpableRows(yuvImg, 1.5 * wStride, hStride, allocator),
                         wStride, 1.5f, false);
        dump.DumpRawData("maskin.dat", cropMaskUnq.get(), maskW, maskH, maskW, 1.0f, false);
        dump.DumpRawData("skinmaskin.dat", cropSkinMaskUnq.get(), skinMaskW, skinMaskH, skinMaskW, 1.0f, false);
    }
    VLOGI("wStride=%d clImgPitchAlign=%d, skinMaskW=%d,maskW=%d,width=%d,height=%d,iParam->hStride=%d,\n", wStride,
          clImgPitchAlign, skinMaskW, maskW, width, height, hStride);

    // Pre-processing: full-size RGB, the network input and the histograms.
    VIMORA_TIMED_BEGIN(preSection, "PreProssGpu");
    PoolBufferOwner<uint8_t> iRgbUnq = Pooled<uint8_t>(static_cast<size_t>(width) * height * 3, &allocator);
    PoolBufferOwner<uint16_t> netInputImgUnq = Pooled<uint16_t>(kNetImageElements, &allocator);
    PoolBufferOwner<float> histF = Pooled<float>(kNetHistBins, &allocator);
    PoolBufferOwner<float> histB = Pooled<float>(kNetHistBins, &allocator);
    if (!iRgbUnq || !netInputImgUnq || !histF || !histB) {
        VLOGE("Error! malloc failed, iRgbUnq = %p, netInputImgUnq = %p", static_cast<void*>(iRgbUnq.get()),
              static_cast<void*>(netInputImgUnq.get()));
        return RC_Error;
    }
    if (PreProssGpu(&clHandle, &allocator, yuvImg, iRgbUnq.get(), netInputImgUnq.get(), rawType, height, width,
                    wStride, kNetSideU, phoneAngle, histF.get(), histB.get(), cropMaskUnq.get(), maskW, maskH,
                    cropSkinMaskUnq.get(), skinMaskW, skinMaskH, faceValid.faces[0]) != RC_OK) {
        VLOGE("PreProssGpu run failed!");
        return RC_Error;
    }
    VIMORA_TIMED_END(preSection);
    dump.DumpRawData("iRgb.dat", iRgbUnq.get(), width, height, width, 3.0f, false);
    dump.DumpRawData("netInputImg.dat", netInputImgUnq.get(), kNetSide, kNetSide, kNetSide, 10.0f, false);

    // Inference.
    VIMORA_TIMED_BEGIN(netSection, "ProcessNetHandle");
    VIMORA_TIMED_BEGIN(netAllocSection, "ProcessNetHandle0");
    NetOutputs net;
    net.tF = Pooled<float>(kNetWeights, &allocator);
    net.tB = Pooled<float>(kNetWeights, &allocator);
    net.tSkin = Pooled<float>(kNetWeights, &allocator);
    net.vF = Pooled<float>(kNetLogits, &allocator);
    net.vB = Pooled<float>(kNetLogits, &allocator);
    net.vSkin = Pooled<float>(kNetLogits, &allocator);
    if (!net.tF || !net.tB || !net.tSkin || !net.vF || !net.vB || !net.vSkin) {
        VLOGE("Error! malloc failed, netOutTFUnq=%p, netOutTBUnq=%p, netOutTSkinUnq=%p, netOutVFUnq=%p, "
              "netOutVBUnq=%p, netOutVSkinUnq=%p",
              static_cast<void*>(net.tF.get()), static_cast<void*>(net.tB.get()), static_cast<void*>(net.tSkin.get()),
              static_cast<void*>(net.vF.get()), static_cast<void*>(net.vB.get()), static_cast<void*>(net.vSkin.get()));
        return RC_Error;
    }
    VIMORA_TIMED_END(netAllocSection);
    // The quantisation fields of TestInfos are unaligned members of the packed
    // record: the network writes aligned copies.
    int32_t out0Offset = testInfos->modelOutput0Offset;
    float out0Scale = testInfos->modelOutput0Scale;
    const int netRet = ProcessNetHandle(netHandle.get(), &allocator, net.tF.get(), net.tB.get(), net.tSkin.get(),
                                        net.vF.get(), net.vB.get(), net.vSkin.get(), netInputImgUnq.get(),
                                        histF.get(), histB.get(), &out0Offset, &out0Scale);
    testInfos->modelOutput0Offset = out0Offset;
    testInfos->modelOutput0Scale = out0Scale;
    LogAndDumpNetOutputs(net);
    if (netRet != 0) {
        VLOGE("ProcessNetHandle error!");
        return RC_Error;
    }
    netInputImgUnq.reset();
    histF.reset();
    histB.reset();
    VIMORA_TIMED_END(netSection);

    // Merging; the basis tables are consumed.
    VIMORA_TIMED_BEGIN(mergeSection, "MegerLuts");
    PoolBufferOwner<float> lutMergedFUnq = Pooled<float>(kMergedLutFloats, &allocator);
    PoolBufferOwner<float> lutMergedBUnq = Pooled<float>(kMergedLutFloats, &allocator);
    PoolBufferOwner<float> lutMergedSkinUnq = Pooled<float>(kMergedLutFloats, &allocator);
    if (!lutMergedFUnq || !lutMergedBUnq || !lutMergedSkinUnq) {
        VLOGE("Error! buffer failed, lutMergedFUnq = %p, lutMergedBUnq = %p, lutMergedSkinUnq = %p",
              static_cast<void*>(lutMergedFUnq.get()), static_cast<void*>(lutMergedBUnq.get()),
              static_cast<void*>(lutMergedSkinUnq.get()));
        return RC_Error;
    }
    if (MegerLuts(lutsFUnq.get(), net.tF.get(), net.tSkin.get(), lutMergedFUnq.get(), lutMergedSkinUnq.get(),
                  lutsBUnq.get(), net.tB.get(), lutMergedBUnq.get()) != 0) {
        VLOGE("Error! MegerLutsF failed!\n");
        return RC_Error;
    }
    lutsFUnq.reset();
    net.tF.reset();
    lutsBUnq.reset();
    net.tB.reset();
    net.tSkin.reset();
    VIMORA_TIMED_END(mergeSection);

    // Vertex positions.
    VIMORA_TIMED_BEGIN(intervalSection, "intervalsPostProc");
    PoolBufferOwner<float> lutCoordFUnq = Pooled<float>(kLutCoordFloats, &allocator);
    PoolBufferOwner<float> lutCoordBUnq = Pooled<float>(kLutCoordFloats, &allocator);
    PoolBufferOwner<float> lutCoordSkinUnq = Pooled<float>(kLutCoordFloats, &allocator);
    if (!lutCoordFUnq || !lutCoordBUnq || !lutCoordSkinUnq) {
        VLOGE("Error! malloc failed, lutCoordFUnq=%p, lutCoordBUnq=%p, lutCoordSkinUnq=%p",
              static_cast<void*>(lutCoordFUnq.get()), static_cast<void*>(lutCoordBUnq.get()),
              static_cast<void*>(lutCoordSkinUnq.get()));
        return RC_Error;
    }
    if (IntervalsPostProc(net.vF.get(), lutCoordFUnq.get()) != 0) {
        VLOGE("Error! IntervalsPostProcF failed!\n");
        return RC_Error;
    }
    net.vF.reset();
    if (IntervalsPostProc(net.vB.get(), lutCoordBUnq.get()) != 0) {
        VLOGE("Error! IntervalsPostProcB failed!\n");
        return RC_Error;
    }
    net.vB.reset();
    if (IntervalsPostProc(net.vSkin.get(), lutCoordSkinUnq.get()) != 0) {
        VLOGE("Error! IntervalsPostProcSkin failed!\n");
        return RC_Error;
    }
    net.vSkin.reset();
    VIMORA_TIMED_END(intervalSection);

    // Index maps: the cell of every 8-bit level in each row.
    VIMORA_TIMED_BEGIN(mapSection, "lutCoord");
    PoolBufferOwner<int32_t> lutCoordMapFUnq = Pooled<int32_t>(kLutCoordMapInts, &allocator);
    PoolBufferOwner<int32_t> lutCoordMapBUnq = Pooled<int32_t>(kLutCoordMapInts, &allocator);
    PoolBufferOwner<int32_t> lutCoordMapSkinUnq = Pooled<int32_t>(kLutCoordMapInts, &allocator);
    if (!lutCoordMapFUnq || !lutCoordMapBUnq || !lutCoordMapSkinUnq) {
        VLOGE("Error! buffer failed, lutCoordMapFUnq = %p, lutCoordMapBUnq = %p, lutCoordMapSkinUnq = %p",
              static_cast<void*>(lutCoordMapFUnq.get()), static_cast<void*>(lutCoordMapBUnq.get()),
              static_cast<void*>(lutCoordMapSkinUnq.get()));
        return RC_Error;
    }
    BuildLutCoordMaps(lutCoordFUnq.get(), lutCoordBUnq.get(), lutCoordSkinUnq.get(), lutCoordMapFUnq.get(),
                      lutCoordMapBUnq.get(), lutCoordMapSkinUnq.get());
    VIMORA_TIMED_END(mapSection);

    // Table application and blending into the caller's image.
    VIMORA_TIMED_BEGIN(postSection, "PostProcessGpu");
    const CfgParams& c = cfgParams;
    if (PostProcessGpu(&clHandle, &allocator, iRgbUnq.get(), lutCoordMapFUnq.get(), lutCoordMapBUnq.get(),
                       lutCoordMapSkinUnq.get(), lutMergedFUnq.get(), lutMergedBUnq.get(), lutMergedSkinUnq.get(),
                       lutCoordFUnq.get(), lutCoordBUnq.get(), lutCoordSkinUnq.get(), maskBlurUnq.get(),
                       skinMaskBlurUnq.get(), yuvImg, rawType, c.ratioBright, c.ratioColor, c.ratioBrightB,
                       c.ratioColorB, c.ratioBrightSkin, c.ratioColorSkin, blendingTableUnq.get(), width, height,
                       wStride) != RC_OK) {
        VLOGE("PostProcessGpu run failed!");
        return RC_Error;
    }
    VIMORA_TIMED_END(postSection);
    if (dump.DumpEnabled()) {
        dump.DumpRawData("outputyuv.dat", yuvImg, wStride, DumpableRows(yuvImg, 1.5 * wStride, hStride, allocator),
                         wStride, 1.5f, false);
    }

    testInfos->processRet = 0;
    const TestInfos& t = *testInfos;
    VLOGI("TestInfos: VMversion = %s; modelOutput0Offset = %d; modelOutput0Scale = %f; faceCheckRet = %d; "
          "maskCheckRet = %d; initRet = %d; processRet = %d; initCostTime = %f; procCostTime = %f; "
          "PreProcGpuCostTime = %f; NetCostTime = %f; PostProcGpuCostTime = %f;",
          t.VMversion, t.modelOutput0Offset, t.modelOutput0Scale, t.faceCheckRet, t.maskCheckRet, t.initRet,
          t.processRet, t.initCostTime, t.procCostTime, t.PreProcGpuCostTime, t.NetCostTime, t.PostProcGpuCostTime);
    return RC_OK;
}

}  // namespace vimora

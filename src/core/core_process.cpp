// VimoraCore::Process: pre-processing, inference, table merging, vertex
// positions and index maps, then table application and blending into the
// caller's image. Each pooled buffer of the call goes back to the pool as
// soon as its last reader has run.
#include <cstdint>
#include <string>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "core/capture_geometry.h"
#include "core/vimora_core.h"
#include "diag/dump.h"
#include "log/log.h"
#include "log/timed_section.h"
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
    // A failed allocation comes back as an empty owner rather than an exception the caller
    // handles, so each buffer is tested before its first use.
    return MakeMemPoolUniquePtr<T>(count, allocator, kTag, MallocParam());
}

// The three regions the tables are made for, in the order of every triplet
// of buffers, messages and dump files: foreground, background, skin.
enum Region { kFg, kBg, kSkin, kRegionCount };
constexpr const char* kRegionSuffix[kRegionCount] = {"F", "B", "Skin"};

// One pooled buffer per region.
template <typename T>
struct RegionBuffers {
    PoolBufferOwner<T> r[kRegionCount];

    // Allocates count elements for each region in turn (all three, also
    // after a failure, as the messages name all three).
    RegionBuffers(size_t count, const zla_algo_mem_allocator_t* allocator) {
        for (auto& b : r) {
            b = Pooled<T>(count, allocator);
        }
    }
    bool AllHeld() const { return r[kFg] && r[kBg] && r[kSkin]; }
    // The pointer is borrowed: it is valid until r[region] is reset, and null after that or when
    // the allocation failed.
    T* operator[](int region) const { return r[region].get(); }
    // For the %p arguments of the failure messages, which need a void pointer; a region whose
    // allocation failed shows up there as null.
    void* Ptr(int region) const { return static_cast<void*>(r[region].get()); }
};

// The network's outputs of one call, logged, dumped and observed whether or
// not the run succeeded.
struct NetOutputs {
    // Process fills this aggregate by position, weights before logits. Both members have the same
    // type, so swapping them would still compile but give each the other's element count.
    RegionBuffers<float> t;  // weights, 5 each
    RegionBuffers<float> v;  // interval logits, 96 each
};

// Reads through all six buffers without testing them, so the caller must have checked AllHeld on
// both sets and must not have released a region yet.
void LogAndDumpNetOutputs(const NetOutputs& o, CaptureObserver* observer) {
    for (int i = 0; i < kRegionCount; ++i) {
        const float* w = o.t[i];
        VLOG_AS(kLogInfo, "Process", "netOutT%s = %f %f %f %f %f", kRegionSuffix[i], w[0], w[1], w[2], w[3], w[4]);
    }
    CDump& dump = CDump::GetSingleton();
    const std::string prefix[] = {"netOutT", "netOutV"};
    const RegionBuffers<float>* sets[] = {&o.t, &o.v};
    const int counts[] = {kNetWeights, kNetLogits};
    // k selects the file prefix, the buffer set and the element count together, so the three
    // arrays must keep the same order. With k = 1 and i = 2 the 96 skin logits go to
    // netOutVSkin.dat as one row of 4-byte floats.
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < kRegionCount; ++i) {
            dump.DumpRawData((prefix[k] + kRegionSuffix[i] + ".dat").c_str(), (*sets[k])[i], counts[k], 1, counts[k],
                             4.0f, false);
        }
    }
    if (observer != nullptr) {
        // The braced lists become temporary arrays that end with this call, and Process releases
        // the buffers soon after. An observer that needs the numbers later has to copy them.
        observer->OnNetOutputs({o.t[kFg], o.t[kBg], o.t[kSkin]}, {o.v[kFg], o.v[kBg], o.v[kSkin]});
    }
}

}  // namespace

// Needs a successful Init, and one Init serves one run: the basis tables it loaded are released
// after merging. The local buffers are held by owners, so an early return gives them back without
// explicit cleanup.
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
    // Repeated although Init made the same check, because this call may bring a block with another
    // buffer or stride. The caller's masks are not checked again: from here on only the cropped
    // and blurred masks held since Init are read.
    if (CheckImageGeometry(*iParam, allocator) != RC_OK) {
        return RC_Error;
    }

    CDump& dump = CDump::GetSingleton();
    // The input has to be dumped now, since PostProcessGpu later writes its result into the same
    // yuvImg. The geometry check covers height rows, not hStride, hence the limit by DumpableRows.
    // With wStride 4000 a row counts as 6000 bytes, 4000 of luma and 2000 of chroma.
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
    // Widening width first makes the whole product a size_t: 30000 x 30000 x 3 is 2,700,000,000,
    // more than an int32_t holds. The rows are packed, width x 3 bytes without a stride.
    PoolBufferOwner<uint8_t> iRgbUnq = Pooled<uint8_t>(static_cast<size_t>(width) * height * 3, &allocator);
    PoolBufferOwner<uint16_t> netInputImgUnq = Pooled<uint16_t>(kNetImageElements, &allocator);
    PoolBufferOwner<float> histF = Pooled<float>(kNetHistBins, &allocator);
    PoolBufferOwner<float> histB = Pooled<float>(kNetHistBins, &allocator);
    if (!iRgbUnq || !netInputImgUnq || !histF || !histB) {
        VLOGE("Error! malloc failed, iRgbUnq = %p, netInputImgUnq = %p", static_cast<void*>(iRgbUnq.get()),
              static_cast<void*>(netInputImgUnq.get()));
        return RC_Error;
    }
    // Height is passed before width here, while PostProcessGpu takes width first; the compiler
    // would not notice a swap. faces[0] is filled because CheckInputParams packs the accepted
    // faces to the front and Init fails when there are none.
    if (PreProssGpu(&clHandle, &allocator, yuvImg, iRgbUnq.get(), netInputImgUnq.get(), rawType, height, width, wStride,
                    kNetSideU, phoneAngle, histF.get(), histB.get(), cropMaskUnq.get(), maskW, maskH,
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
    NetOutputs net{RegionBuffers<float>(kNetWeights, &allocator), RegionBuffers<float>(kNetLogits, &allocator)};
    if (!net.t.AllHeld() || !net.v.AllHeld()) {
        VLOGE(
            "Error! malloc failed, netOutTFUnq=%p, netOutTBUnq=%p, netOutTSkinUnq=%p, netOutVFUnq=%p, "
            "netOutVBUnq=%p, netOutVSkinUnq=%p",
            net.t.Ptr(kFg), net.t.Ptr(kBg), net.t.Ptr(kSkin), net.v.Ptr(kFg), net.v.Ptr(kBg), net.v.Ptr(kSkin));
        return RC_Error;
    }
    VIMORA_TIMED_END(netAllocSection);
    // The quantisation fields of TestInfos are unaligned members of the packed
    // record: the network writes aligned copies.
    int32_t out0Offset = testInfos->modelOutput0Offset;
    float out0Scale = testInfos->modelOutput0Scale;
    const int netRet =
        ProcessNetHandle(netHandle.get(), &allocator, net.t[kFg], net.t[kBg], net.t[kSkin], net.v[kFg], net.v[kBg],
                         net.v[kSkin], netInputImgUnq.get(), histF.get(), histB.get(), &out0Offset, &out0Scale);
    testInfos->modelOutput0Offset = out0Offset;
    testInfos->modelOutput0Scale = out0Scale;
    // Stays ahead of the netRet test so that a failed run can still be examined, and ahead of the
    // resets below, which would leave null pointers to read.
    LogAndDumpNetOutputs(net, observer);
    if (netRet != 0) {
        VLOGE("ProcessNetHandle error!");
        return RC_Error;
    }
    // The network was the last reader of these three; iRgbUnq stays, as PostProcessGpu still needs
    // it.
    netInputImgUnq.reset();
    histF.reset();
    histB.reset();
    VIMORA_TIMED_END(netSection);

    // Merging; the basis tables are consumed.
    VIMORA_TIMED_BEGIN(mergeSection, "MegerLuts");
    RegionBuffers<float> merged(kMergedLutFloats, &allocator);
    if (!merged.AllHeld()) {
        VLOGE("Error! buffer failed, lutMergedFUnq = %p, lutMergedBUnq = %p, lutMergedSkinUnq = %p", merged.Ptr(kFg),
              merged.Ptr(kBg), merged.Ptr(kSkin));
        return RC_Error;
    }
    // Two basis sets give three tables: lutsF is combined once with the foreground weights and
    // once with the skin weights, lutsB with the background weights. The arguments follow that
    // pairing, not the foreground, background, skin order used elsewhere.
    if (MegerLuts(lutsFUnq.get(), net.t[kFg], net.t[kSkin], merged[kFg], merged[kSkin], lutsBUnq.get(), net.t[kBg],
                  merged[kBg]) != 0) {
        VLOGE("Error! MegerLutsF failed!\n");
        return RC_Error;
    }
    // lutsFUnq and lutsBUnq are members, so this release outlasts the call. The logits in net.v
    // are kept, because the vertex positions are computed from them next.
    lutsFUnq.reset();
    net.t.r[kFg].reset();
    lutsBUnq.reset();
    net.t.r[kBg].reset();
    net.t.r[kSkin].reset();
    VIMORA_TIMED_END(mergeSection);

    // Vertex positions.
    VIMORA_TIMED_BEGIN(intervalSection, "intervalsPostProc");
    RegionBuffers<float> coord(kLutCoordFloats, &allocator);
    if (!coord.AllHeld()) {
        VLOGE("Error! malloc failed, lutCoordFUnq=%p, lutCoordBUnq=%p, lutCoordSkinUnq=%p", coord.Ptr(kFg),
              coord.Ptr(kBg), coord.Ptr(kSkin));
        return RC_Error;
    }
    for (int i = 0; i < kRegionCount; ++i) {
        // Each region's 96 logits become 99 positions: a row of 32 intervals has 33 end points,
        // and there are three rows.
        if (IntervalsPostProc(net.v[i], coord[i]) != 0) {
            VLOGE("Error! IntervalsPostProc%s failed!\n", kRegionSuffix[i]);
            return RC_Error;
        }
        net.v.r[i].reset();
    }
    VIMORA_TIMED_END(intervalSection);
    if (observer != nullptr) {
        // Called once all three regions are complete. The tables and positions are only lent to
        // the observer; they are released when Process returns.
        observer->OnTables({merged[kFg], merged[kBg], merged[kSkin]}, {coord[kFg], coord[kBg], coord[kSkin]});
    }

    // Index maps: the cell of every 8-bit level in each row.
    VIMORA_TIMED_BEGIN(mapSection, "lutCoord");
    RegionBuffers<int32_t> coordMap(kLutCoordMapInts, &allocator);
    if (!coordMap.AllHeld()) {
        VLOGE("Error! buffer failed, lutCoordMapFUnq = %p, lutCoordMapBUnq = %p, lutCoordMapSkinUnq = %p",
              coordMap.Ptr(kFg), coordMap.Ptr(kBg), coordMap.Ptr(kSkin));
        return RC_Error;
    }
    // The positions stay allocated after the maps are built, since PostProcessGpu takes both.
    BuildLutCoordMaps(coord[kFg], coord[kBg], coord[kSkin], coordMap[kFg], coordMap[kBg], coordMap[kSkin]);
    VIMORA_TIMED_END(mapSection);

    // Table application and blending into the caller's image.
    VIMORA_TIMED_BEGIN(postSection, "PostProcessGpu");
    const CfgParams& c = cfgParams;
    // Blends by the full-size masks that Init's fusion task blurred, which is why the image size
    // had to match Init's. The strengths are those left by CheckEnvInfo, whose dynamic-range
    // weight scales the foreground and background pairs but not the skin pair.
    if (PostProcessGpu(&clHandle, &allocator, iRgbUnq.get(), coordMap[kFg], coordMap[kBg], coordMap[kSkin], merged[kFg],
                       merged[kBg], merged[kSkin], coord[kFg], coord[kBg], coord[kSkin], maskBlurUnq.get(),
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

    // Reached only on full success; each failure return above leaves the field as it was, which is
    // -1 after Init.
    testInfos->processRet = 0;
    const TestInfos& t = *testInfos;
    VLOGI(
        "TestInfos: VMversion = %s; modelOutput0Offset = %d; modelOutput0Scale = %f; faceCheckRet = %d; "
        "maskCheckRet = %d; initRet = %d; processRet = %d; initCostTime = %f; procCostTime = %f; "
        "PreProcGpuCostTime = %f; NetCostTime = %f; PostProcGpuCostTime = %f;",
        t.VMversion, t.modelOutput0Offset, t.modelOutput0Scale, t.faceCheckRet, t.maskCheckRet, t.initRet, t.processRet,
        t.initCostTime, t.procCostTime, t.PreProcGpuCostTime, t.NetCostTime, t.PostProcGpuCostTime);
    return RC_OK;
}

}  // namespace vimora

// VimoraCore::Init: everything one capture needs, prepared in a fixed order,
// with the fusion masks computed on a worker of the task runtime while this
// thread reads the tables and creates the network.
#include <cstring>
#include <string>

#include "shared/records.h"
#include "shared/version.h"
#include "bounded/securec.h"
#include "config/tuning_reader.h"
#include "core/capture_geometry.h"
#include "core/fusion_task.h"
#include "core/mask_crop.h"
#include "core/vimora_core.h"
#include "diag/bundle_check.h"
#include "diag/dump.h"
#include "diag/file_utils.h"
#include "log/log.h"
#include "log/timed_section.h"
#include "gpu/gpu_bringup.h"
#include "model/blending_table.h"
#include "model/lut_geometry.h"
#include "model/lut_merge.h"
#include "stages/masks/fusion_mask.h"

namespace vimora {
namespace {

constexpr int kBlendRiseDay = 70;
constexpr int kBlendRiseNight = 50;
constexpr int kBlendFall = 30;
// The function name of Init's messages and timing lines, also where a helper
// of Init logs them or ends one of Init's sections.
constexpr const char* kInit = "Init";

// Releases the GPU context on the late failure paths of Init.
void DeinitGpuLogged(OpenCLHandle* clHandle) {
    if (DeinitGPU(clHandle) != 0) {
        VLOG_AS(kLogError, kInit, "DeinitGPU failed!");
    }
}

}  // namespace

void VimoraCore::PresetForInit(const AiLutInput* iParam) {
    allocator = *iParam->allocator;

    cfgParams = CfgParams{};
    cfgParams.isLowLight = false;
    cfgParams.maxFaceNum = 3.0f;
    cfgParams.minFaceSize = 160.0f;
    cfgParams.ratioBright = 1.0f;
    cfgParams.ratioColor = 1.0f;
    cfgParams.ratioBrightB = 1.0f;
    cfgParams.ratioColorB = 1.0f;
    cfgParams.isOpenDR = 0.0f;
    cfgParams.drLowTh = 400.0f;
    cfgParams.drHighTh = 700.0f;
    cfgParams.drMinW = 0.5f;
    cfgParams.drWeightL = 1.0f;
    cfgParams.drWeightC = 1.0f;
    cfgParams.isOpenAddFaceToNetIn = 0.0f;
    lowResFactor = 8;

    firstFaceInfo.left = 0.0f;
    firstFaceInfo.top = 0.0f;
    firstFaceInfo.right = 0.0f;
    firstFaceInfo.bottom = 0.0f;
    faceValid.phoneAngle = iParam->phoneAngle;

    char version[sizeof(testInfos->VMversion)] = {0};
    const char* text = VersionText();
    if (memcpy_s(version, sizeof(version) - 1, text, strlen(text)) != EOK ||
        memcpy_s(testInfos->VMversion, sizeof(testInfos->VMversion), version, sizeof(version)) != EOK) {
        VLOG_AS(kLogError, kInit, "memcpy_s fail!");
    }
    testInfos->modelOutput0Offset = -1;
    testInfos->modelOutput0Scale = -1.0f;
    testInfos->faceCheckRet = -1;
    testInfos->maskCheckRet = -1;
    testInfos->initRet = -1;
    testInfos->processRet = -1;
    testInfos->initCostTime = -1.0f;
    testInfos->procCostTime = -1.0f;
    testInfos->PreProcGpuCostTime = -1.0f;
    testInfos->NetCostTime = -1.0f;
    testInfos->PostProcGpuCostTime = -1.0f;
}

TRetCode VimoraCore::PrepareMasks(AiLutInput* iParam) {
    const size_t pixels = static_cast<size_t>(iParam->width) * static_cast<size_t>(iParam->height);
    maskBlurUnq = PooledOrLog<uint8_t>(pixels, &allocator, kInit, kInit, "maskBlurUnq");
    if (!maskBlurUnq) {
        return RC_Error;
    }
    skinMaskBlurUnq = PooledOrLog<uint8_t>(pixels, &allocator, kInit, kInit, "skinMaskBlurUnq");
    if (!skinMaskBlurUnq) {
        return RC_Error;
    }

    SplitStackedMasks(iParam);

    VIMORA_TIMED_BEGIN(cropSection, "CropImage");
    if (CropImageNew(iParam->mask, iParam->maskCropRect, &allocator, "cropMaskUnq", cropMaskUnq, maskW, maskH) !=
            RC_OK ||
        CropImageNew(iParam->skinMask, iParam->skinMaskCropRect, &allocator, "cropSkinMaskUnq", cropSkinMaskUnq,
                     skinMaskW, skinMaskH) != RC_OK) {
        return RC_Error;
    }
    cropSection.End(kInit, __LINE__);
    return RC_OK;
}

TRetCode VimoraCore::LoadTables(const std::string& lutsFPath, const std::string& lutsBPath) {
    blendingTableUnq = PooledOrLog<float>(kBlendTableSize, &allocator, kInit, kInit, "blendingTableUnq");
    if (!blendingTableUnq) {
        return RC_Error;
    }
    VIMORA_TIMED_BEGIN(blendSection, "CalcBlendingTable");
    CalcBlendingTable(blendingTableUnq.get(), kBlendTableSize, cfgParams.isLowLight ? kBlendRiseNight : kBlendRiseDay,
                      kBlendFall);
    blendSection.End(kInit, __LINE__);

    lutsFUnq = PooledOrLog<float>(kBasisFileFloats, &allocator, kInit, kInit, "lutsFUnq");
    if (!lutsFUnq) {
        return RC_Error;
    }
    VIMORA_TIMED_BEGIN(readSection, "ReadFile");
    if (ReadFile(lutsFPath.c_str(), lutsFUnq.get(), kBasisFileBytes) != RC_OK ||
        CheckBasisTables(lutsFUnq.get(), lutsFPath.c_str()) != 0) {
        VLOG_AS(kLogError, kInit, "load lutsF failed\n");
        return RC_Error;
    }
    lutsBUnq = PooledOrLog<float>(kBasisFileFloats, &allocator, kInit, kInit, "lutsBUnq");
    if (!lutsBUnq) {
        return RC_Error;
    }
    if (ReadFile(lutsBPath.c_str(), lutsBUnq.get(), kBasisFileBytes) != RC_OK ||
        CheckBasisTables(lutsBUnq.get(), lutsBPath.c_str()) != 0) {
        VLOG_AS(kLogError, kInit, "load lutsB failed\n");
        return RC_Error;
    }
    readSection.End(kInit, __LINE__);
    return RC_OK;
}

TRetCode VimoraCore::Init(AiLutInput* iParam) {
    PresetForInit(iParam);
    observer = ThreadCaptureObserver();

    const std::string rootPath = iParam->fileRootPath;
    const std::string cfgPath = rootPath + "/VimoraCfg.xml";
    const std::string gpuRootPath = rootPath;

    VIMORA_TIMED_BEGIN(xmlSection, "ReadXml");
    if (ReadXml(cfgPath.c_str(), cfgParams, iParam->luxIdx, &allocator) != RC_OK) {
        VLOGE("ReadXml failed!\n");
        return RC_Error;
    }
    VIMORA_TIMED_END(xmlSection);
    if (observer != nullptr) {
        observer->OnScene(cfgParams.isLowLight);
    }

    const std::string dataDir = cfgParams.isLowLight ? rootPath + "/night" : rootPath;
    const std::string lutsFPath = dataDir + "/lutf.raw";
    const std::string lutsBPath = dataDir + "/lutb.raw";
    const std::string modelPath = dataDir + "/Vimora.bin";
    VLOGI("lutsFPath %s\n", lutsFPath.c_str());
    VLOGI("lutsBPath %s\n", lutsBPath.c_str());
    VLOGI("modelPath %s\n", modelPath.c_str());

    VIMORA_TIMED_BEGIN(checkSection, "CheckInputParams");
    if (CheckInputParams(iParam, &cfgParams, &faceValid, testInfos) != RC_OK) {
        VLOGE("CheckInputParams failed!!!\n");
        return RC_Error;
    }
    VIMORA_TIMED_END(checkSection);

    const CfgParams& c = cfgParams;
    VLOGI("ratioBright=%f ratioColor=%f maxFaceNum=%f minFaceSize=%f isOpenDR=%f\n", c.ratioBright, c.ratioColor,
          c.maxFaceNum, c.minFaceSize, c.isOpenDR);
    if (c.isOpenDR == 1.0f) {
        VLOGI("drLowTh=%f drHighTh=%f drMinW=%f drWeightL=%f drWeightC=%f\n", c.drLowTh, c.drHighTh, c.drMinW,
              c.drWeightL, c.drWeightC);
    }
    if (CheckEnvInfo(iParam->DR, cfgParams) != 0) {
        VLOGE("CheckEnvInfo failed!\n");
        return RC_Error;
    }
    VLOGI(
        "ratioBright = %f ratioColor = %f ratioBrightB = %f ratioColorB = %f ratioBrightSkin = %f "
        "ratioColorSkin = %f\n",
        c.ratioBright, c.ratioColor, c.ratioBrightB, c.ratioColorB, c.ratioBrightSkin, c.ratioColorSkin);

    // Refused before the GPU and the buffers: a block whose buffers do not
    // hold what the pipeline reads.
    if (CheckImageGeometry(*iParam, allocator) != RC_OK || CheckMaskGeometry(*iParam, allocator) != RC_OK) {
        return RC_Error;
    }

    // The files this capture reads are checked against the bundle's manifest,
    // so that a damaged one is refused instead of crashing the driver or
    // passing as a ruined photo: the kernel program before the GPU is
    // brought up, the tables and the model (most of the bytes) while the
    // fusion task runs, before they are read and before the network.
    BundleManifest manifest;
    if (manifest.Load(rootPath) != RC_OK || manifest.Check({KernelProgramFileName()}) != RC_OK) {
        VLOGE("CheckBundleFiles failed!\n");
        return RC_Error;
    }

    CDump& dump = CDump::GetSingleton();
    dump.ResetDumpSession();
    if (dump.DumpEnabled()) {
        const MaskPlane& m = iParam->mask;
        dump.DumpRawData("inputmask.dat", m.data, m.wStride, DumpableRows(m.data, m.wStride, m.hStride, allocator),
                         m.wStride, 1.0f, false);
    }

    TRetCode gpuRet = RC_Error;
    InitGPU(&clHandle, &allocator, gpuRootPath, &clImgPitchAlign, gpuRet);
    if (gpuRet != RC_OK) {
        VLOGE("GPU Init fail!");
        return RC_Error;
    }
    VLOGI("GPU Init OK!");
    initWidth = iParam->width;
    initHeight = iParam->height;

    if (PrepareMasks(iParam) != RC_OK) {
        return RC_Error;
    }

    // What the task writes lives in this frame; the task object waits for the
    // task on every return from here on.
    int fusionStatus = 0;
    FusionTask fusionTask;
    {
        TestInfos* infos = testInfos;
        OpenCLHandle* gpu = &clHandle;
        FaceDetection* faces = &faceValid;
        uint8_t* mask = cropMaskUnq.get();
        uint8_t* skinMask = cropSkinMaskUnq.get();
        uint8_t* maskBlur = maskBlurUnq.get();
        uint8_t* skinMaskBlur = skinMaskBlurUnq.get();
        FaceInfo* firstFace = &firstFaceInfo;
        int* status = &fusionStatus;
        const int32_t mW = maskW, mH = maskH, sW = skinMaskW, sH = skinMaskH, factor = lowResFactor;
        // The reason slot of TestInfos is an unaligned field of the packed
        // record: the stage writes an aligned copy, which goes back before
        // the task ends.
        // The task's timed sections reach this thread's listener.
        const TimingListener timing = ThreadTimingListener();
        auto work = [=]() {
            const TimingListenerScope timed(timing);
            int32_t reason = infos->maskCheckRet;
            GenFusionMask(gpu, iParam, faces, mask, mW, mH, skinMask, sW, sH, factor, maskBlur, skinMaskBlur, status,
                          &reason, firstFace);
            infos->maskCheckRet = reason;
        };
        if (!fusionTask.Start(work)) {
            return RC_Error;
        }
    }

    const std::string sceneDir = cfgParams.isLowLight ? "night/" : "";
    if (manifest.Check({sceneDir + "lutf.raw", sceneDir + "lutb.raw", sceneDir + "Vimora.bin"}) != RC_OK) {
        VLOGE("CheckBundleFiles failed!\n");
        return RC_Error;
    }
    if (LoadTables(lutsFPath, lutsBPath) != RC_OK) {
        return RC_Error;
    }

    VIMORA_TIMED_BEGIN(netSection, "CreateNetHandle");
    if (CreateNetHandle(netHandle.Slot(), modelPath.c_str()) != 0) {
        VLOGE("CreateNetHandle error\n");
        fusionTask.Wait();
        DeinitGpuLogged(&clHandle);
        return RC_Error;
    }
    VIMORA_TIMED_END(netSection);

    VIMORA_TIMED_BEGIN(waitSection, "morvexGenFusionMask");
    const bool taskFinished = fusionTask.Wait();
    VIMORA_TIMED_END(waitSection);
    // A task the runtime ended early never wrote its status.
    if (!taskFinished || fusionStatus != 0) {
        VLOGE(": morvexGenFusionMask upSample resize failed!");
        DeinitGpuLogged(&clHandle);
        if (netHandle.Destroy() != 0) {
            VLOGE("DestroyNetHandle failed!");
        }
        return RC_Error;
    }

    if (observer != nullptr) {
        observer->OnBlurredMasks(maskBlurUnq.get(), skinMaskBlurUnq.get(), iParam->width, iParam->height);
    }
    testInfos->initRet = 0;
    return RC_OK;
}

}  // namespace vimora

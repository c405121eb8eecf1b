#include "core/vimora_core.h"

#include <cstring>

#include "api/shared/version.h"
#include "bounded/securec.h"
#include "diag/log/log.h"
#include "diag/log/timed_section.h"
#include "gpu/gpu_bringup.h"

namespace vimora {

VimoraCore::VimoraCore() = default;

// Members go in reverse declaration order: the GPU context first, then the
// pooled buffers from the basis tables back to the blurred portrait mask.
VimoraCore::~VimoraCore() = default;

// Presets the tuning values, the faces and the caller's diagnostics record.
// The rest of a capture's initialisation needs the GPU stages and the fusion
// masks, which this build does not contain yet: it then refuses, and so does
// processing.
TRetCode VimoraCore::Init(AiLutInput* iParam) {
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
        VLOGE("memcpy_s fail!");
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

    VLOGE("capture initialisation is not available in this build");
    return RC_Error;
}

TRetCode VimoraCore::Process(AiLutInput* /*iParam*/) {
    VLOGE("capture processing is not available in this build");
    return RC_Error;
}

// Releases the GPU context and the network; the destructor returns the
// buffers. A core whose network was never created releases nothing here.
TRetCode VimoraCore::DeInit() {
    if (netHandle == nullptr) {
        VLOGE("netHandle is nullptr\n");
        return RC_NullPointer;
    }
    TRetCode ret = RC_OK;
    VIMORA_TIMED_BEGIN(gpuSection, "DeinitGPU");
    if (DeinitGPU(&clHandle) != 0) {
        VLOGE("DeinitGPU failed!");
        ret = RC_Error;
    }
    VIMORA_TIMED_END(gpuSection);
    VIMORA_TIMED_BEGIN(netSection, "DestroyNetHandle");
    if (DestroyNetHandle(&netHandle) != 0) {
        VLOGE("DestroyNetHandle failed!");
        ret = RC_Error;
    }
    VIMORA_TIMED_END(netSection);
    return ret;
}

}  // namespace vimora

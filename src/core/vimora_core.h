// The per-handle core object: everything one capture needs between
// initialisation and teardown.
#pragma once

#include <cstdint>

#include "api/shared/pool_buffer.h"
#include "api/shared/records.h"
#include "config/cfg_params.h"
#include "gpu/opencl_handle.h"
#include "model/net_handle.h"
#include "vimora/vimora.h"

namespace vimora {

class VimoraCore {
public:
    VimoraCore();
    virtual ~VimoraCore();
    VimoraCore(const VimoraCore&) = delete;
    VimoraCore& operator=(const VimoraCore&) = delete;

    TRetCode Init(AiLutInput* iParam);
    TRetCode Process(AiLutInput* iParam);
    TRetCode DeInit();

    // Input checks (input_checks.cpp): whether this capture is enhanced.
    // Checks masks and faces, copies the usable faces into faceValid.
    TRetCode CheckInputParams(AiLutInput* iParam, CfgParams* cfgParams, FaceDetection* faceValid,
                              TestInfos* testInfos);
    // Dynamic-range attenuation of the strengths; -1 when they become negligible.
    int CheckEnvInfo(int dr, CfgParams& cfgParams);

    // Members in declaration order.
    TestInfos* testInfos = nullptr;  // inside the caller's AiLutOutput
    FaceInfo firstFaceInfo = {};     // first face written by the fusion-mask task
    FaceDetection faceValid = {};    // faces that passed the checks
    CfgParams cfgParams = {};        // tuning values
    int32_t lowResFactor = 0;        // fusion-mask downscale factor (8)
    zla_algo_mem_allocator_t allocator = {};  // copy of the caller's allocator
    PoolBufferOwner<uint8_t> maskBlurUnq;      // full-size blurred portrait mask
    PoolBufferOwner<uint8_t> skinMaskBlurUnq;  // full-size blurred skin mask
    PoolBufferOwner<uint8_t> cropMaskUnq;      // portrait mask cropped to the image
    int32_t maskW = 0;
    int32_t maskH = 0;
    PoolBufferOwner<uint8_t> cropSkinMaskUnq;  // skin mask cropped likewise
    int32_t skinMaskW = 0;
    int32_t skinMaskH = 0;
    PoolBufferOwner<float> blendingTableUnq;   // 256 entries
    PoolBufferOwner<float> lutsFUnq;           // foreground basis tables
    PoolBufferOwner<float> lutsBUnq;           // background basis tables
    ALGO_IPU_HANDLE* netHandle = nullptr;      // network; null until created
    OpenCLHandle clHandle;                     // GPU context and kernels
    int32_t clImgPitchAlign = 0;               // image pitch alignment from GPU bring-up
};

}  // namespace vimora

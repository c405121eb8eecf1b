// The per-handle core object: everything one capture needs between
// initialisation and teardown.
#pragma once

#include <cstdint>
#include <string>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "config/cfg_params.h"
#include "core/capture_observer.h"
#include "gpu/opencl_handle.h"
#include "core/net_handle_owner.h"
#include "vimora/vimora.h"

namespace vimora {

class VimoraCore {
public:
    VimoraCore();
    virtual ~VimoraCore();
    VimoraCore(const VimoraCore&) = delete;
    VimoraCore& operator=(const VimoraCore&) = delete;

    // Prepares everything one capture needs (core_init.cpp).
    TRetCode Init(AiLutInput* iParam);
    // Enhances the capture's image in place (core_process.cpp).
    TRetCode Process(AiLutInput* iParam);
    // Releases the GPU context and the network.
    TRetCode DeInit();

    // Input checks (input_checks.cpp): whether this capture is enhanced.
    // Checks masks and faces, copies the usable faces into faceValid.
    TRetCode CheckInputParams(AiLutInput* iParam, CfgParams* cfgParams, FaceDetection* faceValid, TestInfos* testInfos);
    // Dynamic-range attenuation of the strengths; -1 when they become negligible.
    int CheckEnvInfo(int dr, CfgParams& cfgParams);

    // Members in declaration order.
    TestInfos* testInfos = nullptr;            // inside the caller's AiLutOutput
    FaceInfo firstFaceInfo = {};               // first face written by the fusion-mask task
    FaceDetection faceValid = {};              // faces that passed the checks
    CfgParams cfgParams = {};                  // tuning values
    int32_t lowResFactor = 0;                  // fusion-mask downscale factor (8)
    zla_algo_mem_allocator_t allocator = {};   // copy of the caller's allocator
    PoolBufferOwner<uint8_t> maskBlurUnq;      // full-size blurred portrait mask
    PoolBufferOwner<uint8_t> skinMaskBlurUnq;  // full-size blurred skin mask
    PoolBufferOwner<uint8_t> cropMaskUnq;      // portrait mask cropped to the image
    int32_t maskW = 0;
    int32_t maskH = 0;
    PoolBufferOwner<uint8_t> cropSkinMaskUnq;  // skin mask cropped likewise
    int32_t skinMaskW = 0;
    int32_t skinMaskH = 0;
    PoolBufferOwner<float> blendingTableUnq;  // 256 entries
    PoolBufferOwner<float> lutsFUnq;          // foreground basis tables
    PoolBufferOwner<float> lutsBUnq;          // background basis tables
    NetHandleOwner netHandle;                 // network; empty until created
    OpenCLHandle clHandle;                    // GPU context and kernels
    int32_t clImgPitchAlign = 0;              // image pitch alignment from GPU bring-up
    CaptureObserver* observer = nullptr;      // the initialising thread's, if any

    // The image size the blurred masks were made for: processing refuses an
    // image of another size, which would read past them.
    int32_t initWidth = 0;
    int32_t initHeight = 0;

private:
    // Init's first steps: allocator copy, tuning presets, faces, TestInfos presets.
    void PresetForInit(const AiLutInput* iParam);
    // Init's pooled blurred masks, the split of the caller's stacked masks
    // and their cropped copies (steps 15 to 17).
    TRetCode PrepareMasks(AiLutInput* iParam);
    // The blending table and the two basis tables (steps 19 to 22).
    TRetCode LoadTables(const std::string& lutsFPath, const std::string& lutsBPath);
};

}  // namespace vimora

// The network on the neural processor: one model manager, three input and
// six output tensors, loaded from the model file, run once per capture.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"
#include "zlnnadapter/nn_adapter.h"

// The network handle and its calls are exported with the library, in the
// global namespace. Opaque adapter handles; malloc'ed, zero-filled, released with free.
struct ALGO_IPU_HANDLE {
    NNModelManager* modelManager;
    NNTensorBuffer* inputTensors[3];   // picture, face histogram, background histogram
    NNTensorBuffer* outputTensors[6];  // TF, TB, TSkin, VF, VB, VSkin
};

// Creates the handle and loads the model file. 0 on success; RC_Error when
// the file's size is 0 or cannot be taken; -1 on every other failure.
VIMORA_API int CreateNetHandle(ALGO_IPU_HANDLE** handle, const char* modelPath);

// One inference: `image` holds the 448 x 448 x 5 input codes, the histograms
// 768 floats each; the T outputs receive 5 floats, the V outputs 96. The
// quantisation of model output 0 goes to the last two when they are not
// null. 0 or -1.
VIMORA_API int ProcessNetHandle(ALGO_IPU_HANDLE* handle, const zla_algo_mem_allocator_t* allocator, float* netOutTF,
                                float* netOutTB, float* netOutTSkin, float* netOutVF, float* netOutVB,
                                float* netOutVSkin, const uint16_t* image, const float* faceHist, const float* backHist,
                                int32_t* out0EquivalentTo0, float* out0QuantizedStepSize);

// Unloads the model, destroys tensors and manager, frees the record and
// clears *handle. 0 or -1.
VIMORA_API int DestroyNetHandle(ALGO_IPU_HANDLE** handle);

namespace vimora {

// Tensor sizes of the network.
constexpr int kNetSide = 448;
constexpr int kNetImageChannels = 5;
constexpr size_t kNetImageElements = size_t(kNetImageChannels) * kNetSide * kNetSide;  // 1003520
constexpr int kNetHistBins = 768;

using ::ALGO_IPU_HANDLE;
using ::CreateNetHandle;
using ::ProcessNetHandle;
using ::DestroyNetHandle;

// Destroys the non-null tensors and the manager and clears their fields;
// the model is not unloaded. For the failure paths of creation.
void ReleaseTensorAndModelManager(ALGO_IPU_HANDLE* handle);

}  // namespace vimora

// The records the library hands to the NN adapter, filled as the adapter
// expects them (layouts fixed by the adapter's header).
#pragma once

#include <cstdint>

#include "zlnnadapter/nn_adapter.h"

namespace vimora {

constexpr const char* kNetModelName = "vimoraNet";
constexpr int kNetInputCount = 3;
constexpr int kNetOutputCount = 6;
constexpr int kNetRunTimeout = 1000;

void FillManagerConfig(NNModelManagerConfig* config);
void FillTensorDesc(NNTensorDesc* desc, const int32_t dims[4]);
void FillLoadDesc(NNModelLoadDesc* desc, const void* model, uint32_t modelSize, const NNTensorDesc* const* inputs,
                  const NNTensorDesc* const* outputs);
// The quantisation query for one tensor, answer fields cleared.
void FillQuantQuery(NNRequest* request, NNQuantParams* block, NNTensorBuffer* tensor);

}  // namespace vimora

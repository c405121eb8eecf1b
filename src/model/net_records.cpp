/*
 * Fills the plain structures passed to the NN adapter. Each filler clears the whole structure
 * before setting fields, so what it does not set is zero. The load description and the query refer
 * to other data by pointer, so that data must outlive the adapter call that uses them.
 */
#include "model/net_records.h"

#include <cstddef>

#include "bounded/securec.h"

namespace vimora {

// The build stops if a size or offset drifts from the layout these fillers rely on, rather than
// passing misplaced fields to the adapter at run time.
static_assert(sizeof(NNModelManagerConfig) == 64 && offsetof(NNModelManagerConfig, coreCount) == 32 &&
                  offsetof(NNModelManagerConfig, queueCount) == 40,
              "manager configuration layout");
static_assert(sizeof(NNTensorDesc) == 64 && offsetof(NNTensorDesc, layout) == 16 &&
                  offsetof(NNTensorDesc, dataType) == 20 && offsetof(NNTensorDesc, quantType) == 24,
              "tensor description layout");
static_assert(sizeof(NNModelLoadDesc) == 128 && offsetof(NNModelLoadDesc, modelData) == 8 &&
                  offsetof(NNModelLoadDesc, modelSize) == 16 && offsetof(NNModelLoadDesc, tag) == 24 &&
                  offsetof(NNModelLoadDesc, sourceKind) == 28 && offsetof(NNModelLoadDesc, priority) == 32 &&
                  offsetof(NNModelLoadDesc, flags) == 36 && offsetof(NNModelLoadDesc, inputCount) == 56 &&
                  offsetof(NNModelLoadDesc, outputCount) == 60 && offsetof(NNModelLoadDesc, inputDescs) == 64 &&
                  offsetof(NNModelLoadDesc, outputDescs) == 72,
              "load description layout");
static_assert(sizeof(NNRequest) == 56 && offsetof(NNRequest, data) == 8, "query layout");
static_assert(sizeof(NNQuantParams) == 64 && offsetof(NNQuantParams, equivalentTo0) == 8 &&
                  offsetof(NNQuantParams, quantizedStepSize) == 12,
              "query block layout");

void FillManagerConfig(NNModelManagerConfig* config) {
    (void)memset_s(config, sizeof(*config), 0, sizeof(*config));
    config->coreCount = 1;
    config->queueCount = 1;
}

void FillTensorDesc(NNTensorDesc* desc, const int32_t dims[4]) {
    (void)memset_s(desc, sizeof(*desc), 0, sizeof(*desc));
    for (int i = 0; i < 4; ++i) {
        desc->dims[i] = dims[i];
    }
    desc->layout = NN_LAYOUT_NHWC;
    desc->dataType = NN_TYPE_UINT16;
    desc->quantType = NN_QUANT_AFFINE;
}

void FillLoadDesc(NNModelLoadDesc* desc, const void* model, uint32_t modelSize, const NNTensorDesc* const* inputs,
                  const NNTensorDesc* const* outputs) {
    (void)memset_s(desc, sizeof(*desc), 0, sizeof(*desc));
    // NNModelRun is given the same constant in net_handle.cpp, so the loaded name and the name
    // that is run stay equal.
    desc->modelName = kNetModelName;
    desc->modelData = model;
    desc->modelSize = modelSize;
    // Copied as bytes, so memory holds them in this order whatever the endianness of the host. The
    // layout check leaves four bytes for the field, from offset 24 to 28.
    const unsigned char tag[4] = {0x45, 0x46, 0x41, 0x43};  // "EFAC"
    (void)memcpy_s(&desc->tag, sizeof(desc->tag), tag, sizeof(tag));
    desc->sourceKind = 1;
    desc->priority = 2;
    desc->flags = 0;
    desc->inputCount = kNetInputCount;
    desc->outputCount = kNetOutputCount;
    desc->inputDescs = inputs;
    desc->outputDescs = outputs;
}

void FillQuantQuery(NNRequest* request, NNQuantParams* block, NNTensorBuffer* tensor) {
    (void)memset_s(block, sizeof(*block), 0, sizeof(*block));
    block->tensor = tensor;
    block->equivalentTo0 = 0;
    block->quantizedStepSize = 0.0f;
    (void)memset_s(request, sizeof(*request), 0, sizeof(*request));
    request->version = 1;
    // This is the size of the block, 64 bytes by the check above, not that of the request.
    request->dataSize = static_cast<int32_t>(sizeof(*block));
    request->data = block;
}

}  // namespace vimora

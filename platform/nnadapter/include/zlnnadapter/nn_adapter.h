/*
 * Host stand-in of the neural-network adapter libZlNNAdapter: model manager,
 * tensor buffers, model load and run, quantisation query.
 *
 * Every tensor element is an unsigned 16-bit code q standing for the real
 * value x = (q + equivalentTo0) * quantizedStepSize, with parameters per
 * tensor taken from the model container. The model runs on the CPU.
 *
 * All records are little-endian with 8-byte pointers; their sizes and
 * offsets are part of the interface.
 */
#ifndef ZLNNADAPTER_NN_ADAPTER_H
#define ZLNNADAPTER_NN_ADAPTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NNModelManager NNModelManager; /* opaque */
typedef struct NNTensorBuffer NNTensorBuffer; /* opaque */

/* Model-manager configuration, 64 bytes. */
typedef struct NNModelManagerConfig {
    uint8_t reserved0[32];
    int32_t coreCount; /* 32: processor cores to use, 1 */
    int32_t reserved1;
    int32_t queueCount; /* 40: request queues, 1 */
    uint8_t reserved2[20];
} NNModelManagerConfig;

#define NN_LAYOUT_NHWC 0 /* elements channel-last; dims still listed N, C, H, W */
#define NN_TYPE_UINT16 5
#define NN_QUANT_AFFINE 1 /* one (equivalentTo0, quantizedStepSize) per tensor */

/* Tensor description, 64 bytes. */
typedef struct NNTensorDesc {
    int32_t dims[4];   /* 0: N, C, H, W */
    int32_t layout;    /* 16: NN_LAYOUT_NHWC */
    int32_t dataType;  /* 20: NN_TYPE_UINT16 */
    int32_t quantType; /* 24: NN_QUANT_AFFINE */
    uint8_t reserved[36];
} NNTensorDesc;

/* The four bytes 'E', 'F', 'A', 'C' read as a little-endian int32. */
#define NN_LOAD_TAG 0x43414645

/* Model load description, 128 bytes. */
typedef struct NNModelLoadDesc {
    const char* modelName;                  /* 0: zero-terminated, names the model for runs */
    const void* modelData;                  /* 8: the model container's bytes (copied) */
    uint32_t modelSize;                     /* 16 */
    uint8_t pad0[4];                        /* 20 */
    int32_t tag;                            /* 24: NN_LOAD_TAG */
    int32_t sourceKind;                     /* 28: 1, model from memory */
    int32_t priority;                       /* 32: 2 */
    int16_t flags;                          /* 36: 0 */
    uint8_t pad1[2];                        /* 38 */
    uint8_t reserved0[16];                  /* 40 */
    int32_t inputCount;                     /* 56 */
    int32_t outputCount;                    /* 60 */
    const NNTensorDesc* const* inputDescs;  /* 64: in model input order */
    const NNTensorDesc* const* outputDescs; /* 72: in any order */
    uint8_t reserved1[48];                  /* 80 */
} NNModelLoadDesc;

/* Answer block of the quantisation query, 64 bytes. */
typedef struct NNQuantParams {
    NNTensorBuffer* tensor;  /* 0: the tensor asked about */
    int32_t equivalentTo0;   /* 8: filled */
    float quantizedStepSize; /* 12: filled */
    uint8_t reserved[48];
} NNQuantParams;

#define NN_CMD_QUERY_QUANT_PARAMS 4

/* Request of NNSendRequestCmd, 56 bytes. */
typedef struct NNRequest {
    int32_t version;  /* 0: 1 */
    int32_t dataSize; /* 4: size of the block at data (64 for the query) */
    void* data;       /* 8 */
    uint8_t reserved[40];
} NNRequest;

/* Result codes (0 success). */
#define NN_OK 0
#define NN_ERR_INVALID_HANDLE 1
#define NN_ERR_INVALID_ARGUMENT 2
#define NN_ERR_BAD_MODEL 3
#define NN_ERR_NOT_LOADED 4
#define NN_ERR_MISMATCH 5
#define NN_ERR_RUN_FAILED 6

NNModelManager* NNModelManagerCreateWithConfig(const NNModelManagerConfig* config);
void NNModelManagerDestroy(NNModelManager* manager);

/* A tensor of the manager, zero-filled; null on a bad description. */
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager, const NNTensorDesc* desc);
void NNTensorBufferDestroy(NNTensorBuffer* tensor);
/* The tensor's elements (dims product uint16 codes), null for an unknown tensor. */
void* NNTensorBufferGetData(NNTensorBuffer* tensor);

/* Loads count (1) descriptions. The container is checked and copied; the
 * tensors created from the input descriptions are bound to the model's
 * inputs in order, so they can be queried before the first run. */
int NNModelLoadFromBuffer(NNModelManager* manager, const NNModelLoadDesc* descs, int count);
int NNModelUnload(NNModelManager* manager);

/* Command NN_CMD_QUERY_QUANT_PARAMS: fills the answer block for a tensor
 * bound to a model input or output. */
int NNSendRequestCmd(NNModelManager* manager, int cmd, void* reserved, NNRequest* request);

/* Runs the loaded model of that name. The tensors are bound to the model's
 * inputs and outputs by their position in the arrays (outputs in the
 * model's output order); each must match its slot's dimensions. */
int NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs, int inputCount,
               NNTensorBuffer* const* outputs, int outputCount, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Builds a network record from a model file, runs it on one image with two histograms, and tears
 * it down again. The record is the only lasting state: it holds one manager, three input tensors
 * and six output tensors, and each run reuses them. A run turns the histograms into 16-bit codes,
 * copies the inputs into the tensors, starts the model and turns the output codes back into floats
 * for the caller. A record has to be created before it is run and destroyed last, and runs on the
 * same record must not overlap, because they write the same tensors.
 */
#include "model/net_handle.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "bounded/securec.h"
#include "diag/dump.h"
#include "diag/file_utils.h"
#include "log/log.h"
#include "log/timed_section.h"
#include "base/unique_file.h"
#include "model/lut_geometry.h"
#include "model/net_quantize.h"
#include "model/net_records.h"

namespace vimora {
namespace {

constexpr const char* kPoolTag = "IpuProcessRun";

// Dimensions of the nine tensors in record order.
constexpr int32_t kTensorDims[kNetInputCount + kNetOutputCount][4] = {
    {1, kNetImageChannels, kNetSide, kNetSide},
    {1, 1, 1, kNetHistBins},
    {1, 1, 1, kNetHistBins},
    {1, 1, 1, kNetWeights},
    {1, 1, 1, kNetWeights},
    {1, 1, 1, kNetWeights},
    {1, 1, 1, kNetLogits},
    {1, 1, 1, kNetLogits},
    {1, 1, 1, kNetLogits},
};

// The order in which the model produces its outputs: TF, VF, TB, VB, TSkin, VSkin.
constexpr int kModelOutputOrder[kNetOutputCount] = {0, 3, 1, 4, 2, 5};

// Lets a unique_ptr hold memory from calloc, which has to go back through free and not through
// delete.
struct FreeDeleter {
    void operator()(void* p) const noexcept { free(p); }
};

// Owns a record under construction: on any failure path it releases the
// tensors and the manager created so far and frees the record.
struct HandleOwner {
    // Null means there is nothing to clean up, which is the state before the allocation and again
    // after Release.
    ALGO_IPU_HANDLE* record = nullptr;
    ~HandleOwner() {
        if (record != nullptr) {
            // The contents go first, since the pointers to the tensors and the manager are lost
            // once the record is freed.
            ReleaseTensorAndModelManager(record);
            free(record);
        }
    }
    // Passes ownership to the caller. Clearing the field keeps the destructor from freeing a
    // record that the caller now holds, so this is called only once nothing more can fail.
    ALGO_IPU_HANDLE* Release() {
        ALGO_IPU_HANDLE* r = record;
        record = nullptr;
        return r;
    }
};

// Destroys each non-null tensor and clears its field.
void DestroyTensors(ALGO_IPU_HANDLE* handle) {
    // The loop variable is a reference to the pointer, so clearing it changes the record itself
    // and a second call finds nothing left to destroy.
    for (NNTensorBuffer*& t : handle->inputTensors) {
        if (t != nullptr) {
            NNTensorBufferDestroy(t);
            t = nullptr;
        }
    }
    for (NNTensorBuffer*& t : handle->outputTensors) {
        if (t != nullptr) {
            NNTensorBufferDestroy(t);
            t = nullptr;
        }
    }
}

// Asks the manager for the quantisation parameters of one tensor. FillQuantQuery ties the request
// to the tensor and to the local block, and the two results are read from that block after the
// command.
void QueryQuant(NNModelManager* manager, NNTensorBuffer* tensor, int32_t* equivalentTo0, float* stepSize) {
    NNRequest request;
    NNQuantParams block;
    FillQuantQuery(&request, &block, tensor);
    (void)NNSendRequestCmd(manager, NN_CMD_QUERY_QUANT_PARAMS, nullptr, &request);
    *equivalentTo0 = block.equivalentTo0;
    *stepSize = block.quantizedStepSize;
}

// Quantises one histogram for input `index` (1 or 2) into a pooled buffer.
PoolBufferOwner<uint16_t> QuantizeHist(ALGO_IPU_HANDLE* handle, const zla_algo_mem_allocator_t* allocator,
                                       const float* hist, int index, const char* dumpName) {
    auto codes = MakeMemPoolUniquePtr<uint16_t>(kNetHistBins, allocator, kPoolTag, MallocParam());
    if (!codes) {
        // The index only selects the message here: 1 is the face histogram, otherwise it is the
        // background one.
        if (index == 1) {
            VLOG_AS(kLogError, "IpuProcessRun", "faceHist16Unq malloc buffer failed!");
        } else {
            VLOG_AS(kLogError, "IpuProcessRun", "backHist16Unq malloc buffer failed!");
        }
        // The owner is empty at this point, and IpuProcessRun tests for that to stop the run.
        return codes;
    }
    int32_t e = 0;
    float s = 0.0f;
    // The parameters belong to this input's own tensor, so the face and background histograms may
    // be coded with different offsets and steps.
    QueryQuant(handle->modelManager, handle->inputTensors[index], &e, &s);
    VLOG_AS(kLogInfo, "IpuProcessRun", "model input_%d equivalentTo0 = %d; quantizedStepSize = %.12f", index, e,
            static_cast<double>(s));
    for (int i = 0; i < kNetHistBins; ++i) {
        codes[i] = QuantizeHistValue(hist[i], e, s);
    }
    CDump::GetSingleton().DumpRawData(dumpName, codes.get(), 1, kNetHistBins, 1, 2.0f, false);
    return codes;
}

// Copies bytes into an input tensor; false (logged) when the tensor gives no
// data or the copy fails.
bool FillInput(NNTensorBuffer* tensor, const void* src, size_t bytes, const char* nullMsg, const char* copyMsg) {
    // The caller must pass no more bytes than the tensor holds: the same number serves as the
    // destination size and as the count to copy.
    void* dst = NNTensorBufferGetData(tensor);
    if (dst == nullptr) {
        // The text goes through "%s", so it is printed as it stands and never read as a format
        // string.
        VLOG_AS(kLogError, "IpuProcessRun", "%s", nullMsg);
        return false;
    }
    if (memcpy_s(dst, bytes, src, bytes) != EOK) {
        VLOG_AS(kLogError, "IpuProcessRun", "%s", copyMsg);
        return false;
    }
    return true;
}

// Does one complete run; ProcessNetHandle has already checked the pointers it relies on. The array
// outs follows the record order TF, TB, TSkin, VF, VB, VSkin. The two out0 pointers may be null;
// they are filled as soon as output 0 is queried, so they can be set even if a later step fails.
int IpuProcessRun(ALGO_IPU_HANDLE* handle, const zla_algo_mem_allocator_t* allocator, float* const outs[6],
                  const uint16_t* image, const float* faceHist, const float* backHist, int32_t* out0EquivalentTo0,
                  float* out0QuantizedStepSize) {
    VLOGI("enter.");
    // Both histograms are coded before any tensor is written, so a failed allocation leaves the
    // input tensors as they were.
    auto faceCodes = QuantizeHist(handle, allocator, faceHist, 1, "faceHist16.dat");
    if (!faceCodes) {
        return -1;
    }
    auto backCodes = QuantizeHist(handle, allocator, backHist, 2, "backHist16.dat");
    if (!backCodes) {
        return -1;
    }
    // The image already consists of 16-bit values and is copied unchanged; only the histograms
    // needed coding. The chain stops at the first copy that fails.
    if (!FillInput(handle->inputTensors[0], image, kNetImageElements * sizeof(uint16_t), "ipuInputData is nullptr!\n",
                   "ipuInputData memcpy_s failed!") ||
        !FillInput(handle->inputTensors[1], faceCodes.get(), kNetHistBins * sizeof(uint16_t),
                   "ipuInputData1 is nullptr!\n", "ipuInputData1 memcpy_s failed!") ||
        !FillInput(handle->inputTensors[2], backCodes.get(), kNetHistBins * sizeof(uint16_t),
                   "ipuInputData2 is nullptr!\n", "ipuInputData2 memcpy_s failed!")) {
        return -1;
    }

    NNTensorBuffer* runOutputs[kNetOutputCount];
    for (int i = 0; i < kNetOutputCount; ++i) {
        // Translates from model order to record order. For example, the second output of the model
        // (i = 1) is VF, so it gets outputTensors[3], while i = 2 is TB and gets outputTensors[1].
        // Passing the record's array directly would put results into the wrong tensors.
        runOutputs[i] = handle->outputTensors[kModelOutputOrder[i]];
    }
    VIMORA_TIMED_BEGIN(runSec, "NNModelRun");
    const int ret = NNModelRun(handle->modelManager, kNetModelName, handle->inputTensors, kNetInputCount, runOutputs,
                               kNetOutputCount, kNetRunTimeout);
    if (ret != 0) {
        VLOGE("runModel Fail! ret=%d\n", ret);
        return -1;
    }
    VIMORA_TIMED_END(runSec);

    // Decoded outputs wait here, indexed in record order, until all six are ready.
    PoolBufferOwner<float> values[kNetOutputCount];
    // The visiting order 0, 3, 1, 4, 2, 5 affects only the log and which failure is met first,
    // because everything inside is indexed by the record number.
    for (int out : kModelOutputOrder) {
        int32_t e = 0;
        float s = 0.0f;
        QueryQuant(handle->modelManager, handle->outputTensors[out], &e, &s);
        VLOGI("model output_%d equivalentTo0 = %d; quantizedStepSize = %f", out, e, static_cast<double>(s));
        if (out == 0) {
            if (out0EquivalentTo0 != nullptr) {
                *out0EquivalentTo0 = e;
            }
            if (out0QuantizedStepSize != nullptr) {
                *out0QuantizedStepSize = s;
            }
        }
        // In record order the three weight outputs come first: 0 to 2 have kNetWeights values, 3
        // to 5 have kNetLogits.
        const int count = out < 3 ? kNetWeights : kNetLogits;
        values[out] = MakeMemPoolUniquePtr<float>(static_cast<size_t>(count), allocator, kPoolTag, MallocParam());
        if (!values[out]) {
            VLOGE("output%dUnq malloc buffer failed!", out);
            return -1;
        }
        const auto* codes = static_cast<const uint16_t*>(NNTensorBufferGetData(handle->outputTensors[out]));
        if (codes == nullptr) {
            VLOGE("ipuOutputData%d is nullptr!\n", out);
            return -1;
        }
        for (int i = 0; i < count; ++i) {
            // Each output is decoded with its own offset and step, queried above for the same
            // tensor.
            values[out][i] = DequantizeOutputCode(codes[i], e, s);
        }
    }
    // Copying is a separate loop so that a failed allocation or a missing tensor buffer above
    // leaves the caller's arrays untouched. Each array must have room for the full count of its
    // kind, since that count is also given as the destination size.
    for (int out : kModelOutputOrder) {
        const size_t bytes = sizeof(float) * (out < 3 ? kNetWeights : kNetLogits);
        if (memcpy_s(outs[out], bytes, values[out].get(), bytes) != EOK) {
            VLOGE("output%d memcpy_s failed!", out);
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Releases what the record holds but not the record itself, and clears the fields, so calling it
// twice does no harm. It does not unload a model: HandleOwner uses it for records whose load has
// not succeeded, while DestroyNetHandle handles loaded ones.
void ReleaseTensorAndModelManager(ALGO_IPU_HANDLE* handle) {
    if (handle == nullptr) {
        return;
    }
    // The tensors were created from the manager, so they are destroyed while it still exists.
    DestroyTensors(handle);
    if (handle->modelManager != nullptr) {
        NNModelManagerDestroy(handle->modelManager);
        handle->modelManager = nullptr;
    }
}

}  // namespace vimora

using namespace vimora;

// Creates the manager, then the tensors, then loads the model from memory. The caller's pointer is
// written only on full success; after a failure it keeps its old value. Failures give -1, except
// that a file size of 0 gives RC_Error.
int CreateNetHandle(ALGO_IPU_HANDLE** handle, const char* modelPath) {
    VLOGI("enter.");
    if (handle == nullptr) {
        VLOGE("input error!, handle(%p)", static_cast<void*>(handle));
        return -1;
    }
    // From here on, each early return cleans up through this owner.
    HandleOwner owner;
    owner.record = static_cast<ALGO_IPU_HANDLE*>(malloc(sizeof(ALGO_IPU_HANDLE)));
    if (owner.record == nullptr) {
        VLOGE("algoHandle malloc error!");
        return -1;
    }
    // Zeroed fields count as "not created" during cleanup, so a later failure releases just what
    // exists by then.
    if (memset_s(owner.record, sizeof(ALGO_IPU_HANDLE), 0, sizeof(ALGO_IPU_HANDLE)) != EOK) {
        VLOGE("algoHandle memset_s failed!");
        return -1;
    }
    // A shorthand only; the owner keeps the record until Release.
    ALGO_IPU_HANDLE* h = owner.record;

    VIMORA_TIMED_BEGIN(mgrSec, "NNModelManagerCreateWithConfig");
    NNModelManagerConfig config;
    FillManagerConfig(&config);
    h->modelManager = NNModelManagerCreateWithConfig(&config);
    if (h->modelManager == nullptr) {
        VLOGE("modelManager create fail!");
        return -1;
    }
    VIMORA_TIMED_END(mgrSec);

    // The descriptions stay alive until the load, which refers to them.
    NNTensorDesc descs[kNetInputCount + kNetOutputCount];
    VIMORA_TIMED_BEGIN(tensorSec, "NNTensorBufferCreateWithConfig");
    bool allMade = true;
    // The loop goes on after a failed creation, so the message below can show all nine pointers
    // and thus which ones are missing.
    for (int i = 0; i < kNetInputCount + kNetOutputCount; ++i) {
        FillTensorDesc(&descs[i], kTensorDims[i]);
        NNTensorBuffer* t = NNTensorBufferCreateWithConfig(h->modelManager, &descs[i]);
        if (i < kNetInputCount) {
            h->inputTensors[i] = t;
        } else {
            // Entries 3 to 8 become outputs 0 to 5. Even a null result is stored, and the cleanup
            // skips it.
            h->outputTensors[i - kNetInputCount] = t;
        }
        allMade = allMade && t != nullptr;
    }
    if (!allMade) {
        VLOGE("NNTensorBufferDesc_create failed! [%p, %p, %p, %p, %p, %p, %p, %p, %p]\n",
              static_cast<void*>(h->inputTensors[0]), static_cast<void*>(h->inputTensors[1]),
              static_cast<void*>(h->inputTensors[2]), static_cast<void*>(h->outputTensors[0]),
              static_cast<void*>(h->outputTensors[1]), static_cast<void*>(h->outputTensors[2]),
              static_cast<void*>(h->outputTensors[3]), static_cast<void*>(h->outputTensors[4]),
              static_cast<void*>(h->outputTensors[5]));
        return -1;
    }
    VIMORA_TIMED_END(tensorSec);

    VLOGI("DoDecryptFile is diabled, try normal mode!");

    VIMORA_TIMED_BEGIN(sizeSec, "GetFileSize");
    const char* why = nullptr;
    UniqueFile file = OpenRegularFile(modelPath, nullptr, &why);
    if (!file) {
        // A null path is replaced by a text, because passing null for "%s" is undefined.
        VLOGE("%s %s", modelPath == nullptr ? "(null)" : modelPath, why);
        VLOGE("fopen %s failed\n", modelPath == nullptr ? "(null)" : modelPath);
        return -1;
    }
    const int64_t size = GetFileSize(modelPath);
    // An empty file ends here too, so the buffer allocated below has at least one byte.
    if (size == 0) {
        VLOGE("GetFileSize failed! File path %s \n", modelPath);
        return RC_Error;
    }
    // The load description counts the bytes in 32 bits.
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX) {
        VLOGE("model file too large! File path %s size = %lld\n", modelPath, static_cast<long long>(size));
        return -1;
    }
    VIMORA_TIMED_END(sizeSec);

    VIMORA_TIMED_BEGIN(readSec, "fread");
    // The size lies between 1 and UINT32_MAX here, so neither this cast nor the 32-bit one for the
    // load description loses anything.
    const size_t bytes = static_cast<size_t>(size);
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(calloc(bytes, 1)));
    if (!buffer) {
        VLOGE("model buffer calloc failed! size = %zu", bytes);
        return -1;
    }
    const size_t readSize = fread(buffer.get(), 1, bytes, file.get());
    VLOGD("Buffer size : %d\n", static_cast<int>(readSize));
    // A short read, for instance when the file shrank after its size was taken, must not reach the
    // load as a partly zero model.
    if (readSize != bytes) {
        VLOGE("fread failed readSize = %zu, size = %zu", readSize, bytes);
        return -1;
    }
    VIMORA_TIMED_END(readSec);

    VIMORA_TIMED_BEGIN(loadSec, "NNModelLoadFromBuffer");
    // These point into descs, the same descriptions the tensors were created from: entries 0 to 2
    // for the inputs and 3 to 8 for the outputs.
    const NNTensorDesc* inputDescs[kNetInputCount] = {&descs[0], &descs[1], &descs[2]};
    const NNTensorDesc* outputDescs[kNetOutputCount] = {&descs[3], &descs[4], &descs[5],
                                                        &descs[6], &descs[7], &descs[8]};
    NNModelLoadDesc load;
    FillLoadDesc(&load, buffer.get(), static_cast<uint32_t>(bytes), inputDescs, outputDescs);
    const int nc = NNModelLoadFromBuffer(h->modelManager, &load, 1);
    if (nc != 0) {
        VLOGE("NNModelLoadFromBuffer error!  nc = %d", nc);
        return -1;
    }
    VIMORA_TIMED_END(loadSec);

    *handle = owner.Release();
    return 0;
}

// Checks everything a run depends on, then hands over to IpuProcessRun. The result is 0 or -1. The
// two out0 pointers are left out of the checks because they are optional.
int ProcessNetHandle(ALGO_IPU_HANDLE* handle, const zla_algo_mem_allocator_t* allocator, float* netOutTF,
                     float* netOutTB, float* netOutTSkin, float* netOutVF, float* netOutVB, float* netOutVSkin,
                     const uint16_t* image, const float* faceHist, const float* backHist, int32_t* out0EquivalentTo0,
                     float* out0QuantizedStepSize) {
    if (handle == nullptr || netOutTF == nullptr || netOutTB == nullptr || netOutTSkin == nullptr ||
        netOutVF == nullptr || netOutVB == nullptr || netOutVSkin == nullptr || image == nullptr ||
        faceHist == nullptr || backHist == nullptr) {
        VLOGE(
            "Error! nullptr! handle=%p, netOutTF=%p, netOutTB=%p, netOutTSkin=%p, netOutVF=%p, netOutVB=%p, "
            "netOutVSkin=%p, image=%p, faceHist=%p, backHist=%p]\n",
            static_cast<void*>(handle), static_cast<void*>(netOutTF), static_cast<void*>(netOutTB),
            static_cast<void*>(netOutTSkin), static_cast<void*>(netOutVF), static_cast<void*>(netOutVB),
            static_cast<void*>(netOutVSkin), static_cast<const void*>(image), static_cast<const void*>(faceHist),
            static_cast<const void*>(backHist));
        return -1;
    }
    // A run indexes the tensors and uses the manager without further tests, so an incomplete
    // record has to be turned away here.
    if (handle->inputTensors[0] == nullptr || handle->inputTensors[1] == nullptr ||
        handle->inputTensors[2] == nullptr || handle->outputTensors[0] == nullptr ||
        handle->outputTensors[1] == nullptr || handle->outputTensors[2] == nullptr ||
        handle->outputTensors[3] == nullptr || handle->outputTensors[4] == nullptr ||
        handle->outputTensors[5] == nullptr || handle->modelManager == nullptr) {
        VLOGE("Error! There is nullptr in buffer of algoHandle! [%p, %p, %p, %p, %p, %p, %p, %p, %p, %p]\n",
              static_cast<void*>(handle->inputTensors[0]), static_cast<void*>(handle->inputTensors[1]),
              static_cast<void*>(handle->inputTensors[2]), static_cast<void*>(handle->outputTensors[0]),
              static_cast<void*>(handle->outputTensors[1]), static_cast<void*>(handle->outputTensors[2]),
              static_cast<void*>(handle->outputTensors[3]), static_cast<void*>(handle->outputTensors[4]),
              static_cast<void*>(handle->outputTensors[5]), static_cast<void*>(handle->modelManager));
        return -1;
    }
    // Every working buffer comes from the allocator: without one nothing can run.
    if (allocator == nullptr || allocator->malloc_buf == nullptr || allocator->free_buf == nullptr) {
        VLOGE("Error! nullptr! allocator=%p\n", static_cast<const void*>(allocator));
        return -1;
    }
    // The order must match outputTensors in the record. IpuProcessRun copies kNetWeights floats
    // into the first three and kNetLogits into the rest, so a swapped entry would receive the
    // wrong values and possibly the wrong count.
    float* const outs[kNetOutputCount] = {netOutTF, netOutTB, netOutTSkin, netOutVF, netOutVB, netOutVSkin};
    VIMORA_TIMED_BEGIN(runSec, "IpuProcessRun");
    const int ret =
        IpuProcessRun(handle, allocator, outs, image, faceHist, backHist, out0EquivalentTo0, out0QuantizedStepSize);
    VIMORA_TIMED_END(runSec);
    if (ret != 0) {
        VLOGE("IpuProcessRace Fail! ret=%d\n", ret);
        return -1;
    }
    return 0;
}

// Takes the address of the caller's pointer so that it can be cleared: a second call through the
// same variable then returns -1 instead of freeing twice. Other copies of the pointer are invalid
// afterwards.
int DestroyNetHandle(ALGO_IPU_HANDLE** handle) {
    VLOGI("enter.");
    if (handle == nullptr) {
        VLOGE("handle is nullptr, error! \n");
        return -1;
    }
    if (*handle == nullptr) {
        VLOGE("*handle is nullptr, error! \n");
        return -1;
    }
    ALGO_IPU_HANDLE* h = *handle;
    DestroyTensors(h);
    if (h->modelManager != nullptr) {
        // Unloading needs the manager, so it comes before the manager is destroyed. A failure is
        // only logged; the teardown goes on and the function still returns 0.
        const int nc = NNModelUnload(h->modelManager);
        if (nc != 0) {
            VLOGE("Model Unload failed! NNErrorCode=%d\n", nc);
        }
        NNModelManagerDestroy(h->modelManager);
        h->modelManager = nullptr;
    } else {
        // A record without a manager is reported but still freed, so it does not leak.
        VLOGE("input algoHandle->modelManager is %p, error! \n", static_cast<void*>(h->modelManager));
    }
    free(h);
    *handle = nullptr;
    VLOGI("DestroyNetHandle OK");
    return 0;
}

// Host NN adapter: the model container's ONNX graph run with OpenCV's DNN
// module on the CPU, behind the adapter's handle-based calls. Every handle is
// checked against the live objects, so a stale or foreign pointer is refused
// rather than followed.
#include "zlnnadapter/nn_adapter.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "model_container.h"
#include "zlnnadapter/nn_adapter_host.h"

// Callers fill these records by fixed size and offset, and Bytes() copies them whole for the
// tests, so a layout change has to stop the build.
static_assert(sizeof(NNModelManagerConfig) == 64, "manager configuration is 64 bytes");
static_assert(sizeof(NNTensorDesc) == 64, "tensor description is 64 bytes");
static_assert(sizeof(NNModelLoadDesc) == 128, "load description is 128 bytes");
static_assert(offsetof(NNModelLoadDesc, tag) == 24 && offsetof(NNModelLoadDesc, inputCount) == 56 &&
                  offsetof(NNModelLoadDesc, inputDescs) == 64 && offsetof(NNModelLoadDesc, outputDescs) == 72,
              "load description layout");
static_assert(sizeof(NNQuantParams) == 64 && offsetof(NNQuantParams, equivalentTo0) == 8, "query block layout");
static_assert(sizeof(NNRequest) == 56 && offsetof(NNRequest, data) == 8, "request layout");

enum class SlotKind { kNone, kInput, kOutput };

// A tensor belongs to the caller and can outlive its manager; owner is then null. createdFrom is
// kept only to compare addresses at load and is not read through, so the description may be gone
// by then. slotIndex means something only while slotKind is not kNone.
struct NNTensorBuffer {
    NNModelManager* owner = nullptr;
    const NNTensorDesc* createdFrom = nullptr;
    int32_t dims[4] = {0, 0, 0, 0};
    // The size is fixed at creation and later writes stay in place, so the pointer from
    // NNTensorBufferGetData holds until the tensor is destroyed.
    std::vector<uint16_t> data;
    SlotKind slotKind = SlotKind::kNone;
    size_t slotIndex = 0;
};

struct NNModelManager {
    bool loaded = false;
    std::string modelName;
    nnhost::ModelContainer meta;  // slots only; meta.onnx is cleared after the load
    cv::dnn::Net net;
    // Tensors made for this manager and not yet destroyed. The set does not own them.
    std::set<NNTensorBuffer*> tensors;
};

namespace {

// Guards the live-object sets, the fault counters, gSeen and the objects themselves. The public
// calls hold it from start to end and the helpers below expect it held; since it is not recursive,
// a helper must not call back into a public function. A run keeps it throughout, so other calls
// wait for the run.
std::mutex gMutex;
std::set<NNModelManager*> gManagers;
std::set<NNTensorBuffer*> gTensors;
size_t gRuns = 0;
size_t gFailManager = 0, gFailTensor = 0, gFailGetData = 0, gFailRun = 0, gFailUnload = 0;
nnhost::Seen gSeen;

// Counts down and fires once. With the counter at 3, two calls return false and leave 2 and then
// 1; the third brings it to 0 and returns true. After that it stays off.
bool Trip(size_t* counter) {
    if (*counter == 0) {
        return false;
    }
    return --*counter == 0;
}

template <typename T>
std::vector<uint8_t> Bytes(const T* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + sizeof(T));
}

// The pointer is looked up by address and not followed, so a destroyed manager can be asked about.
bool LiveManager(NNModelManager* m) { return m != nullptr && gManagers.count(m) != 0; }

// The order matters: owner may be read only after the set has shown that the tensor is live. A
// tensor whose manager was destroyed has a null owner and so matches no live manager.
bool LiveTensorOf(NNTensorBuffer* t, NNModelManager* m) {
    return t != nullptr && gTensors.count(t) != 0 && t->owner == m;
}

bool SameDims(const int32_t* a, const int32_t* b) { return std::memcmp(a, b, 4 * sizeof(int32_t)) == 0; }

// The result points into the manager's meta and is valid only until the model is unloaded. It is
// null for a tensor that no load or run has bound yet.
const nnhost::TensorSlot* SlotOf(const NNTensorBuffer* t) {
    const NNModelManager* m = t->owner;
    if (m == nullptr || !m->loaded) {
        return nullptr;
    }
    if (t->slotKind == SlotKind::kInput && t->slotIndex < m->meta.inputs.size()) {
        return &m->meta.inputs[t->slotIndex];
    }
    if (t->slotKind == SlotKind::kOutput && t->slotIndex < m->meta.outputs.size()) {
        return &m->meta.outputs[t->slotIndex];
    }
    return nullptr;
}

bool DescUsable(const NNTensorDesc* d) {
    if (d == nullptr || d->layout != NN_LAYOUT_NHWC || d->dataType != NN_TYPE_UINT16 ||
        d->quantType != NN_QUANT_AFFINE) {
        return false;
    }
    int64_t n = 1;
    for (int32_t dim : d->dims) {
        if (dim < 1 || dim > nnhost::kMaxTensorElements) {
            return false;
        }
        // Checking the limit after each factor keeps the product from overflowing: n and dim are
        // each at most 2^26 here, so it stays within 2^52. Dimensions 1, 3, 8192, 8192 give
        // 201326592 elements, above 67108864, and are refused.
        n *= dim;
        if (n > nnhost::kMaxTensorElements) {
            return false;
        }
    }
    return true;
}

// Codes (channel-last) to the float blob N, C, H, W the graph takes.
cv::Mat Dequantise(const NNTensorBuffer& t, const nnhost::TensorSlot& s) {
    const int n = s.dims[0], c = s.dims[1], h = s.dims[2], w = s.dims[3];
    const int shape[4] = {n, c, h, w};
    cv::Mat blob(4, shape, CV_32F);
    float* dst = blob.ptr<float>();
    const double e = s.equivalentTo0;
    const double step = s.quantizedStepSize;
    size_t src = 0;
    for (int in = 0; in < n; ++in) {
        for (int ih = 0; ih < h; ++ih) {
            for (int iw = 0; iw < w; ++iw) {
                for (int ic = 0; ic < c; ++ic) {
                    // Codes are read in sequence while the target jumps from plane to plane. With
                    // c = 3, h = 2 and w = 4 a plane has 8 elements, so the first pixel's three
                    // codes land at 0, 8 and 16.
                    const size_t at = ((static_cast<size_t>(in) * c + ic) * h + ih) * w + iw;
                    // With equivalentTo0 = -2 and a step of 0.5, code 10 becomes (10 - 2) * 0.5 =
                    // 4.0.
                    dst[at] = static_cast<float>((t.data[src++] + e) * step);
                }
            }
        }
    }
    return blob;
}

// The inverse of Dequantise: with a step of 0.5 and equivalentTo0 = -2, 4.0 gives 8 + 2 = 10.
// Values are clamped before the cast, because converting a double outside the target's range is
// undefined. The test is written as a negation so that NaN, which fails every comparison, takes
// the first branch.
uint16_t QuantiseValue(float x, const nnhost::TensorSlot& s) {
    const double t = std::round(static_cast<double>(x) / s.quantizedStepSize - s.equivalentTo0);
    if (!(t > 0.0)) {
        return 0;  // below the range, or NaN
    }
    if (t >= 65535.0) {
        return 65535;
    }
    return static_cast<uint16_t>(t);
}

// Graph output (N, C, H, W order, any shape of the same size) to codes.
void Quantise(const cv::Mat& out, const nnhost::TensorSlot& s, NNTensorBuffer* t) {
    // The loops trust the slot's dimensions for both buffers. NNModelRun has compared them with
    // the tensor's and Forward has checked the element count of the graph's output, so neither
    // index can run past its end.
    const int n = s.dims[0], c = s.dims[1], h = s.dims[2], w = s.dims[3];
    const float* src = out.ptr<float>();
    size_t dst = 0;
    for (int in = 0; in < n; ++in) {
        for (int ih = 0; ih < h; ++ih) {
            for (int iw = 0; iw < w; ++iw) {
                for (int ic = 0; ic < c; ++ic) {
                    const size_t at = ((static_cast<size_t>(in) * c + ic) * h + ih) * w + iw;
                    t->data[dst++] = QuantiseValue(src[at], s);
                }
            }
        }
    }
}

std::vector<cv::String> OutputNames(const nnhost::ModelContainer& meta) {
    std::vector<cv::String> names;
    // The order of the names sets the order of the results, which is why outs[j] can be paired
    // with meta.outputs[j] everywhere else.
    for (const auto& s : meta.outputs) {
        names.push_back(s.name);
    }
    return names;
}

// Runs the graph on the given blobs; false when it throws or an output does
// not have its slot's size.
bool Forward(cv::dnn::Net& net, const nnhost::ModelContainer& meta, const std::vector<cv::Mat>& blobs,
             std::vector<cv::Mat>* outs) {
    try {
        for (size_t i = 0; i < blobs.size(); ++i) {
            // Blobs are matched to graph inputs by position in the container, so there may be no
            // more blobs than input slots.
            net.setInput(blobs[i], meta.inputs[i].name);
        }
        net.forward(*outs, OutputNames(meta));
    } catch (const cv::Exception&) {
        // OpenCV reports a graph it cannot run by throwing. The exception is turned into a result
        // here, as the callers are C functions that answer with codes.
        return false;
    } catch (const std::exception&) {
        return false;
    }
    if (outs->size() != meta.outputs.size()) {
        return false;
    }
    for (size_t j = 0; j < outs->size(); ++j) {
        const cv::Mat& m = (*outs)[j];
        // Quantise walks the result through a bare float pointer, so it must be one continuous
        // block of single-channel floats with exactly the slot's element count. The shape may
        // differ: a 1 x 1000 result fits a slot of 1, 1000, 1, 1.
        if (m.type() != CV_32F || !m.isContinuous() || static_cast<int64_t>(m.total()) != meta.outputs[j].Elements()) {
            return false;
        }
    }
    return true;
}

// Everything is built in local variables and stored in the manager only after the trial run, so a
// failed load leaves the manager unloaded and ready for another try. A manager that already has a
// model must be unloaded first.
int LoadLocked(NNModelManager* m, const NNModelLoadDesc* d) {
    if (m->loaded) {
        return NN_ERR_INVALID_ARGUMENT;
    }
    if (d->tag != NN_LOAD_TAG || d->modelName == nullptr || d->modelData == nullptr || d->modelSize == 0 ||
        d->inputDescs == nullptr || d->outputDescs == nullptr) {
        return NN_ERR_INVALID_ARGUMENT;
    }
    // The search for the terminator stops after 64 bytes, so 64 means that none was found. The
    // longest accepted name has 63 characters.
    const size_t nameLen = strnlen(d->modelName, 64);
    if (nameLen == 0 || nameLen == 64) {
        return NN_ERR_INVALID_ARGUMENT;
    }
    nnhost::ModelContainer meta;
    std::string why;
    if (!nnhost::ParseContainer(static_cast<const uint8_t*>(d->modelData), d->modelSize, &meta, &why)) {
        return NN_ERR_BAD_MODEL;
    }
    // The counts must agree before the loops below, which index the caller's description arrays by
    // the container's counts.
    if (d->inputCount != static_cast<int32_t>(meta.inputs.size()) ||
        d->outputCount != static_cast<int32_t>(meta.outputs.size())) {
        return NN_ERR_MISMATCH;
    }
    for (size_t i = 0; i < meta.inputs.size(); ++i) {
        const NNTensorDesc* in = d->inputDescs[i];
        if (!DescUsable(in) || !SameDims(in->dims, meta.inputs[i].dims)) {
            return NN_ERR_MISMATCH;
        }
    }
    // Outputs may be described in any order: each slot needs one description.
    std::vector<bool> used(meta.outputs.size(), false);
    for (size_t i = 0; i < meta.outputs.size(); ++i) {
        const NNTensorDesc* out = d->outputDescs[i];
        if (!DescUsable(out)) {
            return NN_ERR_MISMATCH;
        }
        bool matched = false;
        for (size_t j = 0; j < meta.outputs.size() && !matched; ++j) {
            // Taking the first free slot with equal dimensions cannot spoil a later match, since
            // slots of equal dimensions are interchangeable here. For slots A and B described as
            // B, A, the first description marks B and the second A. As the counts are equal, a
            // full match covers each slot once.
            if (!used[j] && SameDims(out->dims, meta.outputs[j].dims)) {
                used[j] = matched = true;
            }
        }
        if (!matched) {
            return NN_ERR_MISMATCH;
        }
    }
    cv::dnn::Net net;
    try {
        // meta.onnx still points into the caller's buffer, so the graph has to be read before this
        // function returns.
        net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(meta.onnx), meta.onnxSize);
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception&) {
        return NN_ERR_BAD_MODEL;
    } catch (const std::exception&) {
        return NN_ERR_BAD_MODEL;
    }
    if (net.empty()) {
        return NN_ERR_BAD_MODEL;
    }
    // A trial run on zero inputs proves the graph takes and gives what the
    // container says.
    std::vector<cv::Mat> blobs;
    for (const auto& s : meta.inputs) {
        const int shape[4] = {s.dims[0], s.dims[1], s.dims[2], s.dims[3]};
        blobs.emplace_back(4, shape, CV_32F, cv::Scalar(0));
    }
    std::vector<cv::Mat> outs;
    if (!Forward(net, meta, blobs, &outs)) {
        return NN_ERR_BAD_MODEL;
    }
    meta.onnx = nullptr;  // the caller frees its bytes on return
    meta.onnxSize = 0;
    m->meta = std::move(meta);
    m->net = net;
    m->modelName.assign(d->modelName, nameLen);
    m->loaded = true;
    // Tensors made from the input descriptions serve those inputs.
    for (size_t i = 0; i < m->meta.inputs.size(); ++i) {
        for (NNTensorBuffer* t : m->tensors) {
            // Tensors are found by the address of the description they were created from, not by
            // its contents: a tensor made from an equal copy stays unbound until a run. Asking for
            // kNone lets two inputs that share one description bind two different tensors.
            if (t->createdFrom == d->inputDescs[i] && t->slotKind == SlotKind::kNone) {
                t->slotKind = SlotKind::kInput;
                t->slotIndex = i;
                break;
            }
        }
    }
    return NN_OK;
}

// Tensors survive an unload with their data and lose only their binding. They keep createdFrom, so
// a later load with the same descriptions can bind them again.
void UnloadLocked(NNModelManager* m) {
    m->loaded = false;
    m->net = cv::dnn::Net();
    m->meta = nnhost::ModelContainer();
    m->modelName.clear();
    for (NNTensorBuffer* t : m->tensors) {
        t->slotKind = SlotKind::kNone;
    }
}

}  // namespace

extern "C" {

NNModelManager* NNModelManagerCreateWithConfig(const NNModelManagerConfig* config) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (config != nullptr) {
        // Recorded before the checks, so tests can also look at a configuration that was refused.
        gSeen.managerConfig = Bytes(config);
    }
    // The descriptions of the newest manager's tensors only: a process that
    // makes a manager per capture would otherwise keep every one it made.
    gSeen.tensorDescs.clear();
    // Trip comes first so that each call counts towards the injected fault, even one that would be
    // refused anyway.
    if (Trip(&gFailManager) || config == nullptr || config->coreCount < 1 || config->queueCount < 1) {
        return nullptr;
    }
    auto* m = new NNModelManager();
    gManagers.insert(m);
    return m;
}

void NNModelManagerDestroy(NNModelManager* manager) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!LiveManager(manager)) {
        return;
    }
    for (NNTensorBuffer* t : manager->tensors) {
        // Without this, destroying the tensor later would reach into the deleted manager.
        t->owner = nullptr;  // stays live until destroyed, bound to nothing
        t->slotKind = SlotKind::kNone;
    }
    gManagers.erase(manager);
    delete manager;
}

NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager, const NNTensorDesc* desc) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (desc != nullptr) {
        gSeen.tensorDescs.push_back(Bytes(desc));
    }
    if (Trip(&gFailTensor) || !LiveManager(manager) || !DescUsable(desc)) {
        return nullptr;
    }
    auto* t = new NNTensorBuffer();
    t->owner = manager;
    t->createdFrom = desc;
    std::memcpy(t->dims, desc->dims, sizeof(t->dims));
    // The cast makes the whole product size_t arithmetic, and DescUsable has already limited it to
    // 2^26 elements.
    t->data.assign(static_cast<size_t>(desc->dims[0]) * desc->dims[1] * desc->dims[2] * desc->dims[3], 0);
    manager->tensors.insert(t);
    gTensors.insert(t);
    return t;
}

void NNTensorBufferDestroy(NNTensorBuffer* tensor) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (tensor == nullptr || gTensors.count(tensor) == 0) {
        return;
    }
    if (tensor->owner != nullptr) {
        // The manager must forget the tensor before it is deleted, since loading, unloading and
        // destroying the manager walk this set.
        tensor->owner->tensors.erase(tensor);
    }
    gTensors.erase(tensor);
    delete tensor;
}

void* NNTensorBufferGetData(NNTensorBuffer* tensor) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (Trip(&gFailGetData) || tensor == nullptr || gTensors.count(tensor) == 0) {
        return nullptr;
    }
    // The lock covers only the lookup. Access through the returned pointer is unguarded, so the
    // caller must have filled its inputs before NNModelRun and must leave the outputs alone until
    // it returns.
    return tensor->data.data();
}

int NNModelLoadFromBuffer(NNModelManager* manager, const NNModelLoadDesc* descs, int count) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (descs != nullptr) {
        gSeen.loadDesc = Bytes(descs);
        gSeen.loadCount = count;
        gSeen.loadModelName =
            descs->modelName != nullptr ? std::string(descs->modelName, strnlen(descs->modelName, 64)) : std::string();
        gSeen.loadInputDescs.clear();
        gSeen.loadOutputDescs.clear();
        // At most 16 descriptions are copied, as inputCount is the caller's number and has not yet
        // been compared with the model.
        for (int i = 0; descs->inputDescs != nullptr && i < descs->inputCount && i < 16; ++i) {
            if (descs->inputDescs[i] != nullptr) {
                gSeen.loadInputDescs.push_back(Bytes(descs->inputDescs[i]));
            }
        }
        for (int i = 0; descs->outputDescs != nullptr && i < descs->outputCount && i < 16; ++i) {
            if (descs->outputDescs[i] != nullptr) {
                gSeen.loadOutputDescs.push_back(Bytes(descs->outputDescs[i]));
            }
        }
    }
    if (!LiveManager(manager)) {
        return NN_ERR_INVALID_HANDLE;
    }
    if (descs == nullptr || count != 1) {
        return NN_ERR_INVALID_ARGUMENT;
    }
    return LoadLocked(manager, descs);
}

int NNModelUnload(NNModelManager* manager) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!LiveManager(manager)) {
        return NN_ERR_INVALID_HANDLE;
    }
    // Only calls with a live manager count here, and an injected failure leaves the model loaded,
    // so the unload can be tried again.
    if (Trip(&gFailUnload)) {
        return NN_ERR_RUN_FAILED;
    }
    if (!manager->loaded) {
        return NN_ERR_NOT_LOADED;
    }
    UnloadLocked(manager);
    return NN_OK;
}

int NNSendRequestCmd(NNModelManager* manager, int cmd, void* reserved, NNRequest* request) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSeen.queryCmd = cmd;
    gSeen.queryReservedNull = reserved == nullptr;
    if (request != nullptr) {
        gSeen.queryRequest = Bytes(request);
        // The block is copied only when its stated size is that of the full record, so a shorter
        // one is not read past its end.
        if (request->data != nullptr && request->dataSize == sizeof(NNQuantParams)) {
            gSeen.queryBlock = Bytes(static_cast<const NNQuantParams*>(request->data));
        }
    }
    if (!LiveManager(manager)) {
        return NN_ERR_INVALID_HANDLE;
    }
    if (cmd != NN_CMD_QUERY_QUANT_PARAMS || request == nullptr || request->version != 1 ||
        request->dataSize != static_cast<int32_t>(sizeof(NNQuantParams)) || request->data == nullptr) {
        return NN_ERR_INVALID_ARGUMENT;
    }
    auto* block = static_cast<NNQuantParams*>(request->data);
    if (!LiveTensorOf(block->tensor, manager)) {
        return NN_ERR_INVALID_HANDLE;
    }
    const nnhost::TensorSlot* slot = SlotOf(block->tensor);
    // The tensor is live but has no slot. An output that has not yet been through a run gets this
    // answer even with a model loaded, because loading binds only inputs.
    if (slot == nullptr) {
        return NN_ERR_NOT_LOADED;
    }
    block->equivalentTo0 = slot->equivalentTo0;
    block->quantizedStepSize = slot->quantizedStepSize;
    return NN_OK;
}

int NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs, int inputCount,
               NNTensorBuffer* const* outputs, int outputCount, int timeoutMs) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSeen.runModelName = modelName != nullptr ? std::string(modelName, strnlen(modelName, 64)) : std::string();
    gSeen.runInputCount = inputCount;
    gSeen.runOutputCount = outputCount;
    gSeen.runTimeout = timeoutMs;
    if (!LiveManager(manager)) {
        return NN_ERR_INVALID_HANDLE;
    }
    if (!manager->loaded) {
        return NN_ERR_NOT_LOADED;
    }
    if (modelName == nullptr || manager->modelName != gSeen.runModelName || inputs == nullptr || outputs == nullptr ||
        timeoutMs <= 0) {
        return NN_ERR_INVALID_ARGUMENT;
    }
    const nnhost::ModelContainer& meta = manager->meta;
    if (inputCount != static_cast<int>(meta.inputs.size()) || outputCount != static_cast<int>(meta.outputs.size())) {
        return NN_ERR_MISMATCH;
    }
    // All tensors are checked before the first one is changed, so a mismatch leaves bindings and
    // data as they were.
    for (int i = 0; i < inputCount; ++i) {
        if (!LiveTensorOf(inputs[i], manager) || !SameDims(inputs[i]->dims, meta.inputs[i].dims)) {
            return NN_ERR_MISMATCH;
        }
    }
    for (int j = 0; j < outputCount; ++j) {
        if (!LiveTensorOf(outputs[j], manager) || !SameDims(outputs[j]->dims, meta.outputs[j].dims)) {
            return NN_ERR_MISMATCH;
        }
    }
    // Placed after the checks, so only runs that would really start count towards the injected
    // fault.
    if (Trip(&gFailRun)) {
        return NN_ERR_RUN_FAILED;
    }
    std::vector<cv::Mat> blobs;
    for (int i = 0; i < inputCount; ++i) {
        // The position in this call decides the binding and replaces an earlier one, so a later
        // query answers for the slot the tensor last served.
        inputs[i]->slotKind = SlotKind::kInput;
        inputs[i]->slotIndex = static_cast<size_t>(i);
        blobs.push_back(Dequantise(*inputs[i], meta.inputs[i]));
    }
    std::vector<cv::Mat> outs;
    if (!Forward(manager->net, meta, blobs, &outs)) {
        return NN_ERR_RUN_FAILED;
    }
    // Outputs are written only once the whole graph has succeeded; after a failed run they still
    // hold their earlier codes.
    for (int j = 0; j < outputCount; ++j) {
        outputs[j]->slotKind = SlotKind::kOutput;
        outputs[j]->slotIndex = static_cast<size_t>(j);
        Quantise(outs[j], meta.outputs[j], outputs[j]);
    }
    ++gRuns;
    return NN_OK;
}

}  // extern "C"

namespace nnhost {

Stats GetStats() {
    std::lock_guard<std::mutex> lock(gMutex);
    Stats s;
    s.liveManagers = gManagers.size();
    // Includes tensors whose manager has already been destroyed, which makes leaked ones visible.
    s.liveTensors = gTensors.size();
    for (const NNModelManager* m : gManagers) {
        s.loadedModels += m->loaded ? 1 : 0;
    }
    s.runs = gRuns;
    return s;
}

void FailNthManagerCreate(size_t n) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Replaces a countdown still under way; counting starts afresh with the next call.
    gFailManager = n;
}
void FailNthTensorCreate(size_t n) {
    std::lock_guard<std::mutex> lock(gMutex);
    gFailTensor = n;
}
void FailNthGetData(size_t n) {
    std::lock_guard<std::mutex> lock(gMutex);
    gFailGetData = n;
}
void FailNthRun(size_t n) {
    std::lock_guard<std::mutex> lock(gMutex);
    gFailRun = n;
}
void FailNthUnload(size_t n) {
    std::lock_guard<std::mutex> lock(gMutex);
    gFailUnload = n;
}
// The recorded calls in gSeen are left alone; ClearSeen empties those.
void ResetFaults() {
    std::lock_guard<std::mutex> lock(gMutex);
    gFailManager = gFailTensor = gFailGetData = gFailRun = gFailUnload = 0;
    gRuns = 0;
}

Seen LastSeen() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Returns a copy made under the lock, so later adapter calls do not alter what the test holds.
    return gSeen;
}
void ClearSeen() {
    std::lock_guard<std::mutex> lock(gMutex);
    gSeen = Seen();
}

}  // namespace nnhost

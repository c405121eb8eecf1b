// The host NN adapter refuses what does not match the loaded model instead
// of reading or writing past a tensor.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "net_test_util.h"
#include "zlnnadapter/nn_adapter.h"

namespace {

// Calls the host adapter directly, without the network handle, and checks which loads, queries and
// runs it refuses. Loaded creates a manager with nine tensors but leaves the model unloaded, so
// the test can walk through the states in order: inputs can be queried after Load, outputs only
// after a successful run. Mismatched runs come before the good one, and stale or foreign tensors
// and bad descriptors follow it.
NNTensorDesc Desc(int32_t c, int32_t h, int32_t w) {
    NNTensorDesc d;
    std::memset(&d, 0, sizeof(d));
    d.dims[0] = 1;
    d.dims[1] = c;
    d.dims[2] = h;
    d.dims[3] = w;
    d.layout = NN_LAYOUT_NHWC;
    d.dataType = NN_TYPE_UINT16;
    d.quantType = NN_QUANT_AFFINE;
    return d;
}

// A manager with the probe model loaded and its nine tensors.
struct Loaded {
    NNModelManager* m = nullptr;
    // Indices 0 to 2 are the inputs and 3 to 8 the outputs; Load and the test's tensor arrays rely
    // on this order.
    NNTensorDesc descs[9] = {Desc(5, 448, 448), Desc(1, 1, 768), Desc(1, 1, 768), Desc(1, 1, 5), Desc(1, 1, 5),
                             Desc(1, 1, 5),     Desc(1, 1, 96),  Desc(1, 1, 96),  Desc(1, 1, 96)};
    NNTensorBuffer* t[9] = {};
    std::vector<uint8_t> model;

    Loaded() {
        std::ifstream f(model_test::ProbePath("probe.bin"), std::ios::binary);
        model.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        NNModelManagerConfig cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        cfg.coreCount = 1;
        cfg.queueCount = 1;
        m = NNModelManagerCreateWithConfig(&cfg);
        for (int i = 0; i < 9; ++i) {
            t[i] = NNTensorBufferCreateWithConfig(m, &descs[i]);
        }
    }
    int Load() {
        // These pointer arrays are locals, so they are valid only during the load call. Outputs
        // are listed here in descriptor order, unlike in a run.
        const NNTensorDesc* in[3] = {&descs[0], &descs[1], &descs[2]};
        const NNTensorDesc* out[6] = {&descs[3], &descs[4], &descs[5], &descs[6], &descs[7], &descs[8]};
        NNModelLoadDesc l;
        std::memset(&l, 0, sizeof(l));
        l.modelName = "vimoraNet";
        l.modelData = model.data();
        l.modelSize = static_cast<uint32_t>(model.size());
        l.tag = NN_LOAD_TAG;
        l.inputCount = 3;
        l.outputCount = 6;
        l.inputDescs = in;
        l.outputDescs = out;
        return NNModelLoadFromBuffer(m, &l, 1);
    }
    ~Loaded() {
        // Tensors go first and the manager last, since they were created from it. The unload is
        // called even if Load never was, as with the second instance in the test.
        for (NNTensorBuffer* x : t) {
            NNTensorBufferDestroy(x);
        }
        NNModelUnload(m);
        NNModelManagerDestroy(m);
    }
    // Returns only the status; the answer in block is dropped. dataSize can be set apart from the
    // real block so that a wrong size can be tried.
    int Query(NNTensorBuffer* tensor, int32_t dataSize = 64) {
        NNQuantParams block;
        std::memset(&block, 0, sizeof(block));
        block.tensor = tensor;
        NNRequest r;
        std::memset(&r, 0, sizeof(r));
        r.version = 1;
        r.dataSize = dataSize;
        r.data = &block;
        return NNSendRequestCmd(m, NN_CMD_QUERY_QUANT_PARAMS, nullptr, &r);
    }
};

TEST(NnAdapter, RunsAndQueriesRefuseWhatDoesNotMatch) {
    nnhost::ResetFaults();
    Loaded a;
    ASSERT_NE(a.m, nullptr);
    EXPECT_EQ(a.Query(a.t[1]), NN_ERR_NOT_LOADED) << "no model yet";
    ASSERT_EQ(a.Load(), NN_OK);
    EXPECT_EQ(a.Query(a.t[1]), NN_OK) << "inputs are bound at the load";
    EXPECT_EQ(a.Load(), NN_ERR_INVALID_ARGUMENT) << "a second load";
    EXPECT_EQ(a.Query(a.t[3]), NN_ERR_NOT_LOADED) << "outputs are bound by the first run";
    EXPECT_EQ(a.Query(a.t[1], 56), NN_ERR_INVALID_ARGUMENT);

    // Has its own manager and never loads a model, so its tensors are live but foreign to a.
    Loaded other;  // tensors of another manager
    NNTensorBuffer* in[3] = {a.t[0], a.t[1], a.t[2]};
    // A run takes the outputs in pairs, a vector of 5 and then one of 96. The swapped list below
    // puts 96 values where 5 belong.
    NNTensorBuffer* out[6] = {a.t[3], a.t[6], a.t[4], a.t[7], a.t[5], a.t[8]};
    NNTensorBuffer* swapped[6] = {a.t[6], a.t[3], a.t[4], a.t[7], a.t[5], a.t[8]};
    NNTensorBuffer* foreign[3] = {a.t[0], other.t[1], a.t[2]};
    // t[3] holds 5 values where the second input needs 768.
    NNTensorBuffer* shortIn[3] = {a.t[0], a.t[3], a.t[2]};
    const struct {
        const char* what;
        const char* name;
        NNTensorBuffer* const* inputs;
        int nIn;
        NNTensorBuffer* const* outputs;
        // One case passes 7 with an array of six, so the count has to be refused before the
        // entries are read.
        int nOut;
        int expect;
    } cases[] = {
        {"other model name", "otherNet", in, 3, out, 6, NN_ERR_INVALID_ARGUMENT},
        {"null name", nullptr, in, 3, out, 6, NN_ERR_INVALID_ARGUMENT},
        {"too few inputs", "vimoraNet", in, 2, out, 6, NN_ERR_MISMATCH},
        {"too many outputs", "vimoraNet", in, 3, out, 7, NN_ERR_MISMATCH},
        {"outputs out of order", "vimoraNet", in, 3, swapped, 6, NN_ERR_MISMATCH},
        {"tensor of another manager", "vimoraNet", foreign, 3, out, 6, NN_ERR_MISMATCH},
        {"tensor too small for the input", "vimoraNet", shortIn, 3, out, 6, NN_ERR_MISMATCH},
        {"null outputs", "vimoraNet", in, 3, nullptr, 6, NN_ERR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NNModelRun(a.m, c.name, c.inputs, c.nIn, c.outputs, c.nOut, 1000), c.expect) << c.what;
    }
    // None of the refused calls may count as a run; the next call is the first that does, and it
    // binds the outputs.
    EXPECT_EQ(nnhost::GetStats().runs, 0u);
    EXPECT_EQ(NNModelRun(a.m, "vimoraNet", in, 3, out, 6, 1000), NN_OK);
    EXPECT_EQ(a.Query(a.t[3]), NN_OK);

    // Stale and foreign handles are refused, not followed.
    NNTensorBuffer* gone = other.t[8];
    NNTensorBufferDestroy(gone);
    // Cleared so that the destructor of other does not destroy the same tensor again; gone keeps
    // the stale address for the checks.
    other.t[8] = nullptr;
    EXPECT_EQ(NNTensorBufferGetData(gone), nullptr);
    EXPECT_EQ(a.Query(gone), NN_ERR_INVALID_HANDLE);
    EXPECT_EQ(a.Query(other.t[1]), NN_ERR_INVALID_HANDLE);
    NNTensorDesc bad = Desc(1, 1, 5);
    bad.dataType = 3;
    EXPECT_EQ(NNTensorBufferCreateWithConfig(a.m, &bad), nullptr);
    // A width of 0 leaves the tensor without elements, and the creation must return null.
    bad = Desc(1, 1, 0);
    EXPECT_EQ(NNTensorBufferCreateWithConfig(a.m, &bad), nullptr);
}

}  // namespace

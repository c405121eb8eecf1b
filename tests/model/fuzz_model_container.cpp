// Hostile model containers: the adapter's header check must refuse or accept
// without reading outside the bytes, and what it accepts must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nnhost::ModelContainer c;
    std::string why;
    if (!nnhost::ParseContainer(data, size, &c, &why)) {
        return 0;
    }
    const size_t tensors = c.inputs.size() + c.outputs.size();
    const bool consistent = c.onnx == data + nnhost::kContainerHeaderSize + nnhost::kContainerEntrySize * tensors &&
                            c.onnx + c.onnxSize == data + size && c.onnxSize > 0 && !c.inputs.empty() &&
                            !c.outputs.empty();
    if (!consistent) {
        abort();
    }
    for (const auto* slots : {&c.inputs, &c.outputs}) {
        for (const auto& s : *slots) {
            if (s.name.empty() || s.name.size() >= nnhost::kContainerNameSize || s.Elements() < 1 ||
                s.Elements() > nnhost::kMaxTensorElements || !(s.quantizedStepSize > 0.0f)) {
                abort();
            }
        }
    }
    return 0;
}

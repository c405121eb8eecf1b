// The model container the host adapter loads: a small header naming the
// model's tensors with their dimensions and quantisation, then the ONNX
// graph. All fields little-endian.
//
//   0   char[4]  magic "VMNN"
//   4   uint32   version, 1
//   8   uint32   input count (at most 16)
//   12  uint32   output count (at most 16)
//   16  uint32   offset of the ONNX bytes, 24 + 64 * (inputs + outputs)
//   20  uint32   size of the ONNX bytes; offset + size is the container's size
//   24  entries, inputs then outputs in the model's order, 64 bytes each:
//       char[40] name of the ONNX graph input or output, zero-terminated
//       int32[4] dimensions N, C, H, W
//       int32    equivalentTo0
//       float32  quantizedStepSize (finite, above 0)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nnhost {

constexpr uint32_t kContainerVersion = 1;
constexpr size_t kContainerHeaderSize = 24;
constexpr size_t kContainerEntrySize = 64;
constexpr size_t kContainerNameSize = 40;
constexpr uint32_t kContainerMaxTensors = 16;
constexpr int64_t kMaxTensorElements = int64_t(1) << 26;

struct TensorSlot {
    std::string name;
    int32_t dims[4];
    int32_t equivalentTo0;
    float quantizedStepSize;
    int64_t Elements() const { return int64_t(dims[0]) * dims[1] * dims[2] * dims[3]; }
};

struct ModelContainer {
    std::vector<TensorSlot> inputs;
    std::vector<TensorSlot> outputs;
    const uint8_t* onnx = nullptr;  // points into the parsed bytes
    size_t onnxSize = 0;
};

// Parses and checks a container; false (with the reason) on any fault.
bool ParseContainer(const uint8_t* data, size_t size, ModelContainer* out, std::string* why);

}  // namespace nnhost

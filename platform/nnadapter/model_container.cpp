/*
 * Turns the raw bytes of a model container into tensor slots and a pointer to the graph bytes,
 * refusing anything malformed. ParseContainer checks the header first and only then walks the
 * entry table through ParseEntry, so each entry read is already known to lie inside the buffer.
 * The byte readers assemble little-endian values and need neither alignment nor a little-endian
 * host. The result borrows the graph from the caller's buffer, and the output is written only on
 * success.
 */
#include "model_container.h"

#include <cmath>
#include <cstring>

namespace nnhost {
namespace {

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int32_t I32(const uint8_t* p) {
    const uint32_t u = U32(p);
    int32_t v;
    std::memcpy(&v, &u, sizeof(v));
    return v;
}

float F32(const uint8_t* p) {
    const uint32_t u = U32(p);
    float v;
    std::memcpy(&v, &u, sizeof(v));
    return v;
}

bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
    return false;
}

bool ParseEntry(const uint8_t* p, TensorSlot* slot, std::string* why) {
    // Searching only the 40 name bytes keeps an unterminated name from running into the
    // dimensions; the longest name is 39 characters.
    const void* end = std::memchr(p, 0, kContainerNameSize);
    if (end == nullptr || p[0] == 0) {
        return Fail(why, "tensor name empty or not terminated");
    }
    slot->name.assign(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p);
    int64_t elements = 1;
    for (int i = 0; i < 4; ++i) {
        slot->dims[i] = I32(p + kContainerNameSize + 4 * i);
        if (slot->dims[i] < 1 || slot->dims[i] > kMaxTensorElements) {
            return Fail(why, "bad dimension of " + slot->name);
        }
        // Both factors are at most 2^26, so the product stays within 2^52 and cannot overflow
        // before the check. Dimensions 1, 4, 4096, 4096 give exactly 2^26 and still pass.
        elements *= slot->dims[i];
        if (elements > kMaxTensorElements) {
            return Fail(why, "tensor too large: " + slot->name);
        }
    }
    slot->equivalentTo0 = I32(p + kContainerNameSize + 16);
    slot->quantizedStepSize = F32(p + kContainerNameSize + 20);
    if (!std::isfinite(slot->quantizedStepSize) || !(slot->quantizedStepSize > 0.0f)) {
        return Fail(why, "bad quantisation step of " + slot->name);
    }
    return true;
}

}  // namespace

bool ParseContainer(const uint8_t* data, size_t size, ModelContainer* out, std::string* why) {
    if (data == nullptr || size < kContainerHeaderSize) {
        return Fail(why, "container shorter than its header");
    }
    if (std::memcmp(data, "VMNN", 4) != 0) {
        return Fail(why, "bad magic");
    }
    if (U32(data + 4) != kContainerVersion) {
        return Fail(why, "unknown version");
    }
    const uint32_t nIn = U32(data + 8);
    const uint32_t nOut = U32(data + 12);
    if (nIn < 1 || nOut < 1 || nIn > kContainerMaxTensors || nOut > kContainerMaxTensors) {
        return Fail(why, "bad tensor counts");
    }
    // Held in 64 bits so that offset plus size cannot wrap. One input and one output put the graph
    // at 24 + 64 * 2 = 152.
    const uint64_t onnxOffset = U32(data + 16);
    const uint64_t onnxSize = U32(data + 20);
    if (onnxOffset != kContainerHeaderSize + kContainerEntrySize * (nIn + nOut)) {
        return Fail(why, "bad graph offset");
    }
    if (onnxSize == 0 || onnxOffset + onnxSize != size) {
        return Fail(why, "graph size does not match the container");
    }
    ModelContainer c;
    for (uint32_t i = 0; i < nIn + nOut; ++i) {
        TensorSlot slot;
        if (!ParseEntry(data + kContainerHeaderSize + kContainerEntrySize * i, &slot, why)) {
            return false;
        }
        (i < nIn ? c.inputs : c.outputs).push_back(slot);
    }
    c.onnx = data + onnxOffset;
    c.onnxSize = static_cast<size_t>(onnxSize);
    *out = std::move(c);
    return true;
}

}  // namespace nnhost

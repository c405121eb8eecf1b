/*
 * Keeps the layer's single process-wide State and the helpers other parts use to read and change
 * it. Track, AddRef and DropRef carry an object from its first count to its removal, and the
 * exported functions let a test read the totals or choose the vendor. The functions that use State
 * lock its mutex themselves; it is not recursive, so calling them with it held would deadlock.
 */
#include "layer_state.h"

#include <cstdlib>
#include <cstring>

#include "vimora_cl_layer.h"

namespace vimora_cl_layer {

State& St() {
    static State* s = new State();  // outlives every OpenCL object
    return *s;
}

const cl_icd_dispatch* gTarget = nullptr;

std::string VendorName() {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.hasVendorOverride) {
        return s.vendorOverride;
    }
    const char* env = getenv(VIMORA_CL_VENDOR_ENV);
    return env != nullptr ? env : "ARM";
}

// Matches the whole name with exact case, so "arm" gives Other.
Vendor CurrentVendor() {
    std::string name = VendorName();
    if (name == "ARM") {
        return Vendor::Arm;
    }
    if (name == "QUALCOMM") {
        return Vendor::Qualcomm;
    }
    return Vendor::Other;
}

void Track(const void* obj, Kind kind) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(obj);
    if (it == s.live.end()) {
        s.live.emplace(obj, Live{kind, 1});
    } else {
        // A handle tracked twice has refs 2 and needs two DropRef calls; the newer kind wins.
        it->second = Live{kind, it->second.refs + 1};
    }
}

void AddRef(const void* obj) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(obj);
    if (it != s.live.end()) {
        ++it->second.refs;
    }
}

void DropRef(const void* obj) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(obj);
    if (it == s.live.end()) {
        return;
    }
    // The last reference also clears the printf tables, or a new object at the same address would
    // inherit the old entry.
    if (--it->second.refs == 0) {
        if (it->second.kind == Kind::Context) {
            s.printfContexts.erase(static_cast<cl_context>(const_cast<void*>(obj)));
        } else if (it->second.kind == Kind::Program) {
            s.printingPrograms.erase(static_cast<cl_program>(const_cast<void*>(obj)));
        }
        s.live.erase(it);
    }
}

bool IsLiveContext(cl_context ctx) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(ctx);
    return it != s.live.end() && it->second.kind == Kind::Context;
}

cl_int Answer(const void* data, size_t n, size_t size, void* value, size_t* sizeRet) {
    if (value != nullptr) {
        // With n = 8 and size = 4 this fails before sizeRet is written; a null value skips the
        // check and asks for the size alone.
        if (size < n) {
            return CL_INVALID_VALUE;
        }
        memcpy(value, data, n);
    }
    if (sizeRet != nullptr) {
        *sizeRet = n;
    }
    return CL_SUCCESS;
}

cl_int SetError(cl_int* errcode, cl_int value) {
    if (errcode != nullptr) {
        *errcode = value;
    }
    return value;
}

}  // namespace vimora_cl_layer

using namespace vimora_cl_layer;

LAYER_API size_t VimoraClLayerLiveObjects(void) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live.size();
}

LAYER_API size_t VimoraClLayerLiveImports(void) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.liveImports;
}

LAYER_API void VimoraClLayerSetVendor(const char* vendor) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null removes the override, so VendorName reads the environment again.
    s.hasVendorOverride = vendor != nullptr;
    s.vendorOverride = vendor != nullptr ? vendor : "";
}

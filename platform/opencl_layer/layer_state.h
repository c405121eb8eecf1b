// State the parts of the OpenCL layer share (see vimora_cl_layer.h): the
// dispatch table of the driver below, the objects the application holds, the
// call counts and injected failures, the printf sinks, and the emulated
// vendor. One mutex guards it all.
#pragma once

#include <CL/cl_layer.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#define LAYER_API extern "C" __attribute__((visibility("default")))

namespace vimora_cl_layer {

using PrintfCallback = void(CL_CALLBACK*)(const char* buffer, size_t length, size_t complete, void* userData);

struct PrintfSink {
    PrintfCallback callback = nullptr;
    void* userData = nullptr;
};

enum class Kind { Context, Queue, Mem, Sampler, Program, Kernel, Event };

struct Live {
    Kind kind;
    size_t refs;
};

enum class Vendor { Arm, Qualcomm, Other };

struct State {
    std::mutex mutex;
    bool hasVendorOverride = false;
    std::string vendorOverride;
    std::map<const void*, Live> live;  // object -> application references
    std::map<cl_context, PrintfSink> printfContexts;
    std::set<cl_program> printingPrograms;
    std::map<std::string, size_t> calls;
    size_t totalCalls = 0;
    size_t liveImports = 0;
    bool fakeProfiling = false;
    cl_ulong profilingTimes[4] = {0, 0, 0, 0};                  // queued, submit, start, end
    std::map<std::string, std::pair<size_t, cl_int>> failures;  // entry -> (calls still to fail, status)
};

State& St();

// The driver's dispatch table, set by clInitLayer.
extern const cl_icd_dispatch* gTarget;

// The vendor the layer answers as: the one a test set, else the environment's.
std::string VendorName();
Vendor CurrentVendor();

// Application references of the objects made through the layer.
void Track(const void* obj, Kind kind);
void AddRef(const void* obj);
void DropRef(const void* obj);
bool IsLiveContext(cl_context ctx);

// The answer to an info query: n bytes of data into a value of size bytes.
cl_int Answer(const void* data, size_t n, size_t size, void* value, size_t* sizeRet);
// Stores value in errcode when the caller asked for it; returns value.
cl_int SetError(cl_int* errcode, cl_int value);

}  // namespace vimora_cl_layer

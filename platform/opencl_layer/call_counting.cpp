/*
 * Counts intercepted OpenCL calls by name, makes chosen calls fail on request and forwards a few
 * entries to the driver through gTarget. The functions share the one State from St() and hold its
 * mutex only while they touch its tables, not during a driver call. The wrappers count first, so
 * failed calls are counted too; two of them then ask InjectedFailure before forwarding normally.
 * The exported functions are the control side: they read or clear the counts, arm failures and set
 * the event times that the profiling wrapper answers with.
 */
#include "call_counting.h"

#include "layer_entries.h"
#include "vimora_cl_layer.h"

namespace vimora_cl_layer {

void Count(const std::string& name) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[name];
    ++s.totalCalls;
}

bool InjectedFailure(const char* entry, cl_int* status) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.failures.find(entry);
    if (it == s.failures.end() || it->second.first == 0) {
        return false;
    }
    // Each hit uses up one armed failure: with a count of 2, two calls fail and the third finds 0
    // and goes through.
    --it->second.first;
    *status = it->second.second;
    return true;
}

void CountLaunchGeometry(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local) {
    char name[128] = {};
    if (kernel == nullptr ||
        gTarget->clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr) != CL_SUCCESS) {
        return;
    }
    std::string key = std::string("Launch:") + name + " ";
    for (int part = 0; part < 2; ++part) {
        const size_t* sizes = part == 0 ? global : local;
        if (part == 1) {
            key += "/";
        }
        if (sizes == nullptr || dims == 0 || dims > 3) {
            key += "-";
            continue;
        }
        for (cl_uint d = 0; d < dims; ++d) {
            // Sizes 64 and 32 give "64x32", because the separator is left out before the first
            // dimension.
            key += (d == 0 ? "" : "x") + std::to_string(sizes[d]);
        }
    }
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Adds to the named count only; totalCalls stays as it was, since the launch itself is counted
    // elsewhere.
    ++s.calls[key];
}

cl_int CL_API_CALL CreateKernelsInProgram(cl_program program, cl_uint numKernels, cl_kernel* kernels, cl_uint* numRet) {
    Count("clCreateKernelsInProgram");
    cl_uint made = 0;
    cl_int status = gTarget->clCreateKernelsInProgram(program, numKernels, kernels, &made);
    if (status == CL_SUCCESS && kernels != nullptr) {
        // Both bounds matter: made may exceed the room in the caller's array, and fewer kernels
        // than numKernels may have been written.
        for (cl_uint i = 0; i < made && i < numKernels; ++i) {
            Track(kernels[i], Kind::Kernel);
        }
    }
    if (numRet != nullptr) {
        *numRet = made;
    }
    return status;
}

cl_int CL_API_CALL Finish(cl_command_queue queue) {
    Count("clFinish");
    cl_int injected = CL_SUCCESS;
    if (InjectedFailure("clFinish", &injected)) {
        gTarget->clFinish(queue);  // the work still completes, as after a device fault
        return injected;
    }
    return gTarget->clFinish(queue);
}

cl_sampler CL_API_CALL CreateSampler(cl_context context, cl_bool normalized, cl_addressing_mode addressing,
                                     cl_filter_mode filter, cl_int* errcode) {
    Count("clCreateSampler");
    cl_int injected = CL_SUCCESS;
    if (InjectedFailure("clCreateSampler", &injected)) {
        SetError(errcode, injected);
        return nullptr;
    }
    cl_sampler sampler = gTarget->clCreateSampler(context, normalized, addressing, filter, errcode);
    if (sampler != nullptr) {
        Track(sampler, Kind::Sampler);
    }
    return sampler;
}

// The driver's answer, or the times a test set for every event.
cl_int CL_API_CALL GetEventProfilingInfo(cl_event event, cl_profiling_info param, size_t size, void* value,
                                         size_t* sizeRet) {
    Count("clGetEventProfilingInfo");
    bool useFake = false;
    cl_ulong fake = 0;
    if (param >= CL_PROFILING_COMMAND_QUEUED && param <= CL_PROFILING_COMMAND_END) {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        useFake = s.fakeProfiling;
        // The four parameters are consecutive, so the difference is an index from 0 (queued) to 3
        // (end).
        fake = s.profilingTimes[param - CL_PROFILING_COMMAND_QUEUED];
    }
    if (!useFake) {
        return gTarget->clGetEventProfilingInfo(event, param, size, value, sizeRet);
    }
    cl_command_type type = 0;
    // The type is not used; the query only lets the driver reject a bad event before a made-up
    // time is returned.
    cl_int status = gTarget->clGetEventInfo(event, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr);
    return status != CL_SUCCESS ? status : Answer(&fake, sizeof(fake), size, value, sizeRet);
}

}  // namespace vimora_cl_layer

using namespace vimora_cl_layer;

LAYER_API size_t VimoraClLayerCallCount(const char* name) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.calls.find(name != nullptr ? name : "");
    return it == s.calls.end() ? 0 : it->second;
}

LAYER_API size_t VimoraClLayerTotalCalls(void) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.totalCalls;
}

LAYER_API void VimoraClLayerResetCounts(void) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Armed failures and profiling times survive a reset.
    s.calls.clear();
    s.totalCalls = 0;
}

LAYER_API void VimoraClLayerFailNext(const char* entry, size_t calls, int status) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (calls == 0) {
        s.failures.erase(entry != nullptr ? entry : "");
    } else {
        // Replaces what was armed for this entry before; counts do not add up.
        s.failures[entry != nullptr ? entry : ""] = {calls, status};
    }
}

LAYER_API void VimoraClLayerSetProfilingTimes(const unsigned long long* times) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fakeProfiling = times != nullptr;
    for (int i = 0; i < 4; ++i) {
        s.profilingTimes[i] = times != nullptr ? times[i] : 0;
    }
}

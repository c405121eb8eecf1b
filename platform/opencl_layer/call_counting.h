// Call counting and fault injection: every intercepted entry is counted by
// name, chosen entries fail when a test asks, and the wrappers below count a
// forwarded entry and track the objects it makes, retains or releases.
#pragma once

#include <string>
#include <tuple>

#include "layer_state.h"

namespace vimora_cl_layer {

void Count(const std::string& name);

// True (with the status to answer) when a test asked this entry to fail.
bool InjectedFailure(const char* entry, cl_int* status);

// Counts a launch's geometry as it was asked for (before any split) under
// "Launch:<kernel> <g0>x<g1>/<l0>x<l1>" ("-" for a null local size), apart
// from the total of calls.
void CountLaunchGeometry(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local);

// ---- entry names for counting -------------------------------------------
template <auto M>
struct Entry;
#define VIMORA_LAYER_ENTRY(fn)                                    \
    template <>                                                   \
    struct Entry<&cl_icd_dispatch::fn> {                          \
        [[maybe_unused]] static constexpr const char* name = #fn; \
    };

template <typename C, typename T>
T MemberTypeOf(T C::*);
template <auto M>
using MemberType = decltype(MemberTypeOf(M));

// Creators returning the new object: count the call, track the result.
template <auto M, Kind K, typename Fn = MemberType<M>>
struct Creator;
template <auto M, Kind K, typename R, typename... A>
struct Creator<M, K, R(CL_API_CALL*)(A...)> {
    static R CL_API_CALL Call(A... a) {
        Count(Entry<M>::name);
        R r = (gTarget->*M)(a...);
        if (r != nullptr) {
            Track(r, K);
        }
        return r;
    }
};

// Commands that may return an event through the argument at index I.
template <auto M, size_t I, typename Fn = MemberType<M>>
struct EventOut;
template <auto M, size_t I, typename R, typename... A>
struct EventOut<M, I, R(CL_API_CALL*)(A...)> {
    static R CL_API_CALL Call(A... a) {
        Count(Entry<M>::name);
        R r = (gTarget->*M)(a...);
        cl_event* ev = std::get<I>(std::forward_as_tuple(a...));
        if (ev != nullptr && *ev != nullptr) {
            Track(*ev, Kind::Event);
        }
        return r;
    }
};

template <auto M, typename Fn = MemberType<M>>
struct Retainer;
template <auto M, typename X>
struct Retainer<M, cl_int(CL_API_CALL*)(X)> {
    static cl_int CL_API_CALL Call(X x) {
        Count(Entry<M>::name);
        cl_int s = (gTarget->*M)(x);
        if (s == CL_SUCCESS) {
            AddRef(x);
        }
        return s;
    }
};

template <auto M, typename Fn = MemberType<M>>
struct Releaser;
template <auto M, typename X>
struct Releaser<M, cl_int(CL_API_CALL*)(X)> {
    static cl_int CL_API_CALL Call(X x) {
        Count(Entry<M>::name);
        cl_int s = (gTarget->*M)(x);
        if (s == CL_SUCCESS) {
            DropRef(x);
        }
        return s;
    }
};

VIMORA_LAYER_ENTRY(clCreateContextFromType)
VIMORA_LAYER_ENTRY(clRetainContext)
VIMORA_LAYER_ENTRY(clReleaseContext)
VIMORA_LAYER_ENTRY(clCreateCommandQueue)
VIMORA_LAYER_ENTRY(clCreateCommandQueueWithProperties)
VIMORA_LAYER_ENTRY(clRetainCommandQueue)
VIMORA_LAYER_ENTRY(clReleaseCommandQueue)
VIMORA_LAYER_ENTRY(clCreateSubBuffer)
VIMORA_LAYER_ENTRY(clCreateBufferWithProperties)
VIMORA_LAYER_ENTRY(clCreateImage2D)
VIMORA_LAYER_ENTRY(clCreateImage3D)
VIMORA_LAYER_ENTRY(clCreateImageWithProperties)
VIMORA_LAYER_ENTRY(clRetainMemObject)
VIMORA_LAYER_ENTRY(clReleaseMemObject)
VIMORA_LAYER_ENTRY(clCreateSampler)
VIMORA_LAYER_ENTRY(clCreateSamplerWithProperties)
VIMORA_LAYER_ENTRY(clRetainSampler)
VIMORA_LAYER_ENTRY(clReleaseSampler)
VIMORA_LAYER_ENTRY(clCreateProgramWithIL)
VIMORA_LAYER_ENTRY(clCreateProgramWithBuiltInKernels)
VIMORA_LAYER_ENTRY(clLinkProgram)
VIMORA_LAYER_ENTRY(clRetainProgram)
VIMORA_LAYER_ENTRY(clReleaseProgram)
VIMORA_LAYER_ENTRY(clCreateKernel)
VIMORA_LAYER_ENTRY(clCloneKernel)
VIMORA_LAYER_ENTRY(clRetainKernel)
VIMORA_LAYER_ENTRY(clReleaseKernel)
VIMORA_LAYER_ENTRY(clCreateUserEvent)
VIMORA_LAYER_ENTRY(clRetainEvent)
VIMORA_LAYER_ENTRY(clReleaseEvent)
VIMORA_LAYER_ENTRY(clEnqueueReadBuffer)
VIMORA_LAYER_ENTRY(clEnqueueWriteBuffer)
VIMORA_LAYER_ENTRY(clEnqueueReadBufferRect)
VIMORA_LAYER_ENTRY(clEnqueueWriteBufferRect)
VIMORA_LAYER_ENTRY(clEnqueueCopyBuffer)
VIMORA_LAYER_ENTRY(clEnqueueCopyBufferRect)
VIMORA_LAYER_ENTRY(clEnqueueFillBuffer)
VIMORA_LAYER_ENTRY(clEnqueueReadImage)
VIMORA_LAYER_ENTRY(clEnqueueWriteImage)
VIMORA_LAYER_ENTRY(clEnqueueCopyImage)
VIMORA_LAYER_ENTRY(clEnqueueFillImage)
VIMORA_LAYER_ENTRY(clEnqueueCopyImageToBuffer)
VIMORA_LAYER_ENTRY(clEnqueueCopyBufferToImage)
VIMORA_LAYER_ENTRY(clEnqueueMapBuffer)
VIMORA_LAYER_ENTRY(clEnqueueMapImage)
VIMORA_LAYER_ENTRY(clEnqueueUnmapMemObject)
VIMORA_LAYER_ENTRY(clEnqueueMigrateMemObjects)
VIMORA_LAYER_ENTRY(clEnqueueTask)
VIMORA_LAYER_ENTRY(clEnqueueMarker)
VIMORA_LAYER_ENTRY(clEnqueueMarkerWithWaitList)
VIMORA_LAYER_ENTRY(clEnqueueBarrierWithWaitList)

}  // namespace vimora_cl_layer

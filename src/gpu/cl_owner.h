// Owners of OpenCL objects: a move-only owner that releases its object with
// the matching OpenCL call, and shared owners for the memory objects and
// samplers handed to the stages.
#pragma once

#include <CL/cl.h>

#include <functional>
#include <memory>
#include <type_traits>

namespace vimora {

template <typename T, cl_int(CL_API_CALL* Release)(T)>
class ClOwner {
public:
    ClOwner() = default;
    explicit ClOwner(T obj) : mObj(obj) {}
    ClOwner(const ClOwner&) = delete;
    ClOwner& operator=(const ClOwner&) = delete;
    ClOwner(ClOwner&& other) noexcept : mObj(other.mObj) { other.mObj = nullptr; }
    ClOwner& operator=(ClOwner&& other) noexcept {
        if (this != &other) {
            reset(other.mObj);
            other.mObj = nullptr;
        }
        return *this;
    }
    ~ClOwner() { reset(); }

    T get() const { return mObj; }
    explicit operator bool() const { return mObj != nullptr; }
    // Releases the object held and takes obj.
    void reset(T obj = nullptr) noexcept {
        if (mObj != nullptr) {
            Release(mObj);
        }
        mObj = obj;
    }
    // Ordered by the object, so owners can be kept in a set.
    bool operator<(const ClOwner& other) const { return std::less<T>()(mObj, other.mObj); }

private:
    T mObj = nullptr;
};

using ClDeviceOwner = ClOwner<cl_device_id, clReleaseDevice>;
using ClContextOwner = ClOwner<cl_context, clReleaseContext>;
using ClQueueOwner = ClOwner<cl_command_queue, clReleaseCommandQueue>;
using ClProgramOwner = ClOwner<cl_program, clReleaseProgram>;
using ClKernelOwner = ClOwner<cl_kernel, clReleaseKernel>;
using ClEventOwner = ClOwner<cl_event, clReleaseEvent>;

// Reference-counted memory object; empty means failure. The last owner
// releases it with clReleaseMemObject.
using ClMemSharedPtr = std::shared_ptr<std::remove_pointer_t<cl_mem>>;
using ClSamplerSharedPtr = std::shared_ptr<std::remove_pointer_t<cl_sampler>>;

// Wraps a new memory object; null gives an empty owner.
inline ClMemSharedPtr MakeSharedClMem(cl_mem mem) {
    if (mem == nullptr) {
        return ClMemSharedPtr();
    }
    return ClMemSharedPtr(mem, [](cl_mem m) { clReleaseMemObject(m); });
}

inline ClSamplerSharedPtr MakeSharedClSampler(cl_sampler sampler) {
    if (sampler == nullptr) {
        return ClSamplerSharedPtr();
    }
    return ClSamplerSharedPtr(sampler, [](cl_sampler s) { clReleaseSampler(s); });
}

}  // namespace vimora

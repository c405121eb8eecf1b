// The library's one gateway to the GPU: device, context, in-order queue,
// kernel programs, kernel launches and the vendor's memory-object factory.
//
// Calling order: Init -> BuildCLFile -> any number of Call/Finish -> Deinit.
// One handle is driven by one thread at a time; mMutex guards
// initialisation, teardown, program building and the clearing of events.
#pragma once

#include <CL/cl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/shared_library.h"
#include "gpu/cl_owner.h"
#include "gpu/cl_vendor_ext.h"
#include "vimora/vimora.h"

namespace vimora {

class OpenCLHandle {
public:
    // Kinds of kernel arguments and the bytes Call passes for each.
    enum ArgKind : uint32_t {
        ARG_MEM = 1,      // 8 bytes, a cl_mem that must not be null
        ARG_SAMPLER = 2,  // 8 bytes, a cl_sampler that must not be null
        ARG_INT = 3,      // 4 bytes
        ARG_UINT = 4,     // 4 bytes
        ARG_FLOAT = 5,    // 4 bytes, single precision
        // any other kind: the first 2 bytes of the value
    };

    // One kernel argument: its kind, then 8 bytes of value.
    struct Arg {
        uint32_t kind = 0;
        union Value {
            cl_mem mem;
            cl_sampler sampler;
            int32_t i;
            uint32_t u;
            float f;
            unsigned char bytes[8];
        } value{};

        static Arg Mem(cl_mem m) { return Make(ARG_MEM, &Value::mem, m); }
        static Arg Sampler(cl_sampler s) { return Make(ARG_SAMPLER, &Value::sampler, s); }
        static Arg Int(int32_t v) { return Make(ARG_INT, &Value::i, v); }
        static Arg Uint(uint32_t v) { return Make(ARG_UINT, &Value::u, v); }
        static Arg Float(float v) { return Make(ARG_FLOAT, &Value::f, v); }

    private:
        template <typename T>
        static Arg Make(uint32_t kind, T Value::*member, T v) {
            Arg a;
            a.kind = kind;
            a.value.*member = v;
            return a;
        }
    };

    enum PerfHint : int32_t { PERF_HIGH = 0, PERF_NORMAL = 1, PERF_LOW = 2 };

    // The geometry of one launch. Filling it again frees the previous arrays.
    class WorkGroup {
    public:
        // One global size per dimension; the local size of dimension 0 is the
        // largest divisor of its global size within the device's first
        // work-item limit, every further local size is 1.
        template <typename... Sizes>
        TRetCode SetWithDefaultLocal(const OpenCLHandle& handle, Sizes&&... sizes);
        // N global sizes then N local sizes, in dimension order.
        template <typename... Sizes>
        TRetCode Set(const OpenCLHandle& handle, Sizes&&... sizes);

        uint32_t mDims = 0;
        std::unique_ptr<size_t[]> mOffset;  // never filled: launches pass no offset
        std::unique_ptr<size_t[]> mGlobal;
        std::unique_ptr<size_t[]> mLocal;

    private:
        // n dimensions of zeroed global and local sizes; false if either is short.
        bool Allocate(size_t n) {
            mDims = static_cast<uint32_t>(n);
            mGlobal.reset(new (std::nothrow) size_t[n]());
            mLocal.reset(new (std::nothrow) size_t[n]());
            return mGlobal && mLocal;
        }
    };

    using CreateClMemFn = std::function<cl_mem(cl_context, const void*, int, size_t)>;

    OpenCLHandle();
    ~OpenCLHandle();
    OpenCLHandle(const OpenCLHandle&) = delete;
    OpenCLHandle& operator=(const OpenCLHandle&) = delete;

    // Brings the first GPU device up; 0, RC_Error or RC_NoImplementation (a
    // vendor other than ARM or Qualcomm). Returns 0 at once when initialised.
    TRetCode Init(bool profiling);
    // Releases everything Init and the builders created.
    void Deinit();

    // Builds a program file once: ".cl" from source, ".bin" from binary.
    TRetCode BuildCLFile(const std::string& path);
    TRetCode BuildSource(const std::string& path);
    TRetCode BuildBinary(const std::string& path);
    TRetCode BuildProgram(cl_program program);

    // Receives kernel printf output on ARM devices.
    static void PrintfCallback(const char* buffer, size_t length, size_t complete, void* userData);

    // The vendors' zero-copy memory factories: a new cl_mem over the shared
    // allocation fd (of size bytes, mapped at hostPtr), or null.
    cl_mem CreateClMemARM(cl_context context, const void* hostPtr, int fd, size_t size);
    cl_mem CreateClMemQCOM(cl_context context, const void* hostPtr, int fd, size_t size);

    // Per device dimension, the largest divisor of total within that
    // dimension's work-item limit (1 if none); null on failure.
    std::unique_ptr<std::vector<size_t>> GetMaxLocalWorkSizes(size_t total) const;
    // Every divisor of n, largest first.
    static std::unique_ptr<std::vector<size_t>> GetFactors(size_t n);

    // Creates the kernel by name from the program built last, binds the
    // arguments, enqueues and flushes the launch.
    TRetCode Call(const std::string& name, const WorkGroup& workGroup, const Arg* args, size_t argCount);
    // Waits for the queue and releases the launch events.
    TRetCode Finish();
    // Logs the submit and execute times of a completed launch.
    void Profiling(const std::string& name, cl_event event);
    // The Qualcomm performance hint; logs "no implement" on other vendors.
    TRetCode SetPerfHint(PerfHint hint);

    // Drops the memory manager's cached imports of mContext, then releases
    // it; every path that lets the context go comes through here.
    void ReleaseContext();

    std::mutex mMutex;
    bool mInited;
    std::set<std::string> mBuiltFiles;
    ClDeviceOwner mDevice;
    ClContextOwner mContext;
    ClQueueOwner mQueue;
    std::map<std::string, ClProgramOwner> mPrograms;
    std::set<ClEventOwner> mEvents;
    std::array<cl_context_properties, 7> mContextProps;
    bool mProfiling;
    size_t mMaxComputeUnits;
    size_t mMaxWorkGroupSize;
    size_t mMaxWorkItemDims;
    uint32_t mImgClPitch;
    size_t mPaddingBytes;
    std::unique_ptr<size_t[]> mMaxWorkItemSizes;
    ClImportMemoryArmFn mImportMemoryARM;
    std::string mClFile;
    int32_t mVendor;  // 0 ARM, 1 Qualcomm
    CreateClMemFn mCreateClMem;
    SharedLibrary mLibHandle;
    ClSetPerfHintQcomFn mSetPerfHintQCOM;
};

// The launch argument record: a 32-bit kind, then 8 bytes of value.
static_assert(sizeof(OpenCLHandle::Arg) == 16 && offsetof(OpenCLHandle::Arg, value) == 8, "Arg layout");

constexpr int32_t kVendorArm = 0;
constexpr int32_t kVendorQualcomm = 1;

template <typename... Sizes>
TRetCode OpenCLHandle::WorkGroup::SetWithDefaultLocal(const OpenCLHandle& handle, Sizes&&... sizes) {
    static_assert(sizeof...(Sizes) >= 1, "at least one global size");
    constexpr size_t n = sizeof...(Sizes);
    const size_t globals[n] = {static_cast<size_t>(sizes)...};
    if (!Allocate(n)) {
        return RC_NullPointer;
    }
    for (size_t d = 0; d < n; ++d) {
        mGlobal[d] = globals[d];
    }
    std::unique_ptr<std::vector<size_t>> limits = handle.GetMaxLocalWorkSizes(mGlobal[0]);
    if (!limits || limits->empty()) {
        return RC_NullPointer;
    }
    mLocal[0] = (*limits)[0];
    for (size_t d = 1; d < n; ++d) {
        mLocal[d] = 1;
    }
    return 0;
}

template <typename... Sizes>
TRetCode OpenCLHandle::WorkGroup::Set(const OpenCLHandle& /*handle*/, Sizes&&... sizes) {
    static_assert(sizeof...(Sizes) >= 2 && sizeof...(Sizes) % 2 == 0, "global sizes, then as many local sizes");
    constexpr size_t n = sizeof...(Sizes) / 2;
    const size_t values[2 * n] = {static_cast<size_t>(sizes)...};
    if (!Allocate(n)) {
        return RC_NullPointer;
    }
    for (size_t d = 0; d < n; ++d) {
        mGlobal[d] = values[d];
        mLocal[d] = values[n + d];
    }
    return 0;
}

}  // namespace vimora

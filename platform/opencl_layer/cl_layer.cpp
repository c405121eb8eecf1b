// OpenCL layer that makes PoCL's CPU device answer as a phone GPU (see
// vimora_cl_layer.h). The loader hands us its dispatch table; we copy it,
// replace the entries we emulate or watch, and forward everything else.
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl_layer.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vimora_cl_layer.h"

// C linkage keeps the name unmangled and default visibility exports it, so that the entry can be
// looked up by name in the shared library.
#define LAYER_API extern "C" __attribute__((visibility("default")))

// The Qualcomm performance hint, exported by name as the Adreno driver does.
LAYER_API cl_int CL_API_CALL clSetPerfHintQCOM(cl_context context, cl_uint hint);

namespace {

// ---- vendor extension values, as the phone drivers define them ----------
constexpr cl_context_properties kPrintfCallbackArm = 0x40B0;
// CreateContext accepts this property for an ARM vendor but does not use its value; like the
// callback property, it is taken out before the driver sees the list.
constexpr cl_context_properties kPrintfBufferSizeArm = 0x40B1;
// Key and only accepted value of the property pair that ImportMemoryArm reads.
constexpr intptr_t kImportTypeArm = 0x40B2;
constexpr intptr_t kImportTypeDmaBufArm = 0x40B4;
// A flag bit the driver under the layer is not meant to see: CreateBuffer and CreateImage clear it
// once the host-pointer record has been resolved.
constexpr cl_mem_flags kExtHostPtrQcom = cl_mem_flags(1) << 29;
constexpr cl_uint kIonHostPtrQcom = 0x40A8;
constexpr cl_uint kDmaBufHostPtrQcom = 0x411D;
// The one cache policy ResolveExtHostPtr accepts in a record.
constexpr cl_uint kHostIoCoherentQcom = 0x40A9;
constexpr cl_device_info kExtMemPaddingInBytesQcom = 0x40A0;
// These are the two ends of an inclusive range, and the "high" hint is the smaller number:
// clSetPerfHintQCOM accepts 0x40C3 to 0x40C5.
constexpr cl_uint kPerfHintHighQcom = 0x40C3;
constexpr cl_uint kPerfHintLowQcom = 0x40C5;

// What the emulated GPUs report where PoCL's CPU answers differ.
constexpr cl_uint kImagePitchAlignment = 64;  // pixels
// Answer copies such constants byte for byte, so the declared type fixes the width of the reply:
// size_t here, cl_uint for the pitch alignment.
constexpr size_t kPaddingBytes = 4096;
// Caps the work-group size as well as each dimension of the work-item sizes.
constexpr size_t kMaxWorkItemSize = 1024;
constexpr size_t kHostPageSize = 4096;

// The ION and dma-buf host-pointer records share one layout.
struct ExtHostPtr {
    // ResolveExtHostPtr casts the caller's pointer straight to this type, so the order and types
    // of the fields are a binary contract with the application.
    cl_uint allocationType;
    cl_uint hostCachePolicy;
    // The descriptor is only checked for validity and file size; the memory the buffer really uses
    // is hostPtr, which the caller has already mapped.
    int fd;
    void* hostPtr;
};

using PrintfCallback = void(CL_CALLBACK*)(const char* buffer, size_t length, size_t complete, void* userData);

// A null callback means that no printf output is wanted. CreateContext stores only sinks with a
// callback, so LaunchWithPrintf can call it without a test.
struct PrintfSink {
    PrintfCallback callback = nullptr;
    void* userData = nullptr;
};

// Context and Program matter beyond labelling: DropRef clears the printf tables for them, and
// IsLiveContext accepts only Context.
enum class Kind { Context, Queue, Mem, Sampler, Program, Kernel, Event };

// The count covers references taken and dropped through the layer's own entries. References the
// layer takes directly from the driver are left out of it.
struct Live {
    Kind kind;
    size_t refs;
};

// Other stands for every name but the two known ones; it gets no vendor extensions and no vendor
// entry points.
enum class Vendor { Arm, Qualcomm, Other };

// The mutex guards all the other fields and is not recursive. Count, Track, VendorName and the
// other helpers lock it themselves, so a caller must not hold it when calling them. Driver calls
// are made without it too, because a memory destructor callback locks it.
struct State {
    std::mutex mutex;
    // While this is false, vendorOverride is ignored and the environment decides the vendor.
    bool hasVendorOverride = false;
    std::string vendorOverride;
    std::map<const void*, Live> live;  // object -> application references
    // Holds only contexts that were created with a callback, so an empty map tells PrintfSinkFor
    // at once that no launch needs capturing.
    std::map<cl_context, PrintfSink> printfContexts;
    // Keyed by handle, so an entry has to go when the program does: the driver may give the same
    // address to a later program.
    std::set<cl_program> printingPrograms;
    // Besides API names it holds derived labels such as "NonUniformSplit", "PrintfCapture" and the
    // "Launch:" keys.
    std::map<std::string, size_t> calls;
    size_t totalCalls = 0;
    // Falls when the driver destroys the memory object, which can be later than the application's
    // last release.
    size_t liveImports = 0;
    bool fakeProfiling = false;
    // Indexed by the distance of the queried parameter from CL_PROFILING_COMMAND_QUEUED.
    cl_ulong profilingTimes[4] = {0, 0, 0, 0};  // queued, submit, start, end
    // An entry whose count has run down to 0 stays in the map and counts as not armed.
    std::map<std::string, std::pair<size_t, cl_int>> failures;  // entry -> (calls still to fail, status)
};

// The static pointer is initialised once, even with several threads racing for the first call. The
// object is not destroyed at exit, so a late destructor callback still finds a usable mutex.
State& St() {
    static State* s = new State();  // outlives every OpenCL object
    return *s;
}

// Set by clInitLayer and null before that. Wrappers call through it to reach the driver; calling
// through gDispatch instead would enter the layer again.
const cl_icd_dispatch* gTarget = nullptr;
// clInitLayer hands out the address of this table, so it needs static storage.
cl_icd_dispatch gDispatch;
// Separate from State::mutex because the launch made under it calls Count, which locks the state.
std::mutex gPrintfMutex;  // standard output is redirected for one launch at a time

// The first use of a name creates its counter at 0. A label counted next to an API name raises
// totalCalls as well, so one API call can add more than one to the total.
void Count(const std::string& name) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[name];
    ++s.totalCalls;
}

// True (with the status to answer) when a test asked this entry to fail.
bool InjectedFailure(const char* entry, cl_int* status) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Exact match on the API name, such as "clFinish"; wrappers that do not call this function
    // cannot be made to fail.
    auto it = s.failures.find(entry);
    if (it == s.failures.end() || it->second.first == 0) {
        return false;
    }
    // Takes one failure from the budget: armed with 2, the entry fails twice and the third call
    // finds 0 and is forwarded.
    --it->second.first;
    *status = it->second.second;
    return true;
}

// The override comes first, then the environment variable, then "ARM". Nothing is cached, so a
// changed override applies from the next query on.
std::string VendorName() {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.hasVendorOverride) {
        return s.vendorOverride;
    }
    const char* env = getenv(VIMORA_CL_VENDOR_ENV);
    return env != nullptr ? env : "ARM";
}

// The comparison is exact and case-sensitive: "arm" gives Other, not Arm.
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

// Called when the application is handed an object. A handle that is already known gains a
// reference instead of starting again at 1, so after two calls it takes two releases to forget it.
void Track(const void* obj, Kind kind) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(obj);
    if (it == s.live.end()) {
        s.live.emplace(obj, Live{kind, 1});
    } else {
        it->second = Live{kind, it->second.refs + 1};
    }
}

// An unknown handle is ignored rather than added, so only objects the layer saw being handed out
// are counted.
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
    // Without this test, releasing an object the layer never tracked would decrement through the
    // end iterator.
    if (it == s.live.end()) {
        return;
    }
    // At zero the side tables are cleaned first and the entry itself goes last, because its kind
    // is still needed to pick the table.
    if (--it->second.refs == 0) {
        if (it->second.kind == Kind::Context) {
            // Live objects are keyed as const void*, while the printf tables use typed handles,
            // hence the casts.
            s.printfContexts.erase(static_cast<cl_context>(const_cast<void*>(obj)));
        } else if (it->second.kind == Kind::Program) {
            s.printingPrograms.erase(static_cast<cl_program>(const_cast<void*>(obj)));
        }
        s.live.erase(it);
    }
}

// The handle serves only as a key and is not dereferenced, so a stale or foreign pointer gives
// false instead of a crash.
bool IsLiveContext(cl_context ctx) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(ctx);
    return it != s.live.end() && it->second.kind == Kind::Context;
}

// ---- entry names for counting -------------------------------------------
template <auto M>
struct Entry;
// Ties a dispatch member to its API name. The primary Entry template is only declared, so using a
// member in one of the wrappers below without such a line fails to compile.
#define VIMORA_LAYER_ENTRY(fn)                                \
    template <>                                               \
    struct Entry<&cl_icd_dispatch::fn> {                      \
        [[maybe_unused]] static constexpr const char* name = #fn;  \
    };

// Declared but not defined, as it is used only inside decltype. It strips the class from a pointer
// to member: clRetainContext gives cl_int(*)(cl_context).
template <typename C, typename T>
T MemberTypeOf(T C::*);
template <auto M>
using MemberType = decltype(MemberTypeOf(M));

// Creators returning the new object: count the call, track the result.
template <auto M, Kind K, typename Fn = MemberType<M>>
struct Creator;
// Splitting the function type into R and A gives Call exactly the signature of the entry, so its
// address can be stored in the dispatch table without a cast.
template <auto M, Kind K, typename R, typename... A>
struct Creator<M, K, R(CL_API_CALL*)(A...)> {
    static R CL_API_CALL Call(A... a) {
        // Counted before forwarding, so a call that the driver rejects still shows up.
        Count(Entry<M>::name);
        R r = (gTarget->*M)(a...);
        // A null result means that the creation failed and there is no reference to follow.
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
        // The tuple holds references to the parameters, so nothing is copied. The test looks at
        // the event and not at r because R differs: most commands return cl_int, the map commands
        // a pointer.
        cl_event* ev = std::get<I>(std::forward_as_tuple(a...));
        if (ev != nullptr && *ev != nullptr) {
            Track(*ev, Kind::Event);
        }
        return r;
    }
};

template <auto M, typename Fn = MemberType<M>>
struct Retainer;
// Matches only entries that take one handle and return cl_int, which is the shape of the clRetain
// calls.
template <auto M, typename X>
struct Retainer<M, cl_int(CL_API_CALL*)(X)> {
    static cl_int CL_API_CALL Call(X x) {
        Count(Entry<M>::name);
        cl_int s = (gTarget->*M)(x);
        // Counting only successful retains keeps the layer's count in step with the driver's.
        if (s == CL_SUCCESS) {
            AddRef(x);
        }
        return s;
    }
};

template <auto M, typename Fn = MemberType<M>>
struct Releaser;
// The mirror of Retainer for the clRelease calls; a refused release leaves the count alone.
template <auto M, typename X>
struct Releaser<M, cl_int(CL_API_CALL*)(X)> {
    static cl_int CL_API_CALL Call(X x) {
        Count(Entry<M>::name);
        // The state mutex must be free here: this release may destroy a memory object, and its
        // destructor callback locks the mutex.
        cl_int s = (gTarget->*M)(x);
        if (s == CL_SUCCESS) {
            DropRef(x);
        }
        return s;
    }
};

// Every member passed to Creator, EventOut, Retainer or Releaser in InstallOverrides needs a line
// in this list. Hand-written wrappers pass their name to Count as a literal.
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

// ---- answers to device queries --------------------------------------------
cl_int Answer(const void* data, size_t n, size_t size, void* value, size_t* sizeRet) {
    // Follows the OpenCL query convention: a null value asks only for the size, and a buffer that
    // is too small is an error. An 8-byte answer into a 4-byte buffer gives CL_INVALID_VALUE, with
    // neither value nor sizeRet written.
    if (value != nullptr) {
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

// Asks for the length first, then for the text. A failure at either step gives an empty string, so
// the caller cannot tell it from an empty answer.
std::string TargetDeviceString(cl_device_id device, cl_device_info param) {
    size_t n = 0;
    if (gTarget->clGetDeviceInfo(device, param, 0, nullptr, &n) != CL_SUCCESS || n == 0) {
        return std::string();
    }
    // The extra zero byte ends the text even if the driver does not. The string built from it
    // stops at the first zero, so the driver's own terminator is not part of the result.
    std::vector<char> text(n + 1, '\0');
    if (gTarget->clGetDeviceInfo(device, param, n, text.data(), nullptr) != CL_SUCCESS) {
        return std::string();
    }
    return std::string(text.data());
}

cl_int CL_API_CALL GetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries,
                                cl_device_id* devices, cl_uint* numDevices) {
    Count("clGetDeviceIDs");
    // The driver is asked for all types because its device is really a CPU and would not be found
    // as a GPU. A mask that mixes CPU and GPU also ends here, since one matching bit is enough.
    if (type == CL_DEVICE_TYPE_ALL || (type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT)) != 0) {
        return gTarget->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, numEntries, devices, numDevices);
    }
    // Reached only when neither the GPU nor the default bit is set.
    if ((type & (CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM)) != 0) {
        if (numDevices != nullptr) {
            *numDevices = 0;
        }
        return CL_DEVICE_NOT_FOUND;  // the one device is a GPU now
    }
    return gTarget->clGetDeviceIDs(platform, type, numEntries, devices, numDevices);
}

cl_int CL_API_CALL GetDeviceInfo(cl_device_id device, cl_device_info param, size_t size, void* value,
                                 size_t* sizeRet) {
    Count("clGetDeviceInfo");
    char perParam[48];
    // Adds a second counter for each parameter, for example "clGetDeviceInfo:0x1000" for
    // CL_DEVICE_TYPE. The longest such text takes 27 bytes with its terminator, so 48 is enough.
    snprintf(perParam, sizeof(perParam), "clGetDeviceInfo:0x%X", static_cast<unsigned>(param));
    Count(perParam);
    // Sorts out the parameters the layer answers itself; all others go to the driver unchanged. A
    // newly emulated parameter needs a case here and another in the second switch.
    switch (param) {
        case CL_DEVICE_TYPE:
        case CL_DEVICE_VENDOR:
        case CL_DEVICE_IMAGE_PITCH_ALIGNMENT:
        case kExtMemPaddingInBytesQcom:
        case CL_DEVICE_MAX_WORK_GROUP_SIZE:
        case CL_DEVICE_MAX_WORK_ITEM_SIZES:
        case CL_DEVICE_EXTENSIONS:
            break;
        default:
            return gTarget->clGetDeviceInfo(device, param, size, value, sizeRet);
    }
    // The device must be valid before we answer for it.
    cl_device_type realType = 0;
    cl_int status = gTarget->clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(realType), &realType, nullptr);
    if (status != CL_SUCCESS) {
        return status;
    }
    switch (param) {
        case CL_DEVICE_TYPE: {
            cl_device_type gpu = CL_DEVICE_TYPE_GPU;
            return Answer(&gpu, sizeof(gpu), size, value, sizeRet);
        }
        case CL_DEVICE_VENDOR: {
            std::string name = VendorName();
            // The length includes the terminating zero, as OpenCL string queries require.
            return Answer(name.c_str(), name.size() + 1, size, value, sizeRet);
        }
        case CL_DEVICE_IMAGE_PITCH_ALIGNMENT:
            return Answer(&kImagePitchAlignment, sizeof(kImagePitchAlignment), size, value, sizeRet);
        case kExtMemPaddingInBytesQcom:
            return Answer(&kPaddingBytes, sizeof(kPaddingBytes), size, value, sizeRet);
        case CL_DEVICE_MAX_WORK_GROUP_SIZE: {
            size_t real = 0;
            status = gTarget->clGetDeviceInfo(device, param, sizeof(real), &real, nullptr);
            // The cap only lowers the driver's value: 4096 becomes 1024, while 256 stays 256.
            size_t limited = real < kMaxWorkItemSize ? real : kMaxWorkItemSize;
            return status != CL_SUCCESS ? status : Answer(&limited, sizeof(limited), size, value, sizeRet);
        }
        case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
            size_t n = 0;
            status = gTarget->clGetDeviceInfo(device, param, 0, nullptr, &n);
            if (status != CL_SUCCESS) {
                return status;
            }
            // n is in bytes: 24 bytes with an 8-byte size_t make three dimensions. The number of
            // dimensions is left as the driver reports it.
            std::vector<size_t> sizes(n / sizeof(size_t));
            status = gTarget->clGetDeviceInfo(device, param, n, sizes.data(), nullptr);
            if (status != CL_SUCCESS) {
                return status;
            }
            for (size_t& s : sizes) {
                // Applied to each dimension on its own, so {4096, 4096, 512} becomes {1024, 1024,
                // 512}.
                s = s < kMaxWorkItemSize ? s : kMaxWorkItemSize;
            }
            return Answer(sizes.data(), sizes.size() * sizeof(size_t), size, value, sizeRet);
        }
        case CL_DEVICE_EXTENSIONS: {
            // The driver's own extensions stay in the list. The names added below begin with a
            // space, which separates them from the last one.
            std::string ext = TargetDeviceString(device, param);
            switch (CurrentVendor()) {
                case Vendor::Arm:
                    ext += " cl_arm_import_memory cl_arm_import_memory_dma_buf cl_arm_printf";
                    break;
                case Vendor::Qualcomm:
                    ext += " cl_qcom_ext_host_ptr cl_qcom_ion_host_ptr cl_qcom_dmabuf_host_ptr cl_qcom_perf_hint";
                    break;
                case Vendor::Other:
                    break;
            }
            return Answer(ext.c_str(), ext.size() + 1, size, value, sizeRet);
        }
        default:
            return CL_INVALID_VALUE;
    }
}

// ---- ARM: memory import and printf callback ----------------------------
struct Mapping {
    // Describes the whole reservation, inaccessible last page included, so that one munmap frees
    // all of it.
    void* addr;
    size_t size;
};

// Runs when the driver destroys the buffer, the first moment at which no command can still use the
// pages. It owns the Mapping that ImportMemoryArm allocated.
void CL_CALLBACK UnmapImport(cl_mem, void* userData) {
    auto* m = static_cast<Mapping*>(userData);
    munmap(m->addr, m->size);
    delete m;
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.liveImports;
}

// Only the counter changes here: the memory belongs to the caller, so there is nothing to unmap.
void CL_CALLBACK DropHostPtrImport(cl_mem, void*) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.liveImports;
}

// Counts a memory object over caller memory until the driver frees it.
void NoteHostPtrImport(cl_mem mem) {
    {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Raised before the callback is registered, so that the callback cannot lower the counter
        // first. The inner block ends the lock before the driver is called.
        ++s.liveImports;
    }
    gTarget->clSetMemObjectDestructorCallback(mem, DropHostPtrImport, nullptr);
}

// Tolerates a null errcode, which OpenCL lets callers pass, so wrappers can report an error
// without testing for it.
cl_int SetError(cl_int* errcode, cl_int value) {
    if (errcode != nullptr) {
        *errcode = value;
    }
    return value;
}

// Imports a dma-buf (here a memfd) by mapping it: the buffer uses the mapped
// pages themselves, so host and device share the memory.
cl_mem CL_API_CALL ImportMemoryArm(cl_context context, cl_mem_flags flags, const intptr_t* properties,
                                   void* memory, size_t size, cl_int* errcode) {
    Count("clImportMemoryARM");
    const cl_mem_flags access = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY;
    // Only the three access flags are allowed. CL_MEM_USE_HOST_PTR is refused from the caller
    // because the layer adds it itself for the mapped address.
    if ((flags & ~access) != 0 || memory == nullptr || size == 0) {
        SetError(errcode, CL_INVALID_VALUE);
        return nullptr;
    }
    intptr_t type = 0;
    // The list is made of key and value pairs ending in a zero key. A null or empty list leaves
    // type at 0, which the next test rejects, so the import type has to be given.
    for (const intptr_t* p = properties; p != nullptr && *p != 0; p += 2) {
        if (p[0] != kImportTypeArm) {
            SetError(errcode, CL_INVALID_PROPERTY);
            return nullptr;
        }
        type = p[1];
    }
    if (type != kImportTypeDmaBufArm) {
        SetError(errcode, CL_INVALID_PROPERTY);  // only dma-buf imports are emulated
        return nullptr;
    }
    // memory points to the descriptor; it is not the descriptor itself. The descriptor is not
    // closed here, and the mapping made below stays valid if the caller closes it.
    int fd = *static_cast<const int*>(memory);
    struct stat st {};
    // The file must cover the requested size, as touching mapped pages beyond the end of a file
    // raises a signal instead of returning an error.
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) {
        SetError(errcode, CL_INVALID_VALUE);
        return nullptr;
    }
    // Like a driver's, the mapping ends in an inaccessible page: a kernel
    // reading or writing past the imported memory faults.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and adds one more. With 4096-byte pages, a size of 5000 gives 2
    // pages plus 1, so 12288 bytes.
    const size_t span = (size + page - 1) / page * page + page;
    // Reserving the whole span first keeps the last page in the layer's hands. Mapping the file
    // alone would leave the address after it free for some other mapping.
    void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        SetError(errcode, CL_OUT_OF_RESOURCES);
        return nullptr;
    }
    // MAP_FIXED replaces the first pages of the reservation and leaves the last one without
    // access. MAP_SHARED makes writes reach the file, so other users of the descriptor see them.
    void* addr = mmap(reserved, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (addr == MAP_FAILED) {
        munmap(reserved, span);
        SetError(errcode, CL_OUT_OF_RESOURCES);
        return nullptr;
    }
    cl_int status = CL_SUCCESS;
    cl_mem mem = gTarget->clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, addr, &status);
    // No buffer exists, so no destructor callback will ever run and the span has to be unmapped
    // here.
    if (mem == nullptr) {
        munmap(addr, span);
        SetError(errcode, status);
        return nullptr;
    }
    // From the registration below on, the mapping is freed by UnmapImport and not by this
    // function.
    auto* mapping = new Mapping{addr, span};
    {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counted before the callback is set, for the same reason as in NoteHostPtrImport.
        ++s.liveImports;
    }
    gTarget->clSetMemObjectDestructorCallback(mem, UnmapImport, mapping);
    Track(mem, Kind::Mem);
    SetError(errcode, CL_SUCCESS);
    return mem;
}

cl_context CL_API_CALL CreateContext(const cl_context_properties* props, cl_uint numDevices,
                                     const cl_device_id* devices,
                                     void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                     void* userData, cl_int* errcode) {
    Count("clCreateContext");
    std::vector<cl_context_properties> forwarded;
    PrintfSink sink;
    // Copies the property list without the two ARM printf keys, which are consumed here. As in the
    // list itself, keys and values alternate up to a zero key.
    for (const cl_context_properties* p = props; p != nullptr && *p != 0; p += 2) {
        if (p[0] == kPrintfCallbackArm || p[0] == kPrintfBufferSizeArm) {
            // A vendor without the printf extension answers as a driver that does not know the
            // property.
            if (CurrentVendor() != Vendor::Arm) {
                SetError(errcode, CL_INVALID_PROPERTY);
                return nullptr;
            }
            if (p[0] == kPrintfCallbackArm) {
                // The property value carries the function's address as an integer. The context's
                // single userData serves both this callback and notify.
                sink.callback = reinterpret_cast<PrintfCallback>(p[1]);
                sink.userData = userData;
            }
            continue;
        }
        forwarded.push_back(p[0]);
        forwarded.push_back(p[1]);
    }
    // The copy has lost the terminator because the loop stops at it.
    forwarded.push_back(0);
    // A null list is passed on as null. A list that held only printf keys arrives as an empty list
    // instead.
    cl_context ctx = gTarget->clCreateContext(props != nullptr ? forwarded.data() : nullptr, numDevices, devices,
                                              notify, userData, errcode);
    if (ctx != nullptr) {
        // Must come before the lock below, because Track takes the same mutex.
        Track(ctx, Kind::Context);
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (sink.callback != nullptr) {
            s.printfContexts[ctx] = sink;
        } else {
            // The driver may reuse the address of an earlier context, and an old sink must not
            // carry over to the new one.
            s.printfContexts.erase(ctx);
        }
    }
    return ctx;
}

cl_context CL_API_CALL CreateContextFromType(const cl_context_properties* props, cl_device_type type,
                                             void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                             void* userData, cl_int* errcode) {
    // The device under the layer is a CPU, so a request for a GPU context is widened to all types,
    // as in GetDeviceIDs.
    if ((type & CL_DEVICE_TYPE_GPU) != 0) {
        type = CL_DEVICE_TYPE_ALL;
    }
    // The shared wrapper does the counting and tracking, so neither is done here.
    return Creator<&cl_icd_dispatch::clCreateContextFromType, Kind::Context>::Call(props, type, notify, userData,
                                                                                  errcode);
}

// ---- Qualcomm: ION and dma-buf host pointers ---------------------------
// Checks an external host-pointer record and gives the host address the
// buffer is to use; 0 or an error code.
cl_int ResolveExtHostPtr(cl_mem_flags flags, const void* hostPtr, size_t bytes, void** resolved) {
    if (CurrentVendor() != Vendor::Qualcomm) {
        return CL_INVALID_VALUE;
    }
    // The record is passed in place of a host pointer, so it makes sense only together with
    // CL_MEM_USE_HOST_PTR.
    if ((flags & CL_MEM_USE_HOST_PTR) == 0 || hostPtr == nullptr) {
        return CL_INVALID_HOST_PTR;
    }
    const auto* rec = static_cast<const ExtHostPtr*>(hostPtr);
    if ((rec->allocationType != kIonHostPtrQcom && rec->allocationType != kDmaBufHostPtrQcom) ||
        rec->hostCachePolicy != kHostIoCoherentQcom) {
        return CL_INVALID_VALUE;
    }
    // Counted once the record type is accepted, so the counter also includes records whose
    // descriptor or address is refused below.
    Count(rec->allocationType == kIonHostPtrQcom ? "IonHostPtr" : "DmaBufHostPtr");
    struct stat st {};
    // CreateImage passes 0 for bytes, which leaves only the check that the descriptor is open.
    if (rec->fd < 0 || fstat(rec->fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < bytes) {
        return CL_INVALID_VALUE;
    }
    // The address must start a page: 0x7000 passes, while 0x7010 leaves a remainder of 16 and is
    // refused.
    if (rec->hostPtr == nullptr || reinterpret_cast<uintptr_t>(rec->hostPtr) % kHostPageSize != 0) {
        return CL_INVALID_HOST_PTR;
    }
    *resolved = rec->hostPtr;
    return CL_SUCCESS;
}

cl_mem CL_API_CALL CreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* hostPtr,
                                cl_int* errcode) {
    Count("clCreateBuffer");
    const bool external = (flags & kExtHostPtrQcom) != 0;
    if (external) {
        // hostPtr goes in as the address of the record and comes back as the address stored in it.
        // On an error it is unchanged and the driver is not called.
        cl_int status = ResolveExtHostPtr(flags, hostPtr, size, &hostPtr);
        if (status != CL_SUCCESS) {
            SetError(errcode, status);
            return nullptr;
        }
        // ResolveExtHostPtr has made sure that CL_MEM_USE_HOST_PTR is set, so what remains is an
        // ordinary host-pointer buffer.
        flags &= ~kExtHostPtrQcom;
    }
    cl_mem mem = gTarget->clCreateBuffer(context, flags, size, hostPtr, errcode);
    if (mem != nullptr) {
        Track(mem, Kind::Mem);
        // Only external records count as imports; a plain host-pointer buffer is tracked but does
        // not raise liveImports.
        if ((flags & CL_MEM_USE_HOST_PTR) != 0 && hostPtr != nullptr && external) {
            NoteHostPtrImport(mem);
        }
    }
    return mem;
}

// Gives back the reference that ImageOverBuffer took. It goes straight to the driver, as that
// reference never entered the application's count.
void CL_CALLBACK ReleaseBackingBuffer(cl_mem, void* buffer) { gTarget->clReleaseMemObject(static_cast<cl_mem>(buffer)); }

// Bytes per pixel are channels times bytes per channel: CL_RGBA with CL_HALF_FLOAT gives 4 * 2 =
// 8. Orders that are not listed count as one channel, and data types that are not listed as one
// byte per channel.
size_t ImageElementBytes(const cl_image_format* format) {
    size_t channels = 1;
    switch (format->image_channel_order) {
        case CL_RG: case CL_RA: case CL_Rx: channels = 2; break;
        case CL_RGB: case CL_RGx: channels = 3; break;
        case CL_RGBA: case CL_BGRA: case CL_ARGB: case CL_RGBx: case CL_ABGR: case CL_sRGBA: case CL_sBGRA:
            channels = 4; break;
        default: break;
    }
    switch (format->image_channel_data_type) {
        // Packed formats hold all channels in one value, so the channel count does not enter.
        case CL_UNORM_SHORT_565: case CL_UNORM_SHORT_555: return 2;
        case CL_UNORM_INT_101010: return 4;
        case CL_SNORM_INT16: case CL_UNORM_INT16: case CL_SIGNED_INT16: case CL_UNSIGNED_INT16: case CL_HALF_FLOAT:
            return 2 * channels;
        case CL_SIGNED_INT32: case CL_UNSIGNED_INT32: case CL_FLOAT: return 4 * channels;
        default: return channels;
    }
}

// PoCL has no 2-D images over buffers, which the phone drivers offer. For a
// buffer over host memory (every imported buffer) the image is made over the
// same memory, and keeps the buffer alive while it exists.
cl_mem ImageOverBuffer(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                       const cl_image_desc* desc, cl_int* errcode) {
    void* host = nullptr;
    size_t bytes = 0;
    // Both the address and the size come from the driver, so this works for any buffer that
    // reports a host pointer, imported or not.
    cl_int status = gTarget->clGetMemObjectInfo(desc->mem_object, CL_MEM_HOST_PTR, sizeof(host), &host, nullptr);
    if (status == CL_SUCCESS) {
        status = gTarget->clGetMemObjectInfo(desc->mem_object, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
    }
    if (status != CL_SUCCESS) {
        SetError(errcode, status);
        return nullptr;
    }
    if (host == nullptr) {
        SetError(errcode, CL_INVALID_OPERATION);  // a device-side buffer: not emulated
        return nullptr;
    }
    const size_t minPitch = desc->image_width * ImageElementBytes(format);
    // A pitch of 0 means tightly packed rows: 100 pixels of 4 bytes give 400.
    const size_t pitch = desc->image_row_pitch != 0 ? desc->image_row_pitch : minPitch;
    // The rows must fit into the buffer: a pitch of 400 and a height of 50 need 20000 bytes. A
    // given pitch may be larger than the packed row but not smaller.
    if (desc->image_width == 0 || desc->image_height == 0 || pitch < minPitch ||
        pitch * desc->image_height > bytes) {
        SetError(errcode, CL_INVALID_IMAGE_DESCRIPTOR);
        return nullptr;
    }
    // Works on a copy because the caller's descriptor is const. Clearing mem_object turns the
    // request into a plain host-pointer image, which the driver can create.
    cl_image_desc own = *desc;
    own.image_row_pitch = pitch;
    own.mem_object = nullptr;
    const cl_mem_flags access = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY;
    // Of the caller's flags only the access bits are kept, since the host-pointer flag is decided
    // here.
    cl_mem image = gTarget->clCreateImage(context, (flags & access) | CL_MEM_USE_HOST_PTR, format, &own, host, errcode);
    if (image != nullptr) {
        // Keeps the shared memory valid even if the application releases the buffer before the
        // image. Going through gTarget leaves the layer's own reference count for the buffer as it
        // was.
        gTarget->clRetainMemObject(desc->mem_object);
        gTarget->clSetMemObjectDestructorCallback(image, ReleaseBackingBuffer, desc->mem_object);
    }
    return image;
}

cl_mem CL_API_CALL CreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                               const cl_image_desc* desc, void* hostPtr, cl_int* errcode) {
    Count("clCreateImage");
    const bool external = (flags & kExtHostPtrQcom) != 0;
    if (external) {
        // No size is demanded of the file, as the byte size of the image is not worked out at this
        // point.
        cl_int status = ResolveExtHostPtr(flags, hostPtr, 0, &hostPtr);
        if (status != CL_SUCCESS) {
            SetError(errcode, status);
            return nullptr;
        }
        flags &= ~kExtHostPtrQcom;
    }
    cl_mem mem = nullptr;
    // An external record has a non-null address by now, so it takes the driver path below; only an
    // image made from a buffer is emulated.
    if (desc != nullptr && format != nullptr && desc->image_type == CL_MEM_OBJECT_IMAGE2D &&
        desc->mem_object != nullptr && hostPtr == nullptr) {
        mem = ImageOverBuffer(context, flags, format, desc, errcode);
    } else {
        mem = gTarget->clCreateImage(context, flags, format, desc, hostPtr, errcode);
    }
    if (mem != nullptr) {
        Track(mem, Kind::Mem);
        if (external) {
            NoteHostPtrImport(mem);
        }
    }
    return mem;
}

// ---- programs: remember which may print ------------------------------------
void NotePrinting(cl_program program, bool prints) {
    // The erase is not idle: a new program may get the address of an old one and must not inherit
    // its mark.
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (prints) {
        s.printingPrograms.insert(program);
    } else {
        s.printingPrograms.erase(program);
    }
}

bool Contains(const void* data, size_t n, const char* word) {
    // The data has a length and may contain zero bytes, as binaries do, so strstr would stop too
    // early.
    return data != nullptr && memmem(data, n, word, strlen(word)) != nullptr;
}

// A source that calls printf names it; a PoCL binary always carries the
// printf buffer arguments, but links its printf formatter only when a kernel
// prints.
bool SourceMayPrint(const void* data, size_t n) { return Contains(data, n, "printf"); }
// Like the source test this is a plain text search. A false hit only makes the launch run through
// the capture, where empty output is not reported.
bool BinaryMayPrint(const void* data, size_t n) { return Contains(data, n, "__pocl_printf_format"); }

cl_program CL_API_CALL CreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                               const size_t* lengths, cl_int* errcode) {
    Count("clCreateProgramWithSource");
    cl_program program = gTarget->clCreateProgramWithSource(context, count, strings, lengths, errcode);
    if (program != nullptr) {
        Track(program, Kind::Program);
        bool prints = false;
        for (cl_uint i = 0; i < count && strings != nullptr; ++i) {
            // OpenCL takes a null lengths array or a zero length to mean a zero-terminated string.
            size_t n = (lengths != nullptr && lengths[i] != 0) ? lengths[i] : strlen(strings[i]);
            prints = prints || SourceMayPrint(strings[i], n);
        }
        NotePrinting(program, prints);
    }
    return program;
}

cl_program CL_API_CALL CreateProgramWithBinary(cl_context context, cl_uint numDevices, const cl_device_id* devices,
                                               const size_t* lengths, const unsigned char** binaries,
                                               cl_int* binaryStatus, cl_int* errcode) {
    Count("clCreateProgramWithBinary");
    cl_program program =
        gTarget->clCreateProgramWithBinary(context, numDevices, devices, lengths, binaries, binaryStatus, errcode);
    if (program != nullptr) {
        Track(program, Kind::Program);
        bool prints = false;
        for (cl_uint i = 0; i < numDevices && lengths != nullptr && binaries != nullptr; ++i) {
            // One printing binary marks the whole program, whichever device it was built for.
            prints = prints || BinaryMayPrint(binaries[i], lengths[i]);
        }
        NotePrinting(program, prints);
    }
    return program;
}

cl_int CL_API_CALL CreateKernelsInProgram(cl_program program, cl_uint numKernels, cl_kernel* kernels,
                                          cl_uint* numRet) {
    Count("clCreateKernelsInProgram");
    // A local count is used because the caller may pass a null numRet, and the loop below still
    // has to know how many kernels there are.
    cl_uint made = 0;
    cl_int status = gTarget->clCreateKernelsInProgram(program, numKernels, kernels, &made);
    // With a null kernels array the call only asks for the number, so there are no new objects to
    // track.
    if (status == CL_SUCCESS && kernels != nullptr) {
        for (cl_uint i = 0; i < made && i < numKernels; ++i) {
            Track(kernels[i], Kind::Kernel);
        }
    }
    if (numRet != nullptr) {
        *numRet = made;
    }
    return status;
}

// ---- launches ------------------------------------------------------------
struct Strip {
    // One stretch of a single dimension: its first global id, its length, and the local size that
    // divides this length evenly.
    size_t start;
    size_t size;
    size_t local;
};

// Enqueues one launch, splitting it into uniform launches when a global size
// is not a multiple of its local size (the remainder strips get the smaller
// local size; offsets keep get_global_id right). With out set, one event
// stands for all the parts.
cl_int EnqueueLaunch(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                     const size_t* global, const size_t* local, cl_uint numWait, const cl_event* waitList,
                     cl_event* out) {
    // A null local size leaves the choice to the driver and counts as uniform, as does a dimension
    // count outside 1 to 3, which the driver gets to judge.
    bool uniform = true;
    if (local != nullptr && global != nullptr && dims >= 1 && dims <= 3) {
        for (cl_uint d = 0; d < dims; ++d) {
            if (local[d] != 0 && global[d] % local[d] != 0) {
                uniform = false;
            }
        }
    }
    if (uniform) {
        return gTarget->clEnqueueNDRangeKernel(queue, kernel, dims, offset, global, local, numWait, waitList, out);
    }
    Count("NonUniformSplit");
    std::vector<Strip> strips[3];
    size_t combos = 1;
    for (cl_uint d = 0; d < dims; ++d) {
        size_t base = offset != nullptr ? offset[d] : 0;
        // The largest multiple of the local size that fits. A global size of 10 with a local size
        // of 4 gives 8, so the strips are 8 items in groups of 4 and 2 items in one group of 2.
        size_t full = global[d] / local[d] * local[d];
        // When the global size is smaller than the local size there is no full part, and the
        // remainder is the only strip.
        if (full > 0) {
            strips[d].push_back(Strip{base, full, local[d]});
        }
        if (global[d] > full) {
            strips[d].push_back(Strip{base + full, global[d] - full, global[d] - full});
        }
        // Every strip of one dimension meets every strip of the others: a 10x6 launch with 4x4
        // groups has two strips in each and becomes four launches.
        combos *= strips[d].size();
    }
    std::vector<cl_event> parts;
    cl_int status = CL_SUCCESS;
    // Stops at the first part that fails; parts enqueued before it stay in the queue.
    for (size_t c = 0; c < combos && status == CL_SUCCESS; ++c) {
        size_t o[3];
        size_t g[3];
        size_t l[3];
        size_t rest = c;
        for (cl_uint d = 0; d < dims; ++d) {
            // Reads c as a number with one digit per dimension, the digit choosing the strip. In
            // the 10x6 example c = 1 picks the second strip of x and the first of y: offset 8,0,
            // size 2x4 and groups of 2x4.
            const Strip& s = strips[d][rest % strips[d].size()];
            rest /= strips[d].size();
            o[d] = s.start;
            g[d] = s.size;
            l[d] = s.local;
        }
        cl_event ev = nullptr;
        // Every part gets the full wait list, so none can start before the caller's events. Part
        // events are requested only if the caller wants one.
        status = gTarget->clEnqueueNDRangeKernel(queue, kernel, dims, o, g, l, numWait, waitList,
                                                 out != nullptr ? &ev : nullptr);
        if (ev != nullptr) {
            parts.push_back(ev);
        }
    }
    if (status == CL_SUCCESS && out != nullptr) {
        status = gTarget->clEnqueueMarkerWithWaitList(queue, static_cast<cl_uint>(parts.size()), parts.data(), out);
    }
    // Runs after a failure too. The marker no longer needs these references once it has been
    // enqueued.
    for (cl_event ev : parts) {
        gTarget->clReleaseEvent(ev);
    }
    return status;
}

// The printf sink of the queue's context when the kernel's program may print.
bool PrintfSinkFor(cl_command_queue queue, cl_kernel kernel, PrintfSink* sink) {
    {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // A quick way out for the usual case without callbacks, which saves two driver queries on
        // each launch. The lock ends with the block, before those queries.
        if (s.printfContexts.empty()) {
            return false;
        }
    }
    cl_context ctx = nullptr;
    cl_program program = nullptr;
    // If either query fails the launch takes the ordinary path, where the driver reports the bad
    // handle itself.
    if (gTarget->clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(ctx), &ctx, nullptr) != CL_SUCCESS ||
        gTarget->clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr) != CL_SUCCESS) {
        return false;
    }
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.printfContexts.find(ctx);
    // Both are needed: a context with a callback and a program marked by NotePrinting. Other
    // launches avoid the wait that capturing costs.
    if (it == s.printfContexts.end() || s.printingPrograms.count(program) == 0) {
        return false;
    }
    *sink = it->second;
    return true;
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    off_t pos = 0;
    for (;;) {
        // pread with its own position starts at the beginning of the file, although the writes
        // have left the shared file offset at the end.
        ssize_t n = pread(fd, buf, sizeof(buf), pos);
        // The end of the file and a read error both end the loop, keeping the text read so far.
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        pos += n;
    }
    return text;
}

// PoCL writes kernel printf output to standard output; for a context with a
// printf callback the launch runs to completion with standard output sent to
// a memory file, whose text then goes to the callback.
cl_int LaunchWithPrintf(const PrintfSink& sink, cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                        const size_t* offset, const size_t* global, const size_t* local, cl_uint numWait,
                        const cl_event* waitList, cl_event* out) {
    Count("PrintfCapture");
    // Descriptor 1 belongs to the whole process, so two captures at once would mix their output or
    // restore the wrong target.
    std::lock_guard<std::mutex> printfLock(gPrintfMutex);
    // Text the program has already buffered must reach the real output before the switch, or it
    // would land in the capture.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int capture = memfd_create("cl-printf", MFD_CLOEXEC);
    // If one of the steps fails the launch still runs. Its output then goes to the normal standard
    // output and the callback is not called.
    bool redirected = saved >= 0 && capture >= 0 && dup2(capture, STDOUT_FILENO) >= 0;
    cl_event ev = nullptr;
    // An event is always requested here, even if the caller wants none, because the wait below
    // needs it.
    cl_int status = EnqueueLaunch(queue, kernel, dims, offset, global, local, numWait, waitList, &ev);
    if (status == CL_SUCCESS) {
        // The kernel must be finished before standard output is restored, or late output would
        // miss the capture. This makes a printing launch blocking.
        gTarget->clWaitForEvents(1, &ev);
    }
    // Pushes kernel output that is still in the stdio buffer into the capture file while
    // descriptor 1 points there.
    fflush(stdout);
    if (redirected) {
        dup2(saved, STDOUT_FILENO);
    }
    std::string text = redirected ? ReadAll(capture) : std::string();
    if (saved >= 0) {
        close(saved);
    }
    if (capture >= 0) {
        close(capture);
    }
    if (!text.empty()) {
        // Called after standard output is back, so whatever the callback prints itself goes to the
        // real output. The text comes in one piece, with 1 for complete.
        sink.callback(text.data(), text.size(), 1, sink.userData);
    }
    if (ev != nullptr) {
        // The reference passes to the caller if it asked for the event; otherwise it is dropped
        // here.
        if (out != nullptr) {
            *out = ev;
        } else {
            gTarget->clReleaseEvent(ev);
        }
    }
    return status;
}

// Counts a launch's geometry as it was asked for (before any split) under
// "Launch:<kernel> <g0>x<g1>/<l0>x<l1>" ("-" for a null local size), apart
// from the total of calls.
void CountLaunchGeometry(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local) {
    char name[128] = {};
    // Asking for one byte less than the array holds keeps the last byte zero. A kernel whose name
    // cannot be read is not counted.
    if (kernel == nullptr || gTarget->clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name,
                                                      nullptr) != CL_SUCCESS) {
        return;
    }
    std::string key = std::string("Launch:") + name + " ";
    for (int part = 0; part < 2; ++part) {
        const size_t* sizes = part == 0 ? global : local;
        if (part == 1) {
            key += "/";
        }
        // Launches with an invalid dimension count are still recorded, but without reading size
        // arrays of unknown length.
        if (sizes == nullptr || dims == 0 || dims > 3) {
            key += "-";
            continue;
        }
        for (cl_uint d = 0; d < dims; ++d) {
            // For example, kernel "blur" launched with 64x32 and no local size ends up as
            // "Launch:blur 64x32/-".
            key += (d == 0 ? "" : "x") + std::to_string(sizes[d]);
        }
    }
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[key];
}

cl_int CL_API_CALL EnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                        const size_t* offset, const size_t* global, const size_t* local,
                                        cl_uint numWait, const cl_event* waitList, cl_event* event) {
    Count("clEnqueueNDRangeKernel");
    CountLaunchGeometry(kernel, dims, global, local);
    cl_int injected = CL_SUCCESS;
    // Comes after both counters, so a failed launch is still visible in them. Nothing is enqueued
    // and the caller's event is left untouched.
    if (InjectedFailure("clEnqueueNDRangeKernel", &injected)) {
        return injected;
    }
    PrintfSink sink;
    // Both paths end in EnqueueLaunch, so an uneven launch is split whether or not its output is
    // captured.
    cl_int status = PrintfSinkFor(queue, kernel, &sink)
                        ? LaunchWithPrintf(sink, queue, kernel, dims, offset, global, local, numWait, waitList, event)
                        : EnqueueLaunch(queue, kernel, dims, offset, global, local, numWait, waitList, event);
    if (status == CL_SUCCESS && event != nullptr && *event != nullptr) {
        // Only the event given to the application is tracked; the events of single parts never
        // leave EnqueueLaunch.
        Track(*event, Kind::Event);
    }
    return status;
}

cl_int CL_API_CALL Finish(cl_command_queue queue) {
    Count("clFinish");
    cl_int injected = CL_SUCCESS;
    if (InjectedFailure("clFinish", &injected)) {
        // Skipping this call would return with commands still running, and a caller that frees its
        // memory after clFinish could pull it away from them. The driver's own status is dropped.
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
        // The driver is not called in this case, so the layer has to fill in the error code
        // itself.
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
    // The four values from queued to end are consecutive, which gives indices 0 to 3. Any other
    // parameter leaves useFake false and goes to the driver.
    if (param >= CL_PROFILING_COMMAND_QUEUED && param <= CL_PROFILING_COMMAND_END) {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The flag and the time are read under one lock, so they belong to the same call of
        // VimoraClLayerSetProfilingTimes.
        useFake = s.fakeProfiling;
        fake = s.profilingTimes[param - CL_PROFILING_COMMAND_QUEUED];
    }
    if (!useFake) {
        return gTarget->clGetEventProfilingInfo(event, param, size, value, sizeRet);
    }
    cl_command_type type = 0;
    // Only the status matters: the query lets the driver reject an invalid event, which made-up
    // times would otherwise hide.
    cl_int status = gTarget->clGetEventInfo(event, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr);
    return status != CL_SUCCESS ? status : Answer(&fake, sizeof(fake), size, value, sizeRet);
}

// A null result means that the layer has nothing of its own under this name, and the callers then
// ask the driver.
void* LayerExtension(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    Vendor v = CurrentVendor();
    // The vendor is checked at lookup time, so the import entry is handed out only while the layer
    // answers as ARM.
    if (v == Vendor::Arm && strcmp(name, "clImportMemoryARM") == 0) {
        return reinterpret_cast<void*>(&ImportMemoryArm);
    }
    if (v == Vendor::Qualcomm && strcmp(name, "clSetPerfHintQCOM") == 0) {
        return reinterpret_cast<void*>(&clSetPerfHintQCOM);
    }
    return nullptr;
}

}  // namespace

namespace {

void* CL_API_CALL GetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* name) {
    Count("clGetExtensionFunctionAddressForPlatform");
    void* own = LayerExtension(name);
    // The layer's answer comes first, as the driver does not know the emulated entries.
    return own != nullptr ? own : gTarget->clGetExtensionFunctionAddressForPlatform(platform, name);
}

void* CL_API_CALL GetExtensionFunctionAddress(const char* name) {
    Count("clGetExtensionFunctionAddress");
    void* own = LayerExtension(name);
    return own != nullptr ? own : gTarget->clGetExtensionFunctionAddress(name);
}

// Expects a table that already holds the driver's pointers: members not assigned here keep them
// and bypass the layer, uncounted.
void InstallOverrides(cl_icd_dispatch& d) {
    using D = cl_icd_dispatch;
    d.clGetDeviceIDs = GetDeviceIDs;
    d.clGetDeviceInfo = GetDeviceInfo;
    d.clGetExtensionFunctionAddressForPlatform = GetExtensionFunctionAddressForPlatform;
    d.clGetExtensionFunctionAddress = GetExtensionFunctionAddress;

    d.clCreateContext = CreateContext;
    d.clCreateContextFromType = CreateContextFromType;
    // Each retain needs its matching release wrapper, or the live count of that object kind would
    // only grow or only shrink.
    d.clRetainContext = Retainer<&D::clRetainContext>::Call;
    d.clReleaseContext = Releaser<&D::clReleaseContext>::Call;

    d.clCreateCommandQueue = Creator<&D::clCreateCommandQueue, Kind::Queue>::Call;
    d.clCreateCommandQueueWithProperties = Creator<&D::clCreateCommandQueueWithProperties, Kind::Queue>::Call;
    d.clRetainCommandQueue = Retainer<&D::clRetainCommandQueue>::Call;
    d.clReleaseCommandQueue = Releaser<&D::clReleaseCommandQueue>::Call;

    d.clCreateBuffer = CreateBuffer;
    d.clCreateBufferWithProperties = Creator<&D::clCreateBufferWithProperties, Kind::Mem>::Call;
    d.clCreateSubBuffer = Creator<&D::clCreateSubBuffer, Kind::Mem>::Call;
    d.clCreateImage = CreateImage;
    d.clCreateImage2D = Creator<&D::clCreateImage2D, Kind::Mem>::Call;
    d.clCreateImage3D = Creator<&D::clCreateImage3D, Kind::Mem>::Call;
    d.clCreateImageWithProperties = Creator<&D::clCreateImageWithProperties, Kind::Mem>::Call;
    d.clRetainMemObject = Retainer<&D::clRetainMemObject>::Call;
    d.clReleaseMemObject = Releaser<&D::clReleaseMemObject>::Call;

    d.clCreateSampler = CreateSampler;
    d.clFinish = Finish;
    d.clCreateSamplerWithProperties = Creator<&D::clCreateSamplerWithProperties, Kind::Sampler>::Call;
    d.clRetainSampler = Retainer<&D::clRetainSampler>::Call;
    d.clReleaseSampler = Releaser<&D::clReleaseSampler>::Call;

    d.clCreateProgramWithSource = CreateProgramWithSource;
    d.clCreateProgramWithBinary = CreateProgramWithBinary;
    d.clCreateProgramWithIL = Creator<&D::clCreateProgramWithIL, Kind::Program>::Call;
    d.clCreateProgramWithBuiltInKernels = Creator<&D::clCreateProgramWithBuiltInKernels, Kind::Program>::Call;
    d.clLinkProgram = Creator<&D::clLinkProgram, Kind::Program>::Call;
    d.clRetainProgram = Retainer<&D::clRetainProgram>::Call;
    d.clReleaseProgram = Releaser<&D::clReleaseProgram>::Call;

    d.clCreateKernel = Creator<&D::clCreateKernel, Kind::Kernel>::Call;
    d.clCreateKernelsInProgram = CreateKernelsInProgram;
    d.clCloneKernel = Creator<&D::clCloneKernel, Kind::Kernel>::Call;
    d.clRetainKernel = Retainer<&D::clRetainKernel>::Call;
    d.clReleaseKernel = Releaser<&D::clReleaseKernel>::Call;

    d.clCreateUserEvent = Creator<&D::clCreateUserEvent, Kind::Event>::Call;
    d.clRetainEvent = Retainer<&D::clRetainEvent>::Call;
    d.clReleaseEvent = Releaser<&D::clReleaseEvent>::Call;

    d.clEnqueueNDRangeKernel = EnqueueNDRangeKernel;
    d.clGetEventProfilingInfo = GetEventProfilingInfo;
    // The number is the zero-based position of the event parameter in the OpenCL signature:
    // clEnqueueReadBuffer has eight parameters before it.
    d.clEnqueueReadBuffer = EventOut<&D::clEnqueueReadBuffer, 8>::Call;
    d.clEnqueueWriteBuffer = EventOut<&D::clEnqueueWriteBuffer, 8>::Call;
    d.clEnqueueReadBufferRect = EventOut<&D::clEnqueueReadBufferRect, 13>::Call;
    d.clEnqueueWriteBufferRect = EventOut<&D::clEnqueueWriteBufferRect, 13>::Call;
    d.clEnqueueCopyBuffer = EventOut<&D::clEnqueueCopyBuffer, 8>::Call;
    d.clEnqueueCopyBufferRect = EventOut<&D::clEnqueueCopyBufferRect, 12>::Call;
    d.clEnqueueFillBuffer = EventOut<&D::clEnqueueFillBuffer, 8>::Call;
    d.clEnqueueReadImage = EventOut<&D::clEnqueueReadImage, 10>::Call;
    d.clEnqueueWriteImage = EventOut<&D::clEnqueueWriteImage, 10>::Call;
    d.clEnqueueCopyImage = EventOut<&D::clEnqueueCopyImage, 8>::Call;
    d.clEnqueueFillImage = EventOut<&D::clEnqueueFillImage, 7>::Call;
    d.clEnqueueCopyImageToBuffer = EventOut<&D::clEnqueueCopyImageToBuffer, 8>::Call;
    d.clEnqueueCopyBufferToImage = EventOut<&D::clEnqueueCopyBufferToImage, 8>::Call;
    // The event is not always last: the map calls have an error code after it, so the position
    // cannot be taken from the parameter count.
    d.clEnqueueMapBuffer = EventOut<&D::clEnqueueMapBuffer, 8>::Call;
    d.clEnqueueMapImage = EventOut<&D::clEnqueueMapImage, 10>::Call;
    d.clEnqueueUnmapMemObject = EventOut<&D::clEnqueueUnmapMemObject, 5>::Call;
    d.clEnqueueMigrateMemObjects = EventOut<&D::clEnqueueMigrateMemObjects, 6>::Call;
    d.clEnqueueTask = EventOut<&D::clEnqueueTask, 4>::Call;
    d.clEnqueueMarker = EventOut<&D::clEnqueueMarker, 1>::Call;
    d.clEnqueueMarkerWithWaitList = EventOut<&D::clEnqueueMarkerWithWaitList, 3>::Call;
    d.clEnqueueBarrierWithWaitList = EventOut<&D::clEnqueueBarrierWithWaitList, 3>::Call;
}

}  // namespace

LAYER_API cl_int CL_API_CALL clSetPerfHintQCOM(cl_context context, cl_uint hint) {
    Count("clSetPerfHintQCOM");
    char perHint[48];
    // Counted for each hint value, before any check, so refused hints are recorded too.
    snprintf(perHint, sizeof(perHint), "clSetPerfHintQCOM:0x%X", hint);
    Count(perHint);
    // This function is exported by name and can be called before clInitLayer has set gTarget. The
    // vendor is checked again because such a call does not pass through LayerExtension.
    if (gTarget == nullptr || CurrentVendor() != Vendor::Qualcomm) {
        return CL_INVALID_OPERATION;
    }
    // A context counts as valid only if it was created through the layer and has not been fully
    // released.
    if (context == nullptr || !IsLiveContext(context)) {
        return CL_INVALID_CONTEXT;
    }
    if (hint < kPerfHintHighQcom || hint > kPerfHintLowQcom) {
        return CL_INVALID_VALUE;
    }
    // An accepted hint has no effect beyond the counters.
    return CL_SUCCESS;
}

LAYER_API size_t VimoraClLayerLiveObjects(void) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counts distinct handles, not references: a buffer retained twice is still one.
    return s.live.size();
}

LAYER_API size_t VimoraClLayerLiveImports(void) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Can stay above zero after the application has released everything, until the driver has
    // destroyed the memory objects.
    return s.liveImports;
}

LAYER_API size_t VimoraClLayerCallCount(const char* name) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // find, unlike the index operator, does not add an entry for a name that was never counted.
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
    // Clears counters only. Live objects, imports and armed failures stay, since they describe
    // things that still exist or are pending.
    s.calls.clear();
    s.totalCalls = 0;
}

LAYER_API void VimoraClLayerFailNext(const char* entry, size_t calls, int status) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Zero disarms the entry, including failures that have not been used yet.
    if (calls == 0) {
        s.failures.erase(entry != nullptr ? entry : "");
    } else {
        // Overwrites an earlier setting: arming 3 and then 1 leaves one failure, not four.
        s.failures[entry != nullptr ? entry : ""] = {calls, status};
    }
}

LAYER_API void VimoraClLayerSetVendor(const char* vendor) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null takes the override away and hands the choice back to the environment variable.
    s.hasVendorOverride = vendor != nullptr;
    s.vendorOverride = vendor != nullptr ? vendor : "";
}

LAYER_API void VimoraClLayerSetProfilingTimes(const unsigned long long* times) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null switches back to the driver's times. Otherwise the array must hold four values, in the
    // order queued, submit, start, end.
    s.fakeProfiling = times != nullptr;
    for (int i = 0; i < 4; ++i) {
        // The values are copied, so the caller's array may go away after the call.
        s.profilingTimes[i] = times != nullptr ? times[i] : 0;
    }
}

LAYER_API cl_int CL_API_CALL clGetLayerInfo(cl_layer_info param, size_t size, void* value, size_t* sizeRet) {
    switch (param) {
        case CL_LAYER_API_VERSION: {
            cl_layer_api_version version = CL_LAYER_API_VERSION_100;
            return Answer(&version, sizeof(version), size, value, sizeRet);
        }
        case CL_LAYER_NAME: {
            static const char kName[] = "vimora_cl_layer";
            // sizeof on the array counts the terminating zero, which strlen would leave out.
            return Answer(kName, sizeof(kName), size, value, sizeRet);
        }
        default:
            return CL_INVALID_VALUE;
    }
}

LAYER_API cl_int CL_API_CALL clInitLayer(cl_uint numEntries, const cl_icd_dispatch* target, cl_uint* numEntriesRet,
                                         const cl_icd_dispatch** layerDispatch) {
    // The dispatch table is a plain row of pointers, so its size in pointers is its number of
    // entries.
    const cl_uint ours = sizeof(cl_icd_dispatch) / sizeof(void*);
    // A shorter table is refused because the copy below reads the whole structure.
    if (target == nullptr || numEntriesRet == nullptr || layerDispatch == nullptr || numEntries < ours) {
        return CL_INVALID_VALUE;
    }
    // Only the pointer is kept, so the target table has to stay valid for as long as the layer is
    // used.
    gTarget = target;
    // The copy has to come before the overrides; the other way round it would write the driver's
    // pointers over them.
    memcpy(&gDispatch, target, sizeof(gDispatch));
    InstallOverrides(gDispatch);
    // A phone driver compiles a kernel once; PoCL compiles its work-group
    // function again for every new launch size unless told to build one
    // that serves all sizes. The environment's own choice wins.
    setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
    *numEntriesRet = ours;
    *layerDispatch = &gDispatch;
    return CL_SUCCESS;
}

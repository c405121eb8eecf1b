// The Qualcomm emulation: the ION and dma-buf host-pointer records on
// clCreateBuffer (and clCreateImage, see images.cpp), zero-copy over the
// caller's mapping, and clSetPerfHintQCOM.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "call_counting.h"
#include "layer_entries.h"

namespace vimora_cl_layer {
namespace {

// Vendor extension values, as the Adreno driver defines them.
constexpr cl_uint kIonHostPtrQcom = 0x40A8;
constexpr cl_uint kDmaBufHostPtrQcom = 0x411D;
constexpr cl_uint kHostIoCoherentQcom = 0x40A9;
constexpr cl_uint kPerfHintHighQcom = 0x40C3;
constexpr cl_uint kPerfHintLowQcom = 0x40C5;

constexpr size_t kHostPageSize = 4096;  // host-pointer records start on a page

// The ION and dma-buf host-pointer records share one layout.
struct ExtHostPtr {
    // One of the two record types above; both are read through these same four fields, so the type
    // alters only which name is counted.
    cl_uint allocationType;
    cl_uint hostCachePolicy;
    // Must be open, and its file must hold at least the bytes asked for: a 4096-byte file fails a
    // request for 8192.
    int fd;
    void* hostPtr;
};

// The other half of NoteHostPtrImport. The runtime may call it from a thread of its own, so the
// count changes under the state lock.
void CL_CALLBACK DropHostPtrImport(cl_mem, void*) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.liveImports;
}

}  // namespace

void NoteHostPtrImport(cl_mem mem) {
    {
        // The count rises before the callback is registered, so the callback cannot lower it
        // first. The lock ends with this block, as DropHostPtrImport takes the same mutex.
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.liveImports;
    }
    gTarget->clSetMemObjectDestructorCallback(mem, DropHostPtrImport, nullptr);
}

// On success *resolved receives the mapping named in the record; on failure it is left as it was.
// hostPtr comes by value, so CreateBuffer can pass one variable as both input and output.
cl_int ResolveExtHostPtr(cl_mem_flags flags, const void* hostPtr, size_t bytes, void** resolved) {
    if (CurrentVendor() != Vendor::Qualcomm) {
        return CL_INVALID_VALUE;
    }
    if ((flags & CL_MEM_USE_HOST_PTR) == 0 || hostPtr == nullptr) {
        return CL_INVALID_HOST_PTR;
    }
    const auto* rec = static_cast<const ExtHostPtr*>(hostPtr);
    if ((rec->allocationType != kIonHostPtrQcom && rec->allocationType != kDmaBufHostPtrQcom) ||
        rec->hostCachePolicy != kHostIoCoherentQcom) {
        return CL_INVALID_VALUE;
    }
    // Counted once type and cache policy are accepted but before the descriptor and address are
    // checked, so a record refused below still shows in the counts.
    Count(rec->allocationType == kIonHostPtrQcom ? "IonHostPtr" : "DmaBufHostPtr");
    struct stat st {};
    if (rec->fd < 0 || fstat(rec->fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < bytes) {
        return CL_INVALID_VALUE;
    }
    // The address must be a multiple of 4096: 0x7000 passes, 0x7010 leaves 16 and is refused.
    if (rec->hostPtr == nullptr || reinterpret_cast<uintptr_t>(rec->hostPtr) % kHostPageSize != 0) {
        return CL_INVALID_HOST_PTR;
    }
    *resolved = rec->hostPtr;
    return CL_SUCCESS;
}

cl_mem CL_API_CALL CreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* hostPtr, cl_int* errcode) {
    Count("clCreateBuffer");
    // Remembered here because the bit is cleared from flags before the import is noted.
    const bool external = (flags & kExtHostPtrQcom) != 0;
    if (external) {
        cl_int status = ResolveExtHostPtr(flags, hostPtr, size, &hostPtr);
        if (status != CL_SUCCESS) {
            SetError(errcode, status);
            return nullptr;
        }
        // The target sees an ordinary CL_MEM_USE_HOST_PTR buffer over the mapping, never the
        // vendor bit or the record.
        flags &= ~kExtHostPtrQcom;
    }
    cl_mem mem = gTarget->clCreateBuffer(context, flags, size, hostPtr, errcode);
    if (mem != nullptr) {
        Track(mem, Kind::Mem);
        // Plain CL_MEM_USE_HOST_PTR buffers are tracked but not counted as imports.
        if ((flags & CL_MEM_USE_HOST_PTR) != 0 && hostPtr != nullptr && external) {
            NoteHostPtrImport(mem);
        }
    }
    return mem;
}

}  // namespace vimora_cl_layer

using namespace vimora_cl_layer;

LAYER_API cl_int CL_API_CALL clSetPerfHintQCOM(cl_context context, cl_uint hint) {
    Count("clSetPerfHintQCOM");
    // The longest text is 20 characters of prefix, 8 hex digits and the zero byte, 29 in all.
    char perHint[48];
    snprintf(perHint, sizeof(perHint), "clSetPerfHintQCOM:0x%X", hint);
    // Counted ahead of the checks, so refused hints appear as well.
    Count(perHint);
    if (gTarget == nullptr || CurrentVendor() != Vendor::Qualcomm) {
        return CL_INVALID_OPERATION;
    }
    if (context == nullptr || !IsLiveContext(context)) {
        return CL_INVALID_CONTEXT;
    }
    // A range test, so 0x40C4 between the two constants passes too, while 0x40C6 is refused.
    if (hint < kPerfHintHighQcom || hint > kPerfHintLowQcom) {
        return CL_INVALID_VALUE;
    }
    // An accepted hint is only counted; nothing is forwarded to the target.
    return CL_SUCCESS;
}

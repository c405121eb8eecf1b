// The ARM emulation: clImportMemoryARM for dma-buf (memfd) descriptors,
// zero-copy, and the printf-callback context properties.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "call_counting.h"
#include "layer_entries.h"

namespace vimora_cl_layer {
namespace {

// Vendor extension values, as the ARM driver defines them.
constexpr cl_context_properties kPrintfCallbackArm = 0x40B0;
constexpr cl_context_properties kPrintfBufferSizeArm = 0x40B1;
constexpr intptr_t kImportTypeArm = 0x40B2;
constexpr intptr_t kImportTypeDmaBufArm = 0x40B4;

struct Mapping {
    void* addr;
    size_t size;
};

// Called by the driver when the memory object is destroyed, so the pages stay mapped as long as
// the buffer can use them. The size is the whole span, inaccessible page included.
void CL_CALLBACK UnmapImport(cl_mem, void* userData) {
    auto* m = static_cast<Mapping*>(userData);
    munmap(m->addr, m->size);
    delete m;
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.liveImports;
}

}  // namespace

// Imports a dma-buf (here a memfd) by mapping it: the buffer uses the mapped
// pages themselves, so host and device share the memory.
cl_mem CL_API_CALL ImportMemoryArm(cl_context context, cl_mem_flags flags, const intptr_t* properties, void* memory,
                                   size_t size, cl_int* errcode) {
    Count("clImportMemoryARM");
    const cl_mem_flags access = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY;
    // Only access flags may come from the caller; CL_MEM_USE_HOST_PTR is refused here because the
    // layer adds it itself below.
    if ((flags & ~access) != 0 || memory == nullptr || size == 0) {
        SetError(errcode, CL_INVALID_VALUE);
        return nullptr;
    }
    intptr_t type = 0;
    // Properties are key and value pairs ended by a zero key. A null or empty list leaves type at
    // 0, which the check after the loop refuses.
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
    // The memory argument points to the descriptor, not to the data.
    int fd = *static_cast<const int*>(memory);
    struct stat st {};
    // A file shorter than size is refused, since touching mapped pages beyond its end would raise
    // SIGBUS.
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) {
        SetError(errcode, CL_INVALID_VALUE);
        return nullptr;
    }
    // Like a driver's, the mapping ends in an inaccessible page: a kernel
    // reading or writing past the imported memory faults.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds size up to whole pages and adds one. With 4096-byte pages, size 5000 gives 8192 +
    // 4096 = 12288; bytes 5000 to 8191 stay accessible, and faults start at 8192.
    const size_t span = (size + page - 1) / page * page + page;
    // Reserving the full span first keeps the address range after the data free of other mappings.
    void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        SetError(errcode, CL_OUT_OF_RESOURCES);
        return nullptr;
    }
    // MAP_FIXED replaces the front of the reservation and leaves its last page PROT_NONE.
    // MAP_SHARED carries writes through to the descriptor's memory.
    void* addr = mmap(reserved, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (addr == MAP_FAILED) {
        munmap(reserved, span);
        SetError(errcode, CL_OUT_OF_RESOURCES);
        return nullptr;
    }
    cl_int status = CL_SUCCESS;
    cl_mem mem = gTarget->clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, addr, &status);
    if (mem == nullptr) {
        // addr equals reserved, so this frees the data pages and the inaccessible page together.
        munmap(addr, span);
        SetError(errcode, status);
        return nullptr;
    }
    auto* mapping = new Mapping{addr, span};
    {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counted before the callback is registered, so UnmapImport can't decrement the unsigned
        // count first.
        ++s.liveImports;
    }
    gTarget->clSetMemObjectDestructorCallback(mem, UnmapImport, mapping);
    Track(mem, Kind::Mem);
    SetError(errcode, CL_SUCCESS);
    return mem;
}

// Takes the ARM printf pairs out of the property list, passes the rest to the driver and remembers
// the callback for the new context. PrintfSinkFor later looks it up by that context.
cl_context CL_API_CALL CreateContext(const cl_context_properties* props, cl_uint numDevices,
                                     const cl_device_id* devices,
                                     void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* userData,
                                     cl_int* errcode) {
    Count("clCreateContext");
    std::vector<cl_context_properties> forwarded;
    PrintfSink sink;
    for (const cl_context_properties* p = props; p != nullptr && *p != 0; p += 2) {
        if (p[0] == kPrintfCallbackArm || p[0] == kPrintfBufferSizeArm) {
            // Under another vendor name, either printf property fails the whole call.
            if (CurrentVendor() != Vendor::Arm) {
                SetError(errcode, CL_INVALID_PROPERTY);
                return nullptr;
            }
            if (p[0] == kPrintfCallbackArm) {
                sink.callback = reinterpret_cast<PrintfCallback>(p[1]);
                // The printf callback gets the same userData as notify; the buffer size pair is
                // accepted and dropped.
                sink.userData = userData;
            }
            continue;
        }
        forwarded.push_back(p[0]);
        forwarded.push_back(p[1]);
    }
    forwarded.push_back(0);
    // A null list stays null, while a list holding just ARM pairs becomes an empty one, a lone 0.
    cl_context ctx = gTarget->clCreateContext(props != nullptr ? forwarded.data() : nullptr, numDevices, devices,
                                              notify, userData, errcode);
    if (ctx != nullptr) {
        // Track locks the state mutex itself, so it has to run before the lock below.
        Track(ctx, Kind::Context);
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (sink.callback != nullptr) {
            s.printfContexts[ctx] = sink;
        } else {
            // Without a callback, any sink left under the same handle value is removed.
            s.printfContexts.erase(ctx);
        }
    }
    return ctx;
}

}  // namespace vimora_cl_layer

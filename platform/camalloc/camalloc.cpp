#include "camalloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace camalloc {
namespace {

constexpr size_t kPage = 4096;
// Released pooled allocations kept for reuse, at most this many and bytes.
constexpr size_t kSpareCount = 64;
constexpr size_t kSpareBytes = 256u << 20;

// Needs a non-zero a. RoundUp(5000, 4096) gives 8192, but RoundUp(0, a) stays 0, so callers pass 1
// in place of an empty size.
size_t RoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// One shared-memory allocation: a memfd mapped once.
struct Allocation {
    int fd = -1;
    uint8_t* base = nullptr;
    size_t size = 0;
    ~Allocation() {
        if (base != nullptr) {
            munmap(base, size + kPage);  // with the guard page behind it
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

// A buffer inside an allocation; the descriptor is the first member so the
// descriptor's address is the record's address.
struct Buffer {
    zla_ibuf ibuf;
    std::shared_ptr<Allocation> allocation;
    uint32_t offset = 0;
    uint32_t size = 0;
    bool pooled = false;
    std::string tag;
    malloc_param_v1* param = nullptr;
};

Buffer* Self(zla_ibuf* ib) { return reinterpret_cast<Buffer*>(ib); }
// This is the start of the whole mapping, not of the buffer; the buffer's own address is this plus
// get_offset.
void* OpVaddr(zla_ibuf* ib) { return Self(ib)->allocation->base; }
uint32_t OpSize(zla_ibuf* ib) { return Self(ib)->size; }
int32_t OpFd(zla_ibuf* ib) { return Self(ib)->allocation->fd; }
uint32_t OpOffset(zla_ibuf* ib) { return Self(ib)->offset; }
uint32_t OpAllocSize(zla_ibuf* ib) { return static_cast<uint32_t>(Self(ib)->allocation->size); }

struct State {
    std::mutex mutex;
    std::map<const void*, std::unique_ptr<Buffer>> buffers;  // by start address
    std::map<int, std::shared_ptr<Allocation>> allocations;  // caller allocations by id
    int nextAllocationId = 1;
    Stats stats;
    size_t failCountdown = 0;
    bool failAll = false;
    bool guardPages = false;
    bool recycling = true;
    // Allocations of released pooled buffers, newest first, with their bytes.
    std::list<std::shared_ptr<Allocation>> spare;
    size_t spareBytes = 0;
};

State& St() {
    static State* s = new State();  // lives until exit; buffers may be freed from static destructors
    return *s;
}

std::shared_ptr<Allocation> MakeAllocation(size_t bytes) {
    auto a = std::make_shared<Allocation>();
    a->size = RoundUp(bytes == 0 ? 1 : bytes, kPage);
    a->fd = memfd_create("camalloc", MFD_CLOEXEC);
    if (a->fd < 0 || ftruncate(a->fd, static_cast<off_t>(a->size)) != 0) {
        return nullptr;
    }
    // The mapping is followed by an inaccessible page, so that a read or
    // write past the end of the allocation faults.
    void* span = mmap(nullptr, a->size + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (span == MAP_FAILED) {
        return nullptr;
    }
    void* p = mmap(span, a->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, a->fd, 0);
    if (p == MAP_FAILED) {
        // base is still null here, so the destructor would not unmap the reserved span; it only
        // closes fd.
        munmap(span, a->size + kPage);
        return nullptr;
    }
    a->base = static_cast<uint8_t*>(p);
    return a;
}

// Offset at which a buffer of bytes ends within kGuardedAlign of the end of an
// allocation of kBufferOffset + RoundUp(bytes, kPage) bytes.
size_t GuardedOffset(size_t bytes) {
    // For 1000 bytes span is 1024 and the padding 4096 - 1024 = 3072, so the offset is 7168 in an
    // allocation of 8192; the buffer ends at 8168, 24 bytes before the guard page.
    const size_t span = RoundUp(bytes == 0 ? 1 : bytes, kGuardedAlign);
    return kBufferOffset + (RoundUp(span, kPage) - span);
}

// A kept allocation of exactly size bytes (already a whole number of pages),
// or null.
std::shared_ptr<Allocation> TakeSpareLocked(State& s, size_t size) {
    for (auto it = s.spare.begin(); it != s.spare.end(); ++it) {
        if ((*it)->size == size) {
            std::shared_ptr<Allocation> a = std::move(*it);
            s.spare.erase(it);
            s.spareBytes -= a->size;
            ++s.stats.reusedAllocations;
            return a;
        }
    }
    return nullptr;
}

// Keeps the allocation of a released pooled buffer for the next request of
// its size, dropping the oldest kept ones beyond the limits.
void KeepSpareLocked(State& s, std::shared_ptr<Allocation> a) {
    if (!s.recycling || a == nullptr || a->size > kSpareBytes) {
        return;
    }
    s.spareBytes += a->size;
    s.spare.push_front(std::move(a));
    while (s.spare.size() > kSpareCount || s.spareBytes > kSpareBytes) {
        s.spareBytes -= s.spare.back()->size;
        s.spare.pop_back();
    }
}

// The caller holds s.mutex. A record already registered at the same address is replaced, which
// ends the life of its descriptor.
Buffer* AddBufferLocked(State& s, const std::shared_ptr<Allocation>& a, size_t offset, size_t bytes) {
    auto b = std::make_unique<Buffer>();
    b->ibuf = zla_ibuf{};
    b->ibuf.get_vaddr = OpVaddr;
    b->ibuf.get_size = OpSize;
    b->ibuf.get_fd = OpFd;
    b->ibuf.get_offset = OpOffset;
    b->ibuf.get_alloc_size = OpAllocSize;
    b->allocation = a;
    b->offset = static_cast<uint32_t>(offset);
    b->size = static_cast<uint32_t>(bytes);
    Buffer* raw = b.get();
    s.buffers[a->base + offset] = std::move(b);
    return raw;
}

void* MallocBuf(size_t bytes, const char* tag, malloc_param_v1* param) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.stats.mallocCalls;
    bool fail = s.failAll || bytes > 0xFFFFFFFFull - 2 * kPage;
    if (s.failCountdown > 0 && --s.failCountdown == 0) {
        fail = true;
    }
    std::shared_ptr<Allocation> a;
    // One page in front and the buffer's tail padded to a page: the buffer
    // starts at a non-zero, aligned offset inside its allocation. With guarded
    // placement the padding moves in front of the buffer.
    const size_t offset = s.guardPages ? GuardedOffset(bytes) : kBufferOffset;
    if (!fail) {
        a = TakeSpareLocked(s, kBufferOffset + RoundUp(bytes == 0 ? 1 : bytes, kPage));
        if (a == nullptr) {
            a = MakeAllocation(kBufferOffset + RoundUp(bytes == 0 ? 1 : bytes, kPage));
        }
    }
    if (a == nullptr) {
        ++s.stats.failedAllocations;
        return nullptr;
    }
    Buffer* b = AddBufferLocked(s, a, offset, bytes);
    b->pooled = true;
    b->tag = tag ? tag : "";
    b->param = param;
    ++s.stats.allocations;
    ++s.stats.liveBuffers;
    s.stats.liveBytes += bytes;
    if (s.stats.liveBytes > s.stats.peakLiveBytes) {
        s.stats.peakLiveBytes = s.stats.liveBytes;
    }
    return a->base + offset;
}

void FreeBuf(void* ptr, const char* tag, malloc_param_v1* param) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (ptr == nullptr) {
        ++s.stats.nullReleases;
        return;
    }
    auto it = s.buffers.find(ptr);
    if (it == s.buffers.end() || !it->second->pooled) {
        ++s.stats.badReleases;
        return;
    }
    Buffer& b = *it->second;
    if (b.tag != (tag ? tag : "") || b.param != param) {
        ++s.stats.mismatchedReleases;
    }
    ++s.stats.releases;
    --s.stats.liveBuffers;
    s.stats.liveBytes -= b.size;
    std::shared_ptr<Allocation> a = std::move(b.allocation);
    s.buffers.erase(it);
    // A pooled buffer is alone in its allocation.
    KeepSpareLocked(s, std::move(a));
}

zla_ibuf* GetIbuf(const void* ptr) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.buffers.find(ptr);
    // Only the exact start address matches, not a pointer into the buffer. The descriptor sits in
    // a record with its own heap address, so adding or releasing other buffers does not move it.
    return it == s.buffers.end() ? nullptr : &it->second->ibuf;
}

const zla_algo_mem_allocator_t kRecord = {MallocBuf, FreeBuf, GetIbuf};

}  // namespace

const zla_algo_mem_allocator_t* Allocator() { return &kRecord; }

Stats GetStats() {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stats;
}

void ResetStats() {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Later releases subtract from these two, so zeroing them would make the unsigned values wrap.
    const size_t live = s.stats.liveBuffers;
    const size_t liveBytes = s.stats.liveBytes;
    s.stats = Stats{};
    s.stats.liveBuffers = live;
    s.stats.liveBytes = liveBytes;
    s.stats.peakLiveBytes = liveBytes;
}

void SetGuardPages(bool on) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.guardPages = on;
}

void SetRecycling(bool on) {
    std::list<std::shared_ptr<Allocation>> dropped;  // unmapped after the lock is let go
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.recycling = on;
    if (!on) {
        dropped.swap(s.spare);
        s.spareBytes = 0;
    }
}

void FailNthAllocation(size_t n) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failCountdown = n;
}

void FailAllAllocations(bool fail) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAll = fail;
}

void* AllocateCallerBuffer(size_t bytes, size_t offset) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto a = MakeAllocation(offset + RoundUp(bytes == 0 ? 1 : bytes, kPage));
    if (a == nullptr) {
        return nullptr;
    }
    AddBufferLocked(s, a, offset, bytes);
    return a->base + offset;
}

void* AllocateGuardedCallerBuffer(size_t bytes) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // For 5000 bytes room is 5120 and total 12288, so the offset is 7168 and the buffer ends 120
    // bytes before the guard page.
    const size_t room = RoundUp(bytes == 0 ? 1 : bytes, kGuardedAlign);
    const size_t total = RoundUp(kBufferOffset + room, kPage);
    auto a = MakeAllocation(total);
    if (a == nullptr) {
        return nullptr;
    }
    const size_t offset = total - room;
    AddBufferLocked(s, a, offset, bytes);
    return a->base + offset;
}

void ReleaseCallerBuffer(void* ptr) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.buffers.find(ptr);
    if (it != s.buffers.end() && !it->second->pooled) {
        s.buffers.erase(it);
    }
}

AllocationId CreateAllocation(size_t bytes) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto a = MakeAllocation(bytes);
    if (a == nullptr) {
        return {};
    }
    const int id = s.nextAllocationId++;
    // This reference keeps the memory mapped while no buffer is registered in it. Ids start at 1,
    // so the -1 of a failed call matches no entry.
    s.allocations[id] = a;
    return {id};
}

void* AddBuffer(AllocationId id, size_t offset, size_t bytes) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.allocations.find(id.value);
    // size is already rounded up to whole pages: an allocation created with 5000 bytes accepts
    // buffers up to byte 8192.
    if (it == s.allocations.end() || offset + bytes > it->second->size) {
        return nullptr;
    }
    AddBufferLocked(s, it->second, offset, bytes);
    return it->second->base + offset;
}

void ReleaseAllocation(AllocationId id) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.allocations.find(id.value);
    if (it == s.allocations.end()) {
        return;
    }
    // The map entry holds the allocation while its buffers are erased, so this pointer stays valid
    // through the loop; erasing the entry afterwards drops the last reference and unmaps the
    // memory.
    const Allocation* a = it->second.get();
    for (auto b = s.buffers.begin(); b != s.buffers.end();) {
        if (b->second->allocation.get() == a && !b->second->pooled) {
            b = s.buffers.erase(b);
        } else {
            ++b;
        }
    }
    s.allocations.erase(it);
}

std::string TagOf(const void* ptr) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.buffers.find(ptr);
    return it == s.buffers.end() ? std::string() : it->second->tag;
}

}  // namespace camalloc

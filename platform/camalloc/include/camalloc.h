// Host stand-in of the camera pipeline's allocator.
//
// Every buffer lives in shared memory with a real file descriptor (memfd) at
// an aligned, non-zero offset inside a larger allocation, and has a zla_ibuf
// descriptor that get_ibuf returns for the buffer's start address. The
// allocator is process-wide (its operations take no context) and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vimora/vimora.h"

namespace camalloc {

// Offset of every pooled buffer inside its allocation (a page: sub-buffer
// origins must respect the device's base-address alignment).
constexpr size_t kBufferOffset = 4096;

// The allocator record to hand to the library (stable for the process).
const zla_algo_mem_allocator_t* Allocator();

struct Stats {
    size_t liveBuffers = 0;  // pooled buffers handed out and not yet released
    size_t liveBytes = 0;
    size_t allocations = 0;         // successful malloc_buf calls since the last ResetStats
    size_t releases = 0;            // free_buf calls that released a live buffer
    size_t mallocCalls = 0;         // every malloc_buf call, failed ones included
    size_t failedAllocations = 0;   // injected or real failures
    size_t badReleases = 0;         // free_buf of an unknown pointer (double or foreign release)
    size_t mismatchedReleases = 0;  // free_buf whose tag or param differ from the allocation's
    size_t nullReleases = 0;        // free_buf(nullptr, ...)
    size_t peakLiveBytes = 0;       // largest liveBytes since the last ResetStats
    size_t reusedAllocations = 0;   // malloc_buf calls served by a released buffer's allocation
};

Stats GetStats();
// Zeroes the counters (live buffers stay live and keep being counted; the
// peak starts again from the bytes live now).
void ResetStats();

// Guarded placement of pooled buffers (off by default): every pooled buffer
// allocated while it is on is placed like AllocateGuardedCallerBuffer's, at
// most kGuardedAlign - 1 bytes before an inaccessible page, so a read or
// write past its end faults at once instead of landing in padding. Its
// offset inside the allocation is then at least kBufferOffset, a multiple of
// kGuardedAlign, and no longer exactly kBufferOffset.
void SetGuardPages(bool on);

// Reuse of released memory (on by default), as a camera pipeline's buffer
// pool does from one capture to the next: the allocation of a released
// pooled buffer is kept (up to 64 allocations and 256 MiB, oldest dropped
// first) and serves the next request whose allocation has the same size,
// with its pages already in place and its old contents; the same file
// descriptor and address come back. Off: every request gets fresh pages
// (their first touch is paid again) and the kept allocations are dropped.
void SetRecycling(bool on);

// Makes the n-th malloc_buf call from now fail (1 = the next one); 0 turns it off.
void FailNthAllocation(size_t n);
// Makes every malloc_buf call from now on fail (true) or not (false).
void FailAllAllocations(bool fail);

// Buffers of the caller (the image, for example): shared memory like pooled
// buffers and known to get_ibuf, but not counted among the pooled buffers.
void* AllocateCallerBuffer(size_t bytes, size_t offset = kBufferOffset);
void ReleaseCallerBuffer(void* ptr);

// A caller buffer placed against an inaccessible page: it ends at most
// kGuardedAlign - 1 bytes before the end of its allocation (its offset keeps
// the sub-buffer alignment a GPU needs), and the page after the allocation
// faults. The bytes [ptr + bytes, ptr + RoundUp(bytes, kGuardedAlign)) are
// accessible slack. Released with ReleaseCallerBuffer.
constexpr size_t kGuardedAlign = 128;
void* AllocateGuardedCallerBuffer(size_t bytes);

// Several caller buffers inside one allocation: CreateAllocation makes the
// shared memory, AddBuffer registers [offset, offset + bytes) of it as a
// buffer with its own descriptor. ReleaseAllocation drops the allocation and
// every buffer registered in it.
struct AllocationId {
    int value = -1;
};
AllocationId CreateAllocation(size_t bytes);
void* AddBuffer(AllocationId id, size_t offset, size_t bytes);
void ReleaseAllocation(AllocationId id);

// The tag a live pooled buffer was allocated with (empty if unknown).
std::string TagOf(const void* ptr);

}  // namespace camalloc

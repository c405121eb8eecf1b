/*
 * Maps a run of pages without access, opens all but the first and the last, and sets the buffer
 * flush against one of those two. The open bytes left over form a single slack range, on the far
 * side of the buffer, for SentinelsIntact to scan.
 */
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vimora_test {

GuardedBuffer::GuardedBuffer(size_t bytes, uint8_t fill, Place place) : mBytes(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 100 bytes take 1 + 1 data pages and four mapped ones; at the end, the
    // buffer starts 8092 bytes into the open part.
    const size_t dataPages = (bytes + page - 1) / page + 1;  // at least one spare byte of slack room
    mMapBytes = (dataPages + 2) * page;
    void* m = mmap(nullptr, mMapBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    mMap = static_cast<uint8_t*>(m);
    uint8_t* usable = mMap + page;
    const size_t usableBytes = dataPages * page;
    if (mprotect(usable, usableBytes, PROT_READ | PROT_WRITE) != 0) {
        // The destructor does not run when the constructor throws, so the mapping has to be
        // released here.
        munmap(mMap, mMapBytes);
        throw std::runtime_error("mprotect failed");
    }
    std::memset(usable, kSentinel, usableBytes);
    mData = place == Place::kAtEnd ? usable + usableBytes - bytes : usable;
    mSlackBegin = place == Place::kAtEnd ? usable : usable + bytes;
    mSlackEnd = place == Place::kAtEnd ? mData : usable + usableBytes;
    std::memset(mData, fill, bytes);
}

GuardedBuffer::~GuardedBuffer() {
    if (mMap != nullptr) {
        munmap(mMap, mMapBytes);
    }
}

bool GuardedBuffer::SentinelsIntact() const {
    for (const uint8_t* p = mSlackBegin; p < mSlackEnd; ++p) {
        if (*p != kSentinel) {
            return false;
        }
    }
    return true;
}

}  // namespace vimora_test

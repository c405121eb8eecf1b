/*
 * Paints one guarded allocation in two layers, so that a later scan can tell a stray write around
 * the buffer from a proper one inside it. The constructor asks the allocator's descriptor for the
 * real start and size; Fill and CopyFrom then stay within the buffer's own bytes, so
 * SurroundIntact can be asked at any point.
 */
#include "support/caller_buffer.h"

#include <cstring>
#include <stdexcept>

#include "camalloc.h"

namespace vimora_test {

CallerBuffer::CallerBuffer(size_t bytes, uint8_t fill) : mBytes(bytes) {
    mData = static_cast<uint8_t*>(camalloc::AllocateGuardedCallerBuffer(bytes));
    if (mData == nullptr) {
        throw std::runtime_error("caller buffer failed");
    }
    // The allocation as the buffer's descriptor tells it: its start and size.
    zla_ibuf* ib = camalloc::Allocator()->get_ibuf(mData);
    mBase = static_cast<uint8_t*>(ib->get_vaddr(ib));
    mAllocBytes = ib->get_alloc_size(ib);
    // The whole allocation is painted first and the buffer second; in the other order the sentinel
    // would wipe out the fill.
    std::memset(mBase, kSurroundByte, mAllocBytes);
    std::memset(mData, fill, bytes);
}

CallerBuffer::~CallerBuffer() { camalloc::ReleaseCallerBuffer(mData); }

void CallerBuffer::Fill(uint8_t v) { std::memset(mData, v, mBytes); }

void CallerBuffer::Fill(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != mBytes) {
        throw std::length_error("caller buffer fill of another size");
    }
    CopyFrom(bytes.data(), bytes.size());
}

void CallerBuffer::CopyFrom(const void* src, size_t bytes) {
    if (bytes > mBytes) {
        throw std::length_error("caller buffer copy larger than the buffer");
    }
    // An empty vector may hand over a null src, which memcpy must not be given even for zero
    // bytes.
    if (bytes != 0) {
        std::memcpy(mData, src, bytes);
    }
}

bool CallerBuffer::SurroundIntact() const {
    for (const uint8_t* p = mBase; p < mData; ++p) {
        if (*p != kSurroundByte) {
            return false;
        }
    }
    for (const uint8_t* p = mData + mBytes; p < mBase + mAllocBytes; ++p) {
        if (*p != kSurroundByte) {
            return false;
        }
    }
    return true;
}

}  // namespace vimora_test

// Plain (not shared) memory against an inaccessible page, for the CPU forms
// and the bounded formatting routines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vimora_test {

// A buffer whose bytes sit against an inaccessible page: at its end (a read
// or write past the end faults) or at its start (one before the start
// faults). The accessible bytes outside the buffer (at least one on the
// open side) hold kSentinel and are checked by SentinelsIntact; the buffer
// itself starts filled with `fill`.
class GuardedBuffer {
public:
    enum class Place { kAtEnd, kAtStart };
    explicit GuardedBuffer(size_t bytes, uint8_t fill = 0xA5, Place place = Place::kAtEnd);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return mData; }
    size_t size() const { return mBytes; }
    uint16_t* u16() const { return reinterpret_cast<uint16_t*>(mData); }
    // True while every sentinel byte around the buffer is unchanged.
    bool SentinelsIntact() const;

    static constexpr uint8_t kSentinel = 0x5C;

private:
    uint8_t* mMap = nullptr;
    size_t mMapBytes = 0;
    uint8_t* mData = nullptr;
    size_t mBytes = 0;
    uint8_t* mSlackBegin = nullptr;  // accessible bytes outside the buffer
    uint8_t* mSlackEnd = nullptr;
};

}  // namespace vimora_test

// Caller buffers for the stage tests and benchmarks: shared memory known to
// the allocator, placed against an inaccessible page, with every other byte
// of the allocation holding a sentinel that is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vimora_test {

constexpr uint8_t kCallerFill = 0xA7;    // default fill of a buffer's own bytes
constexpr uint8_t kSurroundByte = 0x5C;  // every other byte of its allocation

// A caller buffer of `bytes` bytes in its own shared allocation, filled with
// `fill`. It starts at a non-zero offset (the sub-buffer path) and ends at
// most 127 bytes (the device's sub-buffer alignment) before the end of the
// allocation, which is followed by an inaccessible page: a read or write far
// past the end faults, and one into the slack or in front of the buffer
// shows in SurroundIntact.
class CallerBuffer {
public:
    explicit CallerBuffer(size_t bytes, uint8_t fill = kCallerFill);
    ~CallerBuffer();
    CallerBuffer(const CallerBuffer&) = delete;
    CallerBuffer& operator=(const CallerBuffer&) = delete;

    uint8_t* data() const { return mData; }
    size_t size() const { return mBytes; }
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(mData);
    }
    void Fill(uint8_t v);
    // Exactly size() bytes.
    void Fill(const std::vector<uint8_t>& bytes);
    // At most size() bytes, from the start.
    void CopyFrom(const void* src, size_t bytes);
    template <typename T>
    void CopyFrom(const std::vector<T>& v) {
        CopyFrom(v.data(), v.size() * sizeof(T));
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(mData, mData + mBytes); }
    // True while every byte of the allocation outside the buffer (in front
    // of it and the slack behind it) keeps kSurroundByte.
    bool SurroundIntact() const;

private:
    uint8_t* mBase = nullptr;
    size_t mAllocBytes = 0;
    uint8_t* mData = nullptr;
    size_t mBytes = 0;
};

}  // namespace vimora_test

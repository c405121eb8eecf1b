// Calls into the formatting routines on a guarded buffer, for the tests.
#pragma once

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "bounded/securec.h"

namespace format_test {

constexpr unsigned char kGuardByte = 0xA5;
constexpr size_t kGuardBytes = 32;

// What one call left behind.
struct Outcome {
    int rc = 0;
    std::vector<char> buffer;  // the destination bytes (destSize of them)
    bool guardIntact = true;   // nothing written past destSize
    // The destination up to its first zero (all of it when there is none).
    std::string Text() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
};

// A destination of destSize bytes followed by guard bytes; the destination
// itself starts filled with the guard byte as well, so unwritten bytes show.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t destSize)
        : mSize(destSize), mBytes(destSize + kGuardBytes, static_cast<char>(kGuardByte)) {}
    char* Data() { return mBytes.data(); }
    Outcome Finish(int rc) const {
        Outcome o;
        o.rc = rc;
        o.buffer.assign(mBytes.begin(), mBytes.begin() + static_cast<std::ptrdiff_t>(mSize));
        for (size_t i = mSize; i < mBytes.size(); ++i) {
            o.guardIntact = o.guardIntact && static_cast<unsigned char>(mBytes[i]) == kGuardByte;
        }
        return o;
    }

private:
    size_t mSize;
    std::vector<char> mBytes;
};

// The engine, without the compiler's format checks (tests feed it formats
// that are wrong on purpose).
inline Outcome Engine(size_t size, const char* format, ...) {
    GuardedBuffer b(size);
    va_list args;
    va_start(args, format);
    const int rc = SecVsnprintfImpl(b.Data(), size, format, args);
    va_end(args);
    return b.Finish(rc);
}

inline Outcome SnprintfS(size_t destSize, size_t count, const char* format, ...) {
    GuardedBuffer b(destSize);
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_s(b.Data(), destSize, count, format, args);
    va_end(args);
    return b.Finish(rc);
}

inline Outcome TruncatedS(size_t destSize, const char* format, ...) {
    GuardedBuffer b(destSize);
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_truncated_s(b.Data(), destSize, format, args);
    va_end(args);
    return b.Finish(rc);
}

}  // namespace format_test

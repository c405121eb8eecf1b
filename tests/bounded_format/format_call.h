// Calls into the formatting routines on a guarded buffer, for the tests.
#pragma once

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "bounded/securec.h"
#include "support/guarded_buffer.h"

namespace format_test {

constexpr unsigned char kGuardByte = 0xA5;

// What one call left behind.
struct Outcome {
    int rc = 0;
    std::vector<char> buffer;  // the destination bytes (destSize of them)
    bool guardIntact = true;   // nothing written outside the destination
    // The destination up to its first zero (all of it when there is none).
    std::string Text() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
};

// A destination of destSize bytes starting at an inaccessible page (a write
// in front of it faults) and followed by sentinel bytes (a write past it
// shows in guardIntact); the destination itself starts filled with the
// guard byte, so unwritten bytes show.
class GuardedDestination {
public:
    explicit GuardedDestination(size_t destSize)
        : mBuffer(destSize, kGuardByte, vimora_test::GuardedBuffer::Place::kAtStart) {}
    char* Data() { return reinterpret_cast<char*>(mBuffer.data()); }
    Outcome Finish(int rc) const {
        Outcome o;
        o.rc = rc;
        o.buffer.assign(mBuffer.data(), mBuffer.data() + mBuffer.size());
        o.guardIntact = mBuffer.SentinelsIntact();
        return o;
    }

private:
    vimora_test::GuardedBuffer mBuffer;
};

// The engine, without the compiler's format checks (tests feed it formats
// that are wrong on purpose).
inline Outcome Engine(size_t size, const char* format, ...) {
    GuardedDestination b(size);
    va_list args;
    va_start(args, format);
    const int rc = SecVsnprintfImpl(b.Data(), size, format, args);
    va_end(args);
    return b.Finish(rc);
}

inline Outcome SnprintfS(size_t destSize, size_t count, const char* format, ...) {
    GuardedDestination b(destSize);
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_s(b.Data(), destSize, count, format, args);
    va_end(args);
    return b.Finish(rc);
}

inline Outcome TruncatedS(size_t destSize, const char* format, ...) {
    GuardedDestination b(destSize);
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_truncated_s(b.Data(), destSize, format, args);
    va_end(args);
    return b.Finish(rc);
}

}  // namespace format_test

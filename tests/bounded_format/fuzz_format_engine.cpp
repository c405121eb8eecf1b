// Fuzz target: arbitrary format strings through the formatting engine and
// the two wrapper forms, with a fixed pool of arguments. Asserts that nothing
// is written past the given size and that every result is one of the allowed
// ones with a terminated buffer.
//
// Input: two bytes of destination size (0..1023), one byte choosing the
// wrappers' count, then the format (at most kMaxFormat bytes).
//
// The argument pool. An arbitrary format consumes arguments of any type, so
// every variadic slot must be fine whatever it is read as:
// - every call passes 8 doubles (the floating-point registers) and then
//   kPoolSlots pointers of 8 bytes each; a directive consumes at most three
//   slots (two '*' values and the value; a long double takes two slots and
//   may skip one for alignment), which is at most 8 bytes of slots per
//   format character, so kPoolSlots covers any format of kMaxFormat bytes
//   and the va_list is never read past the arguments;
// - every pointer points to bytes that are at once a terminated narrow
//   string and a terminated, aligned wide string (%s, %ls, %S);
// - the pointers lie in two pages of a 4 GiB-aligned reservation, so their
//   low 32 bits (what %d, %c or a '*' width reads) are small positive or small
//   negative numbers: widths stay in the thousands;
// - as doubles the pointers are tiny subnormal numbers, as long doubles some
//   unnormal encodings, both of which the C library formats.
#include <sys/mman.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bounded/securec.h"

namespace {

constexpr size_t kMaxFormat = 200;
constexpr size_t kMaxSize = 1024;
constexpr size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;
// Floating conversions of very wide fields or long precisions make the C
// library produce that many characters; runs of more digits than this are
// left to the unit tests so that one input stays fast.
constexpr size_t kMaxDigitRun = 6;

#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

// Each entry is a narrow and a wide string at once: the bytes up to the
// first zero are the narrow string; read as 4-byte units they end in a zero
// unit as well. One has no multibyte form in the C locale (U+20AC).
struct PoolString {
    uint32_t offset;  // within its page, a multiple of 16
    unsigned char bytes[16];
};
constexpr PoolString kLowPage[] = {
    {0x010, {'A', 0, 0, 0, 0, 0, 0, 0}},
    {0x040, {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0, 0, 0}},
    {0x200, {0, 0, 0, 0}},
    {0x7F0, {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0}},
};
constexpr PoolString kHighPage[] = {
    {0x010, {0xAC, 0x20, 0, 0, 0, 0, 0, 0}},
    {0xF00, {'7', 0, 0, 0, '%', 0, 0, 0, 0, 0, 0, 0}},
    {0xFE0, {'-', 0, 0, 0, 0, 0, 0, 0}},
    {0xFF0, {' ', 'z', 0, 0, 0, 0, 0, 0}},
};
constexpr size_t kPoolKinds = 8;
constexpr size_t kPoolSlots = 256;
static_assert(kPoolSlots * 8 >= 8 * kMaxFormat + 16, "pool too small for the longest format");

const char* const* MakePool() {
    static const char* pool[kPoolKinds];
    constexpr uint64_t k4G = uint64_t{1} << 32;
    constexpr size_t kPage = 4096;
    void* base = mmap(nullptr, 2 * k4G, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    FUZZ_CHECK(base != MAP_FAILED);
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + k4G - 1) & ~(k4G - 1);
    char* low = reinterpret_cast<char*>(aligned);
    char* high = reinterpret_cast<char*>(aligned + k4G - kPage);
    FUZZ_CHECK(mprotect(low, kPage, PROT_READ | PROT_WRITE) == 0);
    FUZZ_CHECK(mprotect(high, kPage, PROT_READ | PROT_WRITE) == 0);
    size_t k = 0;
    for (const auto& s : kLowPage) {
        memcpy(low + s.offset, s.bytes, sizeof(s.bytes));
        pool[k++] = low + s.offset;
    }
    for (const auto& s : kHighPage) {
        memcpy(high + s.offset, s.bytes, sizeof(s.bytes));
        pool[k++] = high + s.offset;
    }
    return pool;
}

// The fixed arguments of every call: 8 doubles, then the pool 32 times.
#define POOL8 p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]
#define POOL64 POOL8, POOL8, POOL8, POOL8, POOL8, POOL8, POOL8, POOL8
#define POOL_ARGS \
    1.5, -0.0, 1e300, __builtin_nan(""), __builtin_inf(), 3.25e-310, 123456.789, -2.5, POOL64, POOL64, POOL64, POOL64

__attribute__((noinline)) int Engine(char* buf, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = SecVsnprintfImpl(buf, size, format, args);
    va_end(args);
    return rc;
}

__attribute__((noinline)) int Bounded(char* buf, size_t destSize, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_s(buf, destSize, count, format, args);
    va_end(args);
    return rc;
}

__attribute__((noinline)) int Truncated(char* buf, size_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_truncated_s(buf, destSize, format, args);
    va_end(args);
    return rc;
}

class Dest {
public:
    explicit Dest(size_t size) : mSize(size), mBytes(size + kGuard, static_cast<char>(kGuardByte)) {}
    char* Data() { return mBytes.data(); }
    char At(size_t i) const { return mBytes[i]; }
    bool GuardIntact() const {
        for (size_t i = mSize; i < mBytes.size(); ++i) {
            if (static_cast<unsigned char>(mBytes[i]) != kGuardByte) {
                return false;
            }
        }
        return true;
    }

private:
    size_t mSize;
    std::vector<char> mBytes;
};

bool HasLongDigitRun(const std::string& s) {
    size_t run = 0;
    for (char c : s) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > kMaxDigitRun) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const* const p = MakePool();
    if (size < 3) {
        return 0;
    }
    const size_t destSize = (data[0] | (data[1] << 8)) % kMaxSize;
    const size_t count = data[2] == 255 ? size_t{0x7FFFFFFF} : data[2] * 4u;
    const std::string format(reinterpret_cast<const char*>(data + 3), std::min(size - 3, kMaxFormat));
    if (HasLongDigitRun(format)) {
        return 0;
    }
    const char* fmt = format.c_str();

    {
        Dest d(destSize);
        const int rc = Engine(d.Data(), destSize, fmt, POOL_ARGS);
        FUZZ_CHECK(d.GuardIntact());
        if (destSize == 0) {
            FUZZ_CHECK(rc == -2);
        } else if (rc == -1) {
            FUZZ_CHECK(d.At(0) == '\0');
        } else if (rc == -2) {
            FUZZ_CHECK(d.At(destSize - 1) == '\0');
        } else {
            FUZZ_CHECK(rc >= 0 && static_cast<size_t>(rc) < destSize && d.At(static_cast<size_t>(rc)) == '\0');
        }
    }
    {
        Dest d(destSize);
        const int rc = Bounded(d.Data(), destSize, count, fmt, POOL_ARGS);
        FUZZ_CHECK(d.GuardIntact());
        if (rc == -1) {
            // An empty string, or a truncated text of count characters.
            FUZZ_CHECK(destSize == 0 || d.At(0) == '\0' || (destSize > count && d.At(count) == '\0'));
        } else {
            FUZZ_CHECK(rc >= 0 && static_cast<size_t>(rc) <= count && static_cast<size_t>(rc) < destSize &&
                       d.At(static_cast<size_t>(rc)) == '\0');
        }
    }
    {
        Dest d(destSize);
        const int rc = Truncated(d.Data(), destSize, fmt, POOL_ARGS);
        FUZZ_CHECK(d.GuardIntact());
        if (rc == -1) {
            FUZZ_CHECK(destSize == 0 || d.At(0) == '\0');
        } else {
            FUZZ_CHECK(rc >= 0 && static_cast<size_t>(rc) < destSize && d.At(static_cast<size_t>(rc)) == '\0');
        }
    }
    return 0;
}

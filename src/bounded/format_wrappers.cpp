// The bounded printf family on top of the formatting engine: argument checks,
// and what a truncated or failed format leaves in the destination.
#include "bounded/securec.h"

namespace {

constexpr int kFailed = -1;
constexpr int kEngineTruncated = -2;

bool DestSizeInRange(size_t destSize) { return destSize >= 1 && destSize <= SECUREC_STRING_MAX_LEN; }

// On refused arguments the destination becomes an empty string when it can.
int Refuse(char* dest, size_t destSize) {
    if (dest != nullptr && DestSizeInRange(destSize)) {
        dest[0] = '\0';
    }
    return kFailed;
}

}  // namespace

extern "C" {

VIMORA_API int vsnprintf_s(char* dest, size_t destSize, size_t count, const char* format, va_list args) {
    if (count > SECUREC_PRINT_MAX_COUNT || !DestSizeInRange(destSize) || dest == nullptr || format == nullptr) {
        return Refuse(dest, destSize);
    }
    if (destSize > count) {
        // Room for count characters: a truncated text is kept.
        const int rc = SecVsnprintfImpl(dest, count + 1, format, args);
        if (rc >= 0) {
            return rc;
        }
        if (rc != kEngineTruncated) {
            dest[0] = '\0';
        }
        return kFailed;
    }
    const int rc = SecVsnprintfImpl(dest, destSize, format, args);
    if (rc >= 0) {
        return rc;
    }
    dest[0] = '\0';
    return kFailed;
}

VIMORA_API int snprintf_s(char* dest, size_t destSize, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_s(dest, destSize, count, format, args);
    va_end(args);
    return rc;
}

VIMORA_API int vsnprintf_truncated_s(char* dest, size_t destSize, const char* format, va_list args) {
    if (!DestSizeInRange(destSize) || dest == nullptr || format == nullptr) {
        return Refuse(dest, destSize);
    }
    const int rc = SecVsnprintfImpl(dest, destSize, format, args);
    if (rc >= 0) {
        return rc;
    }
    if (rc == kEngineTruncated) {
        return static_cast<int>(destSize - 1);
    }
    dest[0] = '\0';
    return kFailed;
}

VIMORA_API int snprintf_truncated_s(char* dest, size_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf_truncated_s(dest, destSize, format, args);
    va_end(args);
    return rc;
}

}  // extern "C"

// Bounds-checked string copy and append.
#include <cstdint>
#include <cstring>

#include "bounded/securec.h"

namespace {

inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The argument checks every string routine makes first, in this order.
// Returns -1 when every argument is in range.
int StrArgError(char* dest, size_t destSize, const char* src, size_t count) {
    // Size and pointer come first because the later branches write dest[0], which needs a non-null
    // buffer of at least one byte.
    if (destSize == 0 || destSize > SECUREC_STRING_MAX_LEN) {
        return SEC_RANGE;
    }
    if (dest == nullptr) {
        return SEC_INVALID;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return SEC_INVALID_RESET;
    }
    if (count > SECUREC_STRING_MAX_LEN) {
        dest[0] = '\0';
        return SEC_RANGE_RESET;
    }
    // EOK is 0 and the error codes are positive, so -1 cannot be mistaken for a final result.
    return -1;
}

// The checks strncpy_s and strncpy_error share before the source is read.
// Returns -1 when every argument is in range and count is not 0.
int StrCopyArgError(char* dest, size_t destSize, const char* src, size_t count) {
    const int err = StrArgError(dest, destSize, src, count);
    if (err != -1) {
        return err;
    }
    if (count == 0) {
        dest[0] = '\0';
        return EOK;
    }
    return -1;
}

}  // namespace

extern "C" {

VIMORA_API int strncpy_s(char* dest, size_t destSize, const char* src, size_t count) {
    const int err = StrCopyArgError(dest, destSize, src, count);
    if (err != -1) {
        return err;
    }
    size_t length;
    // Here the text may be cut at count and the zero still fits: destSize 8, count 3 and source
    // "abcdef" store "abc" with the zero at dest[3].
    if (count < destSize) {
        length = strnlen(src, count);
    } else {
        // count no longer guarantees a fit, so the source itself must end in time. With destSize
        // 4, "abc" fits and "abcd" is refused; the scan never goes past destSize characters.
        length = strnlen(src, destSize);
        if (length == destSize) {  // no room for the zero
            dest[0] = '\0';
            return SEC_RANGE_RESET;
        }
    }
    const uintptr_t d = Addr(dest);
    const uintptr_t s = Addr(src);
    // The comparisons are strict because length leaves out the terminating zero. With d = 100 and
    // length 3 the zero lands on 103, so a source above dest must start at 104 or later. Equal
    // pointers are allowed and simply cut the string in place.
    if ((s < d && s + length < d) || (d < s && d + length < s) || d == s) {
        // memmove, because dest and src may be the same pointer here.
        memmove(dest, src, length);
        dest[length] = '\0';
        return EOK;
    }
    dest[0] = '\0';
    return SEC_OVERLAP_RESET;
}

VIMORA_API int strncpy_error(char* dest, size_t destSize, const char* src, size_t count) {
    const int err = StrCopyArgError(dest, destSize, src, count);
    if (err != -1) {
        return err;
    }
    // Only judges whether the text would fit: on success with a nonzero count, dest is left as it
    // was.
    if (strnlen(src, count) <= destSize - 1) {
        return EOK;
    }
    dest[0] = '\0';
    return SEC_RANGE_RESET;
}

VIMORA_API int strncat_s(char* dest, size_t destSize, const char* src, size_t count) {
    const int err = StrArgError(dest, destSize, src, count);
    if (err != -1) {
        return err;
    }
    // A result equal to destSize means dest holds no terminating zero; the error branches below
    // use this to choose their code.
    const size_t destLength = strnlen(dest, destSize);
    const size_t srcLength = strnlen(src, count);
    const uintptr_t d = Addr(dest);
    const uintptr_t s = Addr(src);
    // The new terminating zero counts as part of the write. With d = 100, destLength 3 and
    // srcLength 2 it lands on 105, so a source above dest must start at 106 or later.
    if ((d < s && d + destLength + srcLength >= s) || (s < d && s + srcLength >= d)) {
        dest[0] = '\0';
        return (destLength == destSize && d + destSize <= s) ? SEC_INVALID_RESET : SEC_OVERLAP_RESET;
    }
    // Equality is refused too, since the zero needs a byte: with destSize 6, "abc" plus "de" fits
    // and "abc" plus "def" does not.
    if (d == s || destLength + srcLength >= destSize) {
        dest[0] = '\0';
        return destLength == destSize ? SEC_INVALID_RESET : SEC_RANGE_RESET;
    }
    memcpy(dest + destLength, src, srcLength);
    dest[destLength + srcLength] = '\0';
    return EOK;
}

}  // extern "C"

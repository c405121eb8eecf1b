// Bounds-checked copy and fill.
#include <cstdint>
#include <cstring>
#include <utility>

#include "bounded/securec.h"

namespace {

// Addresses are compared as integers because relational operators on pointers into different
// objects have no specified result in C++.
inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// True when [dest, dest+count) and [src, src+count) are apart (equal
// pointers are not).
inline bool Disjoint(const void* dest, const void* src, size_t count) {
    // Ranges that merely touch count as apart: with d = 100 and count = 8, s = 108 passes and s =
    // 107 does not. Equal pointers fail both halves, which sends a copy onto itself to CopyError,
    // where it is accepted.
    const uintptr_t d = Addr(dest);
    const uintptr_t s = Addr(src);
    return (s < d && s + count <= d) || (d < s && d + count <= s);
}

// The error path shared by the three copy forms.
int CopyError(void* dest, size_t destSize, const void* src, size_t count) {
    // The order of the tests decides which code is returned when several arguments are bad. Size
    // and pointer are settled first because every later branch clears destSize bytes at dest.
    if (destSize == 0 || destSize > SECUREC_MEM_MAX_LEN) {
        return SEC_RANGE;
    }
    if (dest == nullptr) {
        return SEC_INVALID;
    }
    if (src == nullptr) {
        memset(dest, 0, destSize);
        return SEC_INVALID_RESET;
    }
    if (count > destSize) {
        memset(dest, 0, destSize);
        return SEC_RANGE_RESET;
    }
    // Copying a block onto itself changes nothing, so it succeeds. The size test above still comes
    // first: the same pointer with count above destSize is reset.
    if (dest == src) {
        return EOK;
    }
    if (!Disjoint(dest, src, count) && count > 0) {
        memset(dest, 0, destSize);
        return SEC_OVERLAP_RESET;
    }
    return EOK;  // count is 0
}

// Exact-size block moves for small aligned copies, one per count.
template <size_t N>
struct Block {
    unsigned char b[N];
};
// Assigning a whole Block moves N bytes with N known at compile time, so no run-time length is
// needed.
template <size_t N>
void MoveBlock(void* dest, const void* src) {
    *static_cast<Block<N>*>(dest) = *static_cast<const Block<N>*>(src);
}
using MoveFn = void (*)(void*, const void*);
template <size_t... I>
constexpr auto MakeMoves(std::index_sequence<I...>) {
    struct Table {
        MoveFn fn[sizeof...(I)];
    };
    return Table{{&MoveBlock<I + 1>...}};
}
constexpr auto kMoves = MakeMoves(std::make_index_sequence<64>());

// Has to stay within the number of entries in kMoves, since SmallCopy indexes that table with any
// count up to this limit.
constexpr size_t kCopyInlineMax = 64;  // 65 bytes and more go to the C library
constexpr size_t kFillInlineMax = 32;  // 33 bytes and more go to the C library

// Needs count >= 1 and ranges that are apart. A count of 0 would wrap count - 1 to a huge table
// index, so callers test for it before coming here.
void SmallCopy(void* dest, const void* src, size_t count) {
    if (count > kCopyInlineMax) {
        memcpy(dest, src, count);
    } else if ((Addr(dest) & 7u) == 0 && (Addr(src) & 7u) == 0) {
        kMoves.fn[count - 1](dest, src);
    } else {
        auto* d = static_cast<unsigned char*>(dest);
        const auto* s = static_cast<const unsigned char*>(src);
        for (size_t i = 0; i < count; ++i) {
            d[i] = s[i];
        }
    }
}

void SmallFill(void* dest, int c, size_t count) {
    // Like memset, only the low byte of c is used: 0x1FF fills with 0xFF.
    const unsigned char v = static_cast<unsigned char>(c);
    if (count > kFillInlineMax) {
        memset(dest, v, count);
        return;
    }
    auto* d = static_cast<unsigned char*>(dest);
    size_t i = 0;
    if ((Addr(dest) & 7u) == 0) {
        // The multiplication repeats the byte in all eight positions: v = 0xAB gives
        // 0xABABABABABABABAB.
        const uint64_t word = 0x0101010101010101ull * v;
        for (; i + 8 <= count; i += 8) {
            memcpy(d + i, &word, 8);  // an aligned 8-byte store
        }
    }
    // Finishes what the word loop left, or does the whole fill when dest is not aligned. For 20
    // aligned bytes, two words cover 16 and this loop writes the last 4.
    for (; i < count; ++i) {
        d[i] = v;
    }
}

int FillError(void* dest, size_t destSize, int c, size_t count) {
    if (destSize == 0 || destSize > SECUREC_MEM_MAX_LEN) {
        return SEC_RANGE;
    }
    if (dest == nullptr) {
        return SEC_INVALID;
    }
    if (count > destSize) {
        // Unlike the copy forms, which reset to zero, an oversized fill still writes the requested
        // byte, cut to destSize, and then reports the error.
        memset(dest, c, destSize);
        return SEC_RANGE_RESET;
    }
    return EOK;
}

}  // namespace

extern "C" {

VIMORA_API int memcpy_s(void* dest, size_t destSize, const void* src, size_t count) {
    // One combined test keeps the good case short; on failure CopyError repeats the checks one by
    // one to find the code. A destSize of 0 needs no test here, because count >= 1 and count <=
    // destSize already exclude it.
    if (count >= 1 && destSize <= SECUREC_MEM_MAX_LEN && src != nullptr && dest != nullptr && count <= destSize &&
        Disjoint(dest, src, count)) {
        memcpy(dest, src, count);
        return EOK;
    }
    return CopyError(dest, destSize, src, count);
}

VIMORA_API int memcpy_sOptAsm(void* dest, size_t destSize, const void* src, size_t count) {
    if (count >= 1 && destSize <= SECUREC_MEM_MAX_LEN && src != nullptr && dest != nullptr && count <= destSize &&
        Disjoint(dest, src, count)) {
        SmallCopy(dest, src, count);
        return EOK;
    }
    return CopyError(dest, destSize, src, count);
}

VIMORA_API int memcpy_sOptTc(void* dest, size_t destSize, const void* src, size_t count) {
    if (count >= 1 && src != nullptr && dest != nullptr && count <= destSize && Disjoint(dest, src, count)) {
        SmallCopy(dest, src, count);
        return EOK;
    }
    return CopyError(dest, destSize, src, count);
}

VIMORA_API int memset_s(void* dest, size_t destSize, int c, size_t count) {
    // A count of 0 takes this path and writes nothing, whereas the copy forms leave a zero count
    // to CopyError.
    if (destSize <= SECUREC_MEM_MAX_LEN && dest != nullptr && count <= destSize) {
        memset(dest, c, count);
        return EOK;
    }
    return FillError(dest, destSize, c, count);
}

VIMORA_API int memset_sOptAsm(void* dest, size_t destSize, int c, size_t count) {
    if (destSize <= SECUREC_MEM_MAX_LEN && dest != nullptr && count <= destSize) {
        SmallFill(dest, c, count);
        return EOK;
    }
    return FillError(dest, destSize, c, count);
}

VIMORA_API int memset_sOptTc(void* dest, size_t destSize, int c, size_t count) {
    if (dest != nullptr && count <= destSize) {
        SmallFill(dest, c, count);
        return EOK;
    }
    return FillError(dest, destSize, c, count);
}

VIMORA_API const char* GetZlSecureCVersion(unsigned short* versionOut) {
    if (versionOut != nullptr) {
        *versionOut = 0x0508;
    }
    return "Vimora bounded routines V5.8";
}

}  // extern "C"

// The bounded copy, fill and string routines: results and reset rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bounded/securec.h"

namespace {

using CopyFn = int (*)(void*, size_t, const void*, size_t);
using FillFn = int (*)(void*, size_t, int, size_t);

// The three variants share one signature, so the shared cases loop over this table, and a form
// added here gets those cases too. The name goes into traces and failure messages. Where the forms
// differ on purpose, the test calls them directly.
struct CopyForm {
    const char* name;
    CopyFn fn;
};
const CopyForm kCopyForms[] = {
    {"memcpy_s", memcpy_s}, {"memcpy_sOptAsm", memcpy_sOptAsm}, {"memcpy_sOptTc", memcpy_sOptTc}};

struct FillForm {
    const char* name;
    FillFn fn;
};
const FillForm kFillForms[] = {
    {"memset_s", memset_s}, {"memset_sOptAsm", memset_sOptAsm}, {"memset_sOptTc", memset_sOptTc}};

std::string Bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Each case runs on a 16-byte arena filled with 'x'; dest and src are offsets
// into it (-1 for null) so overlapping cases can be expressed.
const std::string kUntouched(16, 'x');
// A reset covers the whole stated destination size of 8, not just the bytes asked for, and must
// stop there: the upper 8 bytes keep their 'x'.
const std::string kCleared = std::string(8, '\0') + std::string(8, 'x');

struct CopyCase {
    const char* what;
    int destOff;
    size_t destSize;
    int srcOff;  // -1 null, 100 = separate source "ABCDEFGHIJKLMNOP"
    size_t count;
    int expect;
    // Held as a string with a length because kCleared contains zero bytes, which would cut a plain
    // C string comparison short.
    std::string arenaAfter;  // expected 16 arena bytes
};

TEST(BoundedMemory, CopyCasesForEveryForm) {
    // With size 0 there is no byte that may be cleared, so the result is the plain SEC_RANGE. In
    // the adjacent case the source is bytes 0 to 3 and the destination 4 to 7: they touch without
    // sharing a byte, and as both hold 'x', the EOK result is what tells it from an overlap.
    const CopyCase cases[] = {
        {"fits", 0, 8, 100, 4, EOK, "ABCDxxxxxxxxxxxx"},
        {"count above size clears the destination", 0, 8, 100, 9, SEC_RANGE_RESET, kCleared},
        {"size 0 and count 0", 0, 0, 100, 0, SEC_RANGE, kUntouched},
        {"count 0 writes nothing", 0, 8, 100, 0, EOK, kUntouched},
        {"source equals destination", 0, 8, 0, 4, EOK, kUntouched},
        {"null destination", -1, 8, 100, 4, SEC_INVALID, kUntouched},
        {"null source clears", 0, 8, -1, 4, SEC_INVALID_RESET, kCleared},
        {"adjacent ranges copy", 4, 4, 0, 4, EOK, kUntouched},
        {"long aligned copy", 0, 16, 100, 16, EOK, "ABCDEFGHIJKLMNOP"},
    };
    // The 17th byte is the literal's terminating zero; the longest successful copy takes just the
    // 16 letters. The alignment here and on the arena gives the long case two aligned pointers.
    alignas(8) static const char kSrc[17] = "ABCDEFGHIJKLMNOP";
    for (const auto& form : kCopyForms) {
        for (const auto& c : cases) {
            // Rebuilt for each case, since a resetting case leaves zeros that would spoil the next
            // one's expectation.
            alignas(8) unsigned char arena[16];
            memset(arena, 'x', sizeof(arena));
            void* dest = c.destOff < 0 ? nullptr : arena + c.destOff;
            const void* src =
                c.srcOff < 0 ? nullptr : (c.srcOff == 100 ? static_cast<const void*>(kSrc) : arena + c.srcOff);
            SCOPED_TRACE(std::string(form.name) + ": " + c.what);
            EXPECT_EQ(form.fn(dest, c.destSize, src, c.count), c.expect);
            // Comparing all 16 bytes also catches a write beyond destSize.
            EXPECT_EQ(Bytes(arena, 16), c.arenaAfter);
        }
    }
}

TEST(BoundedMemory, OverlapClearsAndReports) {
    for (const auto& form : kCopyForms) {
        SCOPED_TRACE(form.name);
        unsigned char arena[16];
        memset(arena, 'x', sizeof(arena));
        // The destination takes bytes 0 to 3 and the source is 2 to 5, so bytes 2 and 3 are
        // shared. The reset then clears 8 bytes, the source among them.
        EXPECT_EQ(form.fn(arena, 8, arena + 2, 4), SEC_OVERLAP_RESET);  // source two bytes after dest
        EXPECT_EQ(Bytes(arena, 16), std::string(8, '\0') + std::string(8, 'x'));
        memset(arena, 'x', sizeof(arena));
        // The same two-byte overlap from the other side, with the destination starting inside the
        // source.
        EXPECT_EQ(form.fn(arena + 2, 8, arena, 4), SEC_OVERLAP_RESET);
    }
}

TEST(BoundedMemory, SizeSpecialisedCopiesMatchAtEveryCountAndAlignment) {
    alignas(8) unsigned char src[160];
    for (int i = 0; i < 160; ++i) {
        // Multiplying by the odd number 7 gives 160 different byte values, so a byte copied from
        // the wrong place shows up. None of them is 0xEE, which would need i = 253, so a copied
        // byte cannot pass for the guard value.
        src[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    for (const auto& form : kCopyForms) {
        for (size_t count = 1; count <= 80; ++count) {
            // Both pointers move by the same amount, so they are aligned together at 0 and
            // misaligned together at 1 and 2. The largest case ends at byte 82, well inside both
            // arrays.
            for (size_t mis = 0; mis < 3; ++mis) {
                alignas(8) unsigned char dst[168];
                memset(dst, 0xEE, sizeof(dst));
                ASSERT_EQ(form.fn(dst + mis, 100, src + mis, count), EOK) << form.name << " count " << count;
                ASSERT_EQ(memcmp(dst + mis, src + mis, count), 0) << form.name << " count " << count;
                ASSERT_EQ(dst[mis + count], 0xEE) << form.name << " wrote past count " << count;
            }
        }
    }
}

// The stated size is far larger than the 8 real bytes, so these calls rely on small counts and on
// refusals that do not reset: clearing the stated size would run off the array.
TEST(BoundedMemory, OptTcTakesSizesAboveTheMaximumOnItsFastPathOnly) {
    unsigned char dst[8] = {0};
    const unsigned char src[4] = {1, 2, 3, 4};
    EXPECT_EQ(memcpy_sOptTc(dst, 0x80000000UL, src, 4), EOK);
    EXPECT_EQ(dst[3], 4);
    // A null source leaves the fast path, and the size is then judged before the pointer: the
    // answer is SEC_RANGE, not SEC_INVALID_RESET.
    EXPECT_EQ(memcpy_sOptTc(dst, 0x80000000UL, nullptr, 4), SEC_RANGE);
    EXPECT_EQ(memcpy_s(dst, 0x80000000UL, src, 4), SEC_RANGE);
    EXPECT_EQ(memcpy_sOptAsm(dst, 0x80000000UL, src, 4), SEC_RANGE);
    EXPECT_EQ(memset_sOptTc(dst, 0x80000000UL, 9, 2), EOK);
    // The copy above left 2 here, so a 9 proves that the fill really ran.
    EXPECT_EQ(dst[1], 9);
    EXPECT_EQ(memset_s(dst, 0x80000000UL, 9, 2), SEC_RANGE);
    EXPECT_EQ(memset_sOptAsm(dst, 0x80000000UL, 9, 2), SEC_RANGE);
}

TEST(BoundedMemory, FillCasesForEveryForm) {
    for (const auto& form : kFillForms) {
        SCOPED_TRACE(form.name);
        unsigned char arena[8];
        memset(arena, 'x', sizeof(arena));
        // Unlike the copies, a refused fill resets with the fill value and not with zeros: the 4
        // bytes of the destination become 'A' and the 4 after it stay.
        EXPECT_EQ(form.fn(arena, 4, 0x41, 6), SEC_RANGE_RESET);
        EXPECT_EQ(Bytes(arena, 8), "AAAAxxxx");
        // Null and size 0 are both wrong here; the size is reported first.
        EXPECT_EQ(form.fn(nullptr, 0, 0x41, 0), SEC_RANGE);
        EXPECT_EQ(form.fn(nullptr, 4, 0x41, 1), SEC_INVALID);
        memset(arena, 'x', sizeof(arena));
        EXPECT_EQ(form.fn(arena, 0, 0x41, 0), EOK);   // nothing to fill
        EXPECT_EQ(form.fn(arena, 8, 0x141, 3), EOK);  // low byte of the fill value
        EXPECT_EQ(Bytes(arena, 8), "AAAxxxxx");
        for (size_t count = 0; count <= 40; ++count) {
            alignas(8) unsigned char big[48];
            memset(big, 0, sizeof(big));
            // The start shifts with the count to vary alignment. Count 5 starts at 2 and must set
            // bytes 2 to 6 and no others; the stated 45 bytes end at 47 at the latest, inside the
            // 48.
            ASSERT_EQ(form.fn(big + (count % 3), 45, 0x5A, count), EOK);
            for (size_t i = 0; i < 48; ++i) {
                const bool inside = i >= count % 3 && i < count % 3 + count;
                ASSERT_EQ(big[i], inside ? 0x5A : 0) << "count " << count << " byte " << i;
            }
        }
    }
}

struct StrCase {
    const char* what;
    size_t destSize;
    const char* src;  // nullptr for a null source
    size_t count;
    int expect;
    const char* destAfter;
};

TEST(BoundedStrings, CopyCases) {
    // The terminating zero needs room too, so size 4 holds three characters. What has to fit is
    // the shorter of the source and the count, which is why "ab" with count 10 passes. A count
    // above the maximum is refused even though "abc" itself would fit.
    const StrCase cases[] = {
        {"three characters fit", 4, "abc", 3, EOK, "abc"},
        {"four characters leave no room", 4, "abcd", 4, SEC_RANGE_RESET, ""},
        {"count bounds the copy", 4, "abcd", 2, EOK, "ab"},
        {"count above size, short source", 4, "ab", 10, EOK, "ab"},
        {"count 0 empties", 4, "abc", 0, EOK, ""},
        {"null source empties", 4, nullptr, 3, SEC_INVALID_RESET, ""},
        {"count above the maximum", 4, "abc", 0x80000000UL, SEC_RANGE_RESET, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char dest[8];
        memset(dest, 'z', sizeof(dest));
        EXPECT_EQ(strncpy_s(dest, c.destSize, c.src, c.count), c.expect);
        EXPECT_STREQ(dest, c.destAfter);
        // strncpy_error answers the same without copying.
        char probe[8];
        memset(probe, 'z', sizeof(probe));
        probe[7] = '\0';
        EXPECT_EQ(strncpy_error(probe, c.destSize, c.src, c.count), c.expect);
        // A successful check with a nonzero count leaves the probe alone, while a failure or a
        // count of 0 empties it.
        if (c.expect == EOK && c.count != 0) {
            EXPECT_EQ(probe[0], 'z');
        } else {
            EXPECT_EQ(probe[0], '\0');
        }
    }
    char dest[4] = {'q', 'q', 'q', 'q'};
    EXPECT_EQ(strncpy_s(nullptr, 4, "a", 1), SEC_INVALID);
    // Size 0 allows no write at all, not even the emptying zero, so the 'q' must survive.
    EXPECT_EQ(strncpy_s(dest, 0, "a", 1), SEC_RANGE);
    EXPECT_EQ(dest[0], 'q');
    char overlap[16] = "abcdefgh";
    EXPECT_EQ(strncpy_s(overlap + 2, 8, overlap, 4), SEC_OVERLAP_RESET);
    EXPECT_EQ(overlap[2], '\0');
    char same[8] = "abc";
    // Copying a string onto itself is accepted, unlike the partial overlap above.
    EXPECT_EQ(strncpy_s(same, 8, same, 3), EOK);
    EXPECT_STREQ(same, "abc");
}

TEST(BoundedStrings, AppendCases) {
    char dest[8] = "ab";
    EXPECT_EQ(strncat_s(dest, 8, "cdef", 3), EOK);
    EXPECT_STREQ(dest, "abcde");
    EXPECT_EQ(strncat_s(dest, 8, "XYZ", 3), SEC_RANGE_RESET);  // 5 + 3 leaves no room for the zero
    EXPECT_STREQ(dest, "");
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    char after[4] = "xy";
    // No zero is found within the 4 stated bytes, so there is no end to append to. The destination
    // counts as invalid and is emptied.
    EXPECT_EQ(strncat_s(unterminated, 4, after, 2), SEC_INVALID_RESET);
    EXPECT_EQ(unterminated[0], '\0');
    // "ab" twice plus the zero would need 5 of the 8 bytes, so the refusal comes from the shared
    // buffer and not from the length.
    char self[8] = "ab";
    EXPECT_EQ(strncat_s(self, 8, self, 2), SEC_RANGE_RESET);  // the same buffer counts as no room
    EXPECT_EQ(self[0], '\0');
    EXPECT_EQ(strncat_s(nullptr, 8, "a", 1), SEC_INVALID);
    char d2[4] = "a";
    EXPECT_EQ(strncat_s(d2, 0, "a", 1), SEC_RANGE);
    EXPECT_EQ(strncat_s(d2, 4, nullptr, 1), SEC_INVALID_RESET);
    EXPECT_EQ(d2[0], '\0');
    char d3[4] = "a";
    EXPECT_EQ(strncat_s(d3, 4, "b", 0x80000000UL), SEC_RANGE_RESET);
    char d4[4] = "a";
    // A count of 0 keeps the existing text, whereas strncpy_s with count 0 empties the
    // destination.
    EXPECT_EQ(strncat_s(d4, 4, "bcdef", 0), EOK);
    EXPECT_STREQ(d4, "a");
}

TEST(BoundedStrings, VersionText) {
    unsigned short v = 0;
    const char* text = GetZlSecureCVersion(&v);
    EXPECT_EQ(v, 0x0508);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(strlen(text), 0u);
    // The version pointer is optional; null still returns the same text.
    EXPECT_STREQ(GetZlSecureCVersion(nullptr), text);
}

}  // namespace

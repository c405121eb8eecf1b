// The formatting engine and the bounded printf wrappers on hand-picked cases:
// the grammar's limits, the rules where the engine differs from the C
// library, truncation, format errors and the wrappers' result rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cwchar>
#include <string>

#include "format_call.h"

namespace {

using format_test::Engine;
using format_test::Outcome;
using format_test::SnprintfS;
using format_test::TruncatedS;

// The engine's result for a format it refuses, and also for a null format or a null destination.
// The rows pair it with an empty text, because characters written before the error are given up:
// "abc%" leaves "", not "abc".
constexpr int kFormatError = -1;
// The engine's result when the text and its zero do not fit. The destination then keeps the first
// size - 1 characters, so "abcd" into 4 bytes leaves "abc". The wrappers do not pass this value
// on: they report -1 or the shortened length.
constexpr int kTruncated = -2;
// Expected result: the length of the expected text.
constexpr int kLen = INT_MIN;

// One table row: a finished call and what it should have left behind. The call runs while the
// table is being initialized, so a table's calls are over before Check sees its first row, and a
// crash inside one carries no row label.
struct Case {
    const char* what;
    Outcome got;
    // Either a literal result or kLen. A literal is needed where the text's length is not the
    // result, as for "%c" with 0, which returns 1 while the text reads as empty.
    int rc;
    // Compared with Outcome::Text(), so it describes the bytes before the first zero.
    std::string text;
};

// The engine on a caller-given buffer (no guard), for null and oversized
// destinations.
int EngineRaw(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The size goes through as given, even when it does not match the real memory, so the caller
    // must pick a text that fits the buffer.
    const int rc = SecVsnprintfImpl(buffer, size, format, args);
    va_end(args);
    return rc;
}

// Compares the result, the text and the guard bytes, then looks at the byte where the result says
// the text ends.
void Check(const Case& c) {
    // Rows share the same assertion lines, so without this label a failure would not tell which
    // row it belongs to.
    SCOPED_TRACE(c.what);
    // INT_MIN cannot be mistaken for a length or for -1 or -2. With kLen, the text "a%b" makes the
    // expected result 3.
    const int rc = c.rc == kLen ? static_cast<int>(c.text.size()) : c.rc;
    EXPECT_EQ(c.got.rc, rc);
    EXPECT_EQ(c.got.Text(), c.text);
    EXPECT_TRUE(c.got.guardIntact) << "wrote past the destination";
    // A negative result gives no position for the terminator. A missing zero still shows in the
    // text comparison there, since Text() would run on into the 0xA5 fill.
    if (rc >= 0) {
        // The assertion leaves Check before the next line could index past the buffer; the
        // caller's loop goes on with the next row.
        ASSERT_LT(static_cast<size_t>(rc), c.got.buffer.size());
        EXPECT_EQ(c.got.buffer[static_cast<size_t>(rc)], '\0') << "not terminated after the text";
    }
}

// Formats the engine accepts, including widths and precisions at the top of the accepted range.
// Those use 8-byte destinations, so they end in truncation after 7 characters instead of producing
// millions.
TEST(FormatEngine, ConversionCases) {
    // A precision above 512 counts as 512, so the one digit of 1 or 0xA is preceded by 511 zeros,
    // whether 600 or 100000 was asked for.
    const std::string zeros511(511, '0');
    // Flags interact, so expected texts are best worked out in steps. For "%05.3d" with 7, the
    // precision makes 007, its presence cancels the zero flag, and blanks fill up to 5. In
    // "%0*.*d" with 4, -1 and 7, the negative precision counts as absent, so the zero flag stays
    // and gives 0007. Short sizes cut the value first: 70000 as %hd is 70000 - 65536 = 4464.
    const Case cases[] = {
        {"empty format", Engine(8, ""), 0, ""},
        {"percent pair", Engine(8, "a%%b"), kLen, "a%b"},
        {"null string", Engine(32, "[%s]", static_cast<char*>(nullptr)), kLen, "[(null)]"},
        {"null string, precision cuts it", Engine(32, "[%.3s]", static_cast<char*>(nullptr)), kLen, "[(nu]"},
        {"null wide string", Engine(32, "[%ls]", static_cast<wchar_t*>(nullptr)), kLen, "[(null)]"},
        {"null pointer", Engine(32, "[%p]", static_cast<void*>(nullptr)), kLen, "[(nil)]"},
        {"null pointer padded", Engine(32, "[%7p|%-7p]", static_cast<void*>(nullptr), static_cast<void*>(nullptr)),
         kLen, "[  (nil)|(nil)  ]"},
        {"pointer", Engine(32, "%p", reinterpret_cast<void*>(0xABCDEFULL)), kLen, "0xabcdef"},
        {"pointer ignores precision, 0 pads after 0x",
         Engine(32, "%.9p|%08p", reinterpret_cast<void*>(0x12), reinterpret_cast<void*>(0x12)), kLen, "0x12|0x000012"},
        {"alternate hex of zero", Engine(32, "%#x|%#X|%#x", 0, 0, 255), kLen, "0|0|0xff"},
        {"alternate octal", Engine(32, "%#o|%#o|%#.0o|%#.3o|%#05o", 0, 8, 0, 8, 8), kLen, "0|010|0|010|00010"},
        {"zero with precision 0 has no digits", Engine(32, "[%.0d|%5.0u]", 0, 0u), kLen, "[|     ]"},
        {"zero flag after the sign", Engine(32, "%05d", -42), kLen, "-0042"},
        {"precision cancels the zero flag", Engine(32, "%05.3d", 7), kLen, "  007"},
        {"left alignment beats the zero flag", Engine(32, "[%-05d]", 7), kLen, "[7    ]"},
        {"left float ignores the zero flag", Engine(32, "[%-08.1f]", 2.5), kLen, "[2.5     ]"},
        {"negative star width beats the zero flag", Engine(32, "[%0*.1e]", -10, 2.5), kLen, "[2.5e+00   ]"},
        {"sign flags", Engine(32, "%+d|% d|%+ d|% d", 5, 5, 5, -5), kLen, "+5| 5|+5|-5"},
        {"integer precision is capped at 512", Engine(1024, "%.600d", 1), 512, zeros511 + "1"},
        {"star precision capped as well", Engine(1024, "%.*x", 100000, 0xA), 512, zeros511 + "a"},
        {"most negative 64-bit", Engine(32, "%lld", LLONG_MIN), kLen, "-9223372036854775808"},
        {"char and short sizes", Engine(32, "%hhd|%hhu|%hd|%hx", 300, 255 + 256, 70000, 0x12345), 16,
         "44|255|4464|2345"},
        {"64-bit sizes",
         Engine(128, "%qd|%jd|%zu|%Zd|%td|%Lx", int64_t{1} << 40, int64_t{-1}, size_t{1} << 33, int64_t{1} << 35,
                int64_t{-7}, uint64_t{0xFFFFFFFFFFULL}),
         kLen, "1099511627776|-1|8589934592|34359738368|-7|ffffffffff"},
        {"I64, I32 and a bare I",
         Engine(64, "%I64d|%I32d|%Ix|%Id", int64_t{1} << 40, -3, uint64_t{1} << 36, int64_t{-1}), kLen,
         "1099511627776|-3|1000000000|-1"},
        {"I before anything else is text", Engine(32, "a%Ib|%-4Iy|%I", 1), kLen, "aIb|Iy|I"},
        {"N is ignored", Engine(32, "%Nd|%Ns", 12, "ab"), kLen, "12|ab"},
        {"star width, negative left-aligns", Engine(32, "[%*d|%*d]", 4, 7, -4, 7), kLen, "[   7|7   ]"},
        {"negative star precision is absent", Engine(32, "[%.*d|%0*.*d]", -3, 7, 4, -1, 7), kLen, "[7|0007]"},
        {"strings and characters never zero pad", Engine(32, "[%05s|%03c]", "ab", 'x'), kLen, "[   ab|  x]"},
        {"string precision", Engine(32, "[%.2s|%-4.1s]", "abc", "xyz"), kLen, "[ab|x   ]"},
        {"wide forms",
         Engine(32, "%lc%wc%C|%ls|%S|%4ws|%.1ls", static_cast<wint_t>(L'a'), static_cast<wint_t>(L'b'),
                static_cast<wint_t>(L'c'), L"de", L"fg", L"h", L"ij"),
         kLen, "abc|de|fg|   h|i"},
        {"h selects the narrow form of C and S", Engine(32, "%hC|%hS", 'x', "yz"), kLen, "x|yz"},
        {"double", Engine(64, "%f|%.2e|%G|%.0g|%+08.3f", 1.5, 12345.0, 1e-10, 2.5, -3.14159), kLen,
         "1.500000|1.23e+04|1E-10|2|-003.142"},
        {"long double", Engine(64, "%Lf|%.3Le", 1.25L, 1e4000L), kLen, "1.250000|1.000e+4000"},
        {"float star width and precision", Engine(64, "[%*.*f|%-*f]", 8, 2, 1.0, 4, 2.0), kLen, "[    1.00|2.000000]"},
        {"float field wider than its default area", Engine(1024, "%600.1f", 1.0), 600, std::string(597, ' ') + "1.0"},
        {"long precision float from the heap", Engine(1024, "%.600f", 1.0), kLen, "1." + std::string(600, '0')},
        {"too long a float precision writes nothing", Engine(32, "a%.214748012fb%.214743389Lfc", 1.0, 1.0L), kLen,
         "abc"},
        {"widest width digits", Engine(8, "%214748369d", 1), kTruncated, "       "},
        {"widest precision digits", Engine(8, "%.214748369d", 1), kTruncated, "0000000"},
        {"largest star precision", Engine(8, "%.*d", 214748360, 1), kTruncated, "0000000"},
        {"most negative star width", Engine(8, "%*d", -214748360, 1), kTruncated, "1      "},
        {"a zero character counts", Engine(8, "%c", 0), 1, ""},
    };
    for (const auto& c : cases) {
        Check(c);
    }
}

// Whichever comes first while the format is read decides the result. With 3 bytes, "abcd%n" is
// full before %n is reached and returns -2 with "ab"; with 4 bytes, "abc%n" still fits, so the
// error is met and the text is cleared.
TEST(FormatEngine, FormatErrorsAndTruncation) {
    // The limit rows are the neighbours of accepted ones in the table above: digits pass at
    // 214748369 and fail at 214748370, star values pass at 214748360 and fail one further from
    // zero. The U+20AC rows rely on a locale with no multibyte form for it, such as the C locale a
    // program starts in.
    const Case cases[] = {
        {"%n stores nothing", Engine(32, "ab%n", nullptr), kFormatError, ""},
        {"%a", Engine(32, "ab%a", 1.0), kFormatError, ""},
        {"%A", Engine(32, "%A", 1.0), kFormatError, ""},
        {"unknown conversion", Engine(32, "%y", 1), kFormatError, ""},
        {"a second dot", Engine(32, "%5.3.2d", 1), kFormatError, ""},
        {"percent at the end", Engine(32, "abc%", 1), kFormatError, ""},
        {"end inside a directive", Engine(32, "abc%-08.3l", 1), kFormatError, ""},
        {"flag after the width", Engine(32, "%5-d", 1), kFormatError, ""},
        {"flag after the dot", Engine(32, "%.-3d", 1), kFormatError, ""},
        {"star after width digits", Engine(32, "%5*d", 1, 1), kFormatError, ""},
        {"star after precision digits", Engine(32, "%.5*d", 1, 1), kFormatError, ""},
        {"digits after a star", Engine(32, "%*5d", 1, 1), kFormatError, ""},
        {"dot after a size", Engine(32, "%l.3d", 1), kFormatError, ""},
        {"percent after a size", Engine(32, "%l%", 1), kFormatError, ""},
        {"width digits past the limit", Engine(32, "%214748370d", 1), kFormatError, ""},
        {"precision digits past the limit", Engine(32, "%.214748370d", 1), kFormatError, ""},
        {"star width below the limit", Engine(32, "%*d", -214748361, 1), kFormatError, ""},
        {"star precision above the limit", Engine(32, "%.*d", 214748361, 1), kFormatError, ""},
        {"wide character without a multibyte form", Engine(32, "a%lc", static_cast<wint_t>(0x20AC)), kFormatError, ""},
        {"wide string without a multibyte form", Engine(32, "a%ls", L"b\x20ac"), kFormatError, ""},
        {"precision stops before the bad character", Engine(32, "a%.1ls", L"b\x20ac"), kLen, "ab"},
        {"text one short of the size", Engine(4, "abc"), kLen, "abc"},
        {"text as long as the size", Engine(4, "abcd"), kTruncated, "abc"},
        {"size 1", Engine(1, "a"), kTruncated, ""},
        {"size 1, empty format", Engine(1, ""), 0, ""},
        {"conversion runs out of room", Engine(6, "ab%5d", 1), kTruncated, "ab   "},
        {"truncation wins over a later format error", Engine(3, "abcd%n"), kTruncated, "ab"},
        {"error right after a text that just fits", Engine(4, "abc%n"), kFormatError, ""},
        {"null format", Engine(4, nullptr), kFormatError, ""},
    };
    for (const auto& c : cases) {
        Check(c);
    }
    // A size of 0 leaves no room even for the zero: nothing is written.
    const Outcome none = Engine(0, "a");
    EXPECT_EQ(none.rc, kTruncated);
    // With size 0 the guard begins at the very first byte, so even a lone terminator would be
    // noticed here.
    EXPECT_TRUE(none.guardIntact);
    // A null destination counts as an error, not as truncation, although the format itself is
    // valid.
    EXPECT_EQ(EngineRaw(nullptr, 8, "a"), kFormatError);
    // A size above the largest string size still formats (within the text).
    char small[8] = "xxxxxxx";
    // The engine cannot know that the array has 8 bytes. The text and its zero take 4, and a
    // longer text would run past the array.
    EXPECT_EQ(EngineRaw(small, size_t{1} << 40, "a%db", 5), 3);
    // The array was filled with x, so a missing terminator would read as "a5bxxxx".
    EXPECT_STREQ(small, "a5b");
}

// When the text does not fit, snprintf_s returns -1 either way, and comparing count with destSize
// decides what stays. For nine digits and 8 bytes, count 7 keeps "1234567", while count 8 or 10
// leaves an empty string. The truncating form keeps destSize - 1 characters and returns that
// number, 7 here.
TEST(FormatWrappers, ResultAndResetRules) {
    // A count may exceed destSize as long as the text fits, as with 100, but 0x7FFFFFFF is refused
    // even for "ab".
    const Case cases[] = {
        {"count below destSize truncates and keeps", SnprintfS(8, 7, "%d", 123456789), -1, "1234567"},
        {"count above destSize clears", SnprintfS(8, 10, "%d", 123456789), -1, ""},
        {"count equal to destSize clears", SnprintfS(8, 8, "%d", 123456789), -1, ""},
        {"fits under count", SnprintfS(8, 7, "%d", 1234567), kLen, "1234567"},
        {"fits destSize with a larger count", SnprintfS(8, 100, "%d", 1234567), kLen, "1234567"},
        {"count 0 keeps an empty string", SnprintfS(8, 0, "%d", 1), -1, ""},
        {"format error", SnprintfS(8, 4, "%n", nullptr), -1, ""},
        {"format error with a large count", SnprintfS(8, 100, "ab%5.3.1d", 1), -1, ""},
        {"count above the print maximum", SnprintfS(8, 0x7FFFFFFF, "ab"), -1, ""},
        {"null format", SnprintfS(8, 4, nullptr), -1, ""},
        {"truncated keeps destSize - 1", TruncatedS(8, "%d", 123456789), kLen, "1234567"},
        {"truncated, fits", TruncatedS(8, "%s", "abc"), kLen, "abc"},
        {"truncated, format error", TruncatedS(8, "abc%"), -1, ""},
        {"truncated, null format", TruncatedS(8, nullptr), -1, ""},
    };
    for (const auto& c : cases) {
        Check(c);
    }

    // Refusals that must leave the destination untouched.
    char dest[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(snprintf_s(dest, 0, 2, "ab"), -1);
    // This is one more than the largest 32-bit int. The wrappers refuse it although "ab" would
    // fit, whereas the engine itself accepts a size of 1 << 40.
    EXPECT_EQ(snprintf_s(dest, size_t{0x80000000}, 2, "ab"), -1);
    EXPECT_EQ(snprintf_truncated_s(dest, 0, "ab"), -1);
    EXPECT_EQ(snprintf_truncated_s(dest, size_t{0x80000000}, "ab"), -1);
    // One comparison covers the four calls above, as a write by any of them would remain visible.
    // The explicit length is needed because the array holds no zero.
    EXPECT_EQ(std::string(dest, 4), "xxxx");
    EXPECT_EQ(snprintf_s(nullptr, 8, 2, "ab"), -1);
    EXPECT_EQ(snprintf_truncated_s(nullptr, 8, "ab"), -1);
}

}  // namespace

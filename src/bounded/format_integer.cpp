// Integer and pointer conversions: d i u o x X p.
#include <cstdint>

#include "bounded/format_sink.h"

namespace vimora {
namespace fmt {
namespace {

// Integer precision above this is reduced to it.
constexpr int kMaxIntPrecision = 512;

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";
// Value n from 0 to 99 has its two digits at index 2 * n, so 42 is found at 84.
constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Enough for 64 bits in octal (22 digits).
constexpr size_t kDigitBuffer = 24;

// Writes the digits of v ending at end; returns where they begin.
char* Decimal(uint64_t v, char* end) {
    // Two digits are taken per division, from the right: 12345 writes "45", then "23", and the
    // remaining 1 is written singly below. Zero skips the loop and still yields one '0'.
    char* p = end;
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--p = kDecimalPairs[pair + 1];
        *--p = kDecimalPairs[pair];
    }
    if (v >= 10) {
        const unsigned pair = static_cast<unsigned>(v) * 2;
        *--p = kDecimalPairs[pair + 1];
        *--p = kDecimalPairs[pair];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}

// Each digit is the low shift bits of v: shift 4 gives mask 15, so 255 becomes "ff". The loop body
// runs before the test so that zero produces one digit.
char* PowerOfTwo(uint64_t v, char* end, unsigned shift, const char* digits) {
    const uint64_t mask = (uint64_t{1} << shift) - 1;
    char* p = end;
    do {
        *--p = digits[v & mask];
        v >>= shift;
    } while (v != 0);
    return p;
}

// Lays out [blanks][prefix][zeros][digits][blanks] for one integer field.
void PutNumber(FormatSink& sink, const Directive& d, const char* prefix, size_t prefixLen, const char* digits,
               size_t digitCount, size_t zeros) {
    const size_t body = prefixLen + zeros + digitCount;
    const size_t width = static_cast<size_t>(d.width);
    // The comparison comes first because the subtraction is unsigned and would wrap for a field
    // narrower than its content.
    const size_t pad = width > body ? width - body : 0;
    // Left alignment is tested first and so overrides the '0' flag.
    if (d.flags & kFlagLeft) {
        sink.Put(prefix, prefixLen);
        sink.Fill('0', zeros);
        sink.Put(digits, digitCount);
        sink.Fill(' ', pad);
    } else if ((d.flags & kFlagZero) && d.precision < 0) {
        // The sign or base prefix goes before the padding zeros: "%08d" with -42 gives "-0000042".
        // An explicit precision turns this padding off.
        sink.Put(prefix, prefixLen);
        sink.Fill('0', zeros + pad);
        sink.Put(digits, digitCount);
    } else {
        // With "%8.3d" and 42, zeros is 1 and the body 3 characters, so five blanks precede "042".
        sink.Fill(' ', pad);
        sink.Put(prefix, prefixLen);
        sink.Fill('0', zeros);
        sink.Put(digits, digitCount);
    }
}

// Converts the magnitude and applies precision and prefix rules. sign is the
// character in front of a decimal number (0 for none).
void PutInteger(FormatSink& sink, const Directive& d, uint64_t v, char sign) {
    // Digits are built backwards from end, and digits points into this array, so they must be
    // output before the function returns.
    char buf[kDigitBuffer];
    char* const end = buf + kDigitBuffer;
    char* digits;
    switch (d.type) {
        case 'o':
            digits = PowerOfTwo(v, end, 3, kLowerDigits);
            break;
        case 'x':
            digits = PowerOfTwo(v, end, 4, kLowerDigits);
            break;
        case 'X':
            digits = PowerOfTwo(v, end, 4, kUpperDigits);
            break;
        default:
            digits = Decimal(v, end);
            break;
    }
    size_t count = static_cast<size_t>(end - digits);
    // The default of one digit lets a plain zero print as "0".
    int precision = d.precision < 0 ? 1 : d.precision;
    if (precision > kMaxIntPrecision) {
        precision = kMaxIntPrecision;
    }
    if (v == 0 && precision == 0) {
        count = 0;  // zero with precision 0 has no digits
    }
    const size_t zeros = static_cast<size_t>(precision) > count ? static_cast<size_t>(precision) - count : 0;

    // Two characters suffice because a sign and a base prefix exclude each other.
    char prefix[2];
    size_t prefixLen = 0;
    if (sign != 0) {
        prefix[prefixLen++] = sign;
    } else if (d.flags & kFlagAlt) {
        if (d.type == 'o') {
            // Octal '#' only guarantees a leading zero. The value 8 becomes "010", but with
            // precision 4 it is already "0010" and gets no prefix; zero with precision 0 has no
            // digits and prints "0".
            if (zeros == 0 && (count == 0 || digits[0] != '0')) {
                prefix[prefixLen++] = '0';
            }
        } else if ((d.type == 'x' || d.type == 'X') && v != 0) {
            // The type letter is reused, so 'X' gives "0X"; zero gets no prefix.
            prefix[prefixLen++] = '0';
            prefix[prefixLen++] = d.type;
        }
    }
    PutNumber(sink, d, prefix, prefixLen, digits, count, zeros);
}

// Variadic arguments narrower than int arrive promoted to int, so they are read as int and then
// cut down: "%hhd" with 300 prints 44.
int64_t SignedArg(const Directive& d, va_list* args) {
    switch (d.intSize) {
        case IntSize::kChar:
            return static_cast<signed char>(va_arg(*args, int));
        case IntSize::kShort:
            return static_cast<short>(va_arg(*args, int));
        case IntSize::kLong:
            return va_arg(*args, long);
        case IntSize::kInt64:
            return va_arg(*args, int64_t);
        case IntSize::kInt32:
            return va_arg(*args, int32_t);
        default:
            return va_arg(*args, int);
    }
}

// Must read the same widths as SignedArg, since a wrong width would misread this argument and may
// shift those after it; here "%hhu" with -1 gives 255.
uint64_t UnsignedArg(const Directive& d, va_list* args) {
    switch (d.intSize) {
        case IntSize::kChar:
            return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case IntSize::kShort:
            return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case IntSize::kLong:
            return va_arg(*args, unsigned long);
        case IntSize::kInt64:
            return va_arg(*args, uint64_t);
        case IntSize::kInt32:
            return va_arg(*args, uint32_t);
        default:
            return va_arg(*args, unsigned int);
    }
}

}  // namespace

void FormatSigned(FormatSink& sink, const Directive& d, va_list* args) {
    const int64_t v = SignedArg(d, args);
    // The magnitude in unsigned arithmetic, so the most negative value is fine.
    const uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char sign = 0;
    // A minus sign has priority, then '+', then blank, so "%+ d" with 5 prints "+5".
    if (v < 0) {
        sign = '-';
    } else if (d.flags & kFlagSign) {
        sign = '+';
    } else if (d.flags & kFlagSpace) {
        sign = ' ';
    }
    PutInteger(sink, d, magnitude, sign);
}

void FormatUnsigned(FormatSink& sink, const Directive& d, va_list* args) {
    // The sign is passed as 0, so the '+' and blank flags have no effect on unsigned conversions.
    PutInteger(sink, d, UnsignedArg(d, args), 0);
}

void FormatPointer(FormatSink& sink, const Directive& d, va_list* args) {
    const void* ptr = va_arg(*args, void*);
    if (ptr == nullptr) {
        static constexpr char kNil[] = "(nil)";
        // A null pointer is laid out as text and bypasses the "0x" prefix.
        PutPadded(sink, d, kNil, sizeof(kNil) - 1);
        return;
    }
    char buf[kDigitBuffer];
    char* const end = buf + kDigitBuffer;
    char* digits = PowerOfTwo(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)), end, 4, kLowerDigits);
    // Pointers take no precision; '0' pads between the prefix and the digits.
    Directive noPrecision = d;
    // PutNumber pads with zeros only when the precision is negative, so "%012.3p" for address
    // 0x1234 still gives "0x0000001234".
    noPrecision.precision = -1;
    PutNumber(sink, noPrecision, "0x", 2, digits, static_cast<size_t>(end - digits), 0);
}

}  // namespace fmt
}  // namespace vimora

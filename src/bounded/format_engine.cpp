// The formatting engine: the directive parser (a small state machine) and the
// main loop that copies ordinary text and dispatches conversions.
#include <cstring>

#include "bounded/format_sink.h"
#include "bounded/securec.h"

namespace vimora {
namespace fmt {
namespace {

// Where the parser stands inside a directive. Normal (outside a directive),
// type (the conversion character) and invalid are the loop's own outcomes.
enum class State : unsigned char { kPercent, kFlag, kWidth, kDot, kPrecision, kSize };

// Limits on widths and precisions: digits stop being accepted once the value
// so far exceeds kDigitLimit; '*' values are bounded as below.
constexpr int kDigitLimit = 21474836;
// Both bounds are ten times kDigitLimit, so a '*' value at its bound is about as large as digits
// can spell, and negating an accepted width cannot overflow.
constexpr int kStarWidthMin = -214748360;
constexpr int kStarPrecisionMax = 214748360;

// The ways ParseDirective can end. With kInvalid, *pos is left untouched and formatting stops;
// with the other two, *pos is where Run continues.
enum class Parsed { kConversion, kInvalid, kLiteralI };

// Letters missing from this list, n among them, are format errors, and so is the terminating zero.
// Convert sends every type it has no case for to FormatFloat, so a letter added here needs its own
// case there.
bool IsConversion(char c) {
    switch (c) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return true;
        default:
            return false;
    }
}

bool IsIntegerConversion(char c) { return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X'; }

// Parses the directive that follows a percent sign. *pos points after the
// percent sign and is left after the conversion character (or after the I
// of an I that is written out as text).
Parsed ParseDirective(const char** pos, va_list* args, Directive& d) {
    const char* p = *pos;
    State state = State::kPercent;
    // These reject digits that follow a '*': "%*5d" is invalid, because the 5 would otherwise be
    // appended to the value taken from the argument.
    bool widthStar = false;
    bool precisionStar = false;
    for (;;) {
        const char c = *p++;
        switch (c) {
            case '0':
                // A zero is a flag only before the width begins. "%05d" sets kFlagZero and then
                // width 5, while in "%10d" the zero falls through and is the second digit of width
                // 10.
                if (state == State::kPercent || state == State::kFlag) {
                    d.flags |= kFlagZero;
                    state = State::kFlag;
                    break;
                }
                [[fallthrough]];
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                const int digit = c - '0';
                if (state == State::kPercent || state == State::kFlag) {
                    d.width = digit;
                    state = State::kWidth;
                } else if (state == State::kWidth && !widthStar) {
                    // Testing before multiplying keeps the result within int: 21474836 may take
                    // one more digit, giving at most 214748369, and a further digit is refused.
                    if (d.width > kDigitLimit) {
                        return Parsed::kInvalid;
                    }
                    d.width = d.width * 10 + digit;
                } else if (state == State::kDot) {
                    // Replaces the 0 that the dot had set.
                    d.precision = digit;
                    state = State::kPrecision;
                } else if (state == State::kPrecision && !precisionStar) {
                    if (d.precision > kDigitLimit) {
                        return Parsed::kInvalid;
                    }
                    d.precision = d.precision * 10 + digit;
                } else {
                    // Digits after a size modifier end up here, as in "%l5d".
                    return Parsed::kInvalid;
                }
                break;
            }
            case '-':
            case '+':
            case ' ':
            case '#':
                // Flags may repeat and come in any order, but not after a width, dot or size.
                if (state != State::kPercent && state != State::kFlag) {
                    return Parsed::kInvalid;
                }
                d.flags |= c == '-' ? kFlagLeft : c == '+' ? kFlagSign : c == ' ' ? kFlagSpace : kFlagAlt;
                state = State::kFlag;
                break;
            case '*':
                if (state == State::kPercent || state == State::kFlag) {
                    // Arguments are taken in the order of the format: width, precision, then the
                    // value in Convert. Because args is a pointer, each read advances the list for
                    // the conversions that follow.
                    const int w = va_arg(*args, int);
                    // Checked before the negation below, which would overflow for INT_MIN.
                    if (w < kStarWidthMin) {
                        return Parsed::kInvalid;
                    }
                    // A negative width means left alignment: -8 acts like "%-8d".
                    if (w < 0) {
                        d.flags |= kFlagLeft;
                        d.width = -w;
                    } else {
                        d.width = w;
                    }
                    widthStar = true;
                    state = State::kWidth;
                } else if (state == State::kDot) {
                    const int prec = va_arg(*args, int);
                    if (prec > kStarPrecisionMax) {
                        return Parsed::kInvalid;
                    }
                    // A negative value counts as no precision at all, so the conversion uses its
                    // default; this differs from an explicit 0.
                    d.precision = prec < 0 ? -1 : prec;
                    precisionStar = true;
                    state = State::kPrecision;
                } else {
                    return Parsed::kInvalid;
                }
                break;
            case '.':
                if (state != State::kPercent && state != State::kFlag && state != State::kWidth) {
                    return Parsed::kInvalid;
                }
                // A dot without digits means precision 0, so "%.f" prints no decimals while "%f"
                // prints six.
                d.precision = 0;
                state = State::kDot;
                break;
            case 'h':
                // One h selects short and a second one char. The size modifiers do not check the
                // state, so they may follow any part of the directive, but afterwards only more
                // modifiers or the conversion are accepted.
                d.intSize = d.intSize == IntSize::kShort ? IntSize::kChar : IntSize::kShort;
                d.sizeH = true;
                state = State::kSize;
                break;
            case 'l':
                // One l selects long and a second one the 64-bit size. sizeWide matters only to c
                // and s, which it makes wide.
                d.intSize = d.intSize == IntSize::kLong ? IntSize::kInt64 : IntSize::kLong;
                d.sizeWide = true;
                state = State::kSize;
                break;
            case 'L':
                // Both fields are set because the conversion is not known yet: FormatFloat looks
                // at longDouble and ignores intSize.
                d.intSize = IntSize::kInt64;
                d.longDouble = true;
                state = State::kSize;
                break;
            case 'q':
            case 'j':
            case 'z':
            case 'Z':
            case 't':
                d.intSize = IntSize::kInt64;
                state = State::kSize;
                break;
            case 'w':
                // Leaves intSize alone, so an integer conversion keeps the size chosen so far.
                d.sizeWide = true;
                state = State::kSize;
                break;
            case 'N':
                // Accepted without effect on the directive, apart from ending its flags, width and
                // precision.
                state = State::kSize;
                break;
            case 'I':
                if (p[0] == '6' && p[1] == '4') {
                    d.intSize = IntSize::kInt64;
                    p += 2;
                } else if (p[0] == '3' && p[1] == '2') {
                    d.intSize = IntSize::kInt32;
                    p += 2;
                } else if (IsIntegerConversion(p[0])) {
                    d.intSize = IntSize::kInt64;
                } else {
                    *pos = p;  // the I is ordinary text; the directive is dropped
                    return Parsed::kLiteralI;
                }
                state = State::kSize;
                break;
            default:
                // As the terminating zero is no conversion, the loop cannot run beyond the end of
                // the format.
                if (!IsConversion(c)) {
                    return Parsed::kInvalid;  // also the end of the format
                }
                d.type = c;
                *pos = p;
                return Parsed::kConversion;
        }
    }
}

// Runs one conversion; false for a format error.
bool Convert(FormatSink& sink, const Directive& d, va_list* args) {
    // Only the character and string conversions can fail, when a wide character has no multibyte
    // form.
    switch (d.type) {
        case 'd':
        case 'i':
            FormatSigned(sink, d, args);
            return true;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            FormatUnsigned(sink, d, args);
            return true;
        case 'p':
            FormatPointer(sink, d, args);
            return true;
        case 'c':
        case 'C':
            return FormatChar(sink, d, args);
        case 's':
        case 'S':
            return FormatString(sink, d, args);
        // Reached only with the letters named here, since ParseDirective lets through just what
        // IsConversion lists.
        default:  // e E f F g G
            FormatFloat(sink, d, args);
            return true;
    }
}

// kDone covers both a finished format and a full sink; the caller tells them apart with Full().
enum class Outcome { kDone, kFormatError };

// Alternates between copying ordinary text and handling one directive, until the format ends, the
// sink is full or an error appears.
Outcome Run(FormatSink& sink, const char* format, va_list* args) {
    const char* p = format;
    for (;;) {
        const char* end = sink.PutLiteral(p);
        // A full sink stops at an ordinary character rather than a percent sign, so it must be
        // ruled out before end + 1 skips that position.
        if (*end == '\0' || sink.Full()) {
            return Outcome::kDone;
        }
        p = end + 1;
        // Only an immediate second percent sign is an escape; "%5%" goes to the parser and is a
        // format error. If this character does not fit, the Full() test in the next round ends the
        // loop.
        if (*p == '%') {
            sink.Put('%');
            ++p;
            continue;
        }
        // A fresh directive each time, so no flag or width carries over from the previous one.
        Directive d;
        switch (ParseDirective(&p, args, d)) {
            case Parsed::kInvalid:
                return Outcome::kFormatError;
            case Parsed::kLiteralI:
                sink.Put('I');
                break;
            case Parsed::kConversion:
                if (!Convert(sink, d, args)) {
                    return Outcome::kFormatError;
                }
                break;
        }
        // Stops before further arguments are read for output that could not be stored.
        if (sink.Full()) {
            return Outcome::kDone;
        }
    }
}

}  // namespace
}  // namespace fmt
}  // namespace vimora

// Returns the number of characters written without the terminating zero, -1 for a format error or
// null pointer, and -2 when the text did not fit.
extern "C" VIMORA_API int SecVsnprintfImpl(char* buffer, size_t size, const char* format, va_list args) {
    constexpr int kFormatError = -1;
    constexpr int kTruncated = -2;
    if (buffer == nullptr) {
        return kFormatError;
    }
    if (size == 0) {
        return kTruncated;  // not even the terminating zero fits; nothing is written
    }
    if (format == nullptr) {
        buffer[0] = '\0';
        return kFormatError;
    }
    // The length must stay representable as an int: a larger buffer is used
    // up to the largest string size only.
    if (size > SECUREC_STRING_MAX_LEN) {
        size = SECUREC_STRING_MAX_LEN;
    }
    // The size is at least 1 here, which the sink needs because it subtracts one for the
    // terminating zero.
    vimora::fmt::FormatSink sink(buffer, size);
    va_list ap;
    // The parameter may have decayed from an array type, so its address need not be a va_list*; a
    // local copy always has the right type. It also leaves the caller's list where it was.
    va_copy(ap, args);
    const auto outcome = vimora::fmt::Run(sink, format, &ap);
    va_end(ap);
    // Truncation takes precedence over a format error and keeps the partial text. With size 4,
    // "abcd" leaves "abc" and returns -2, while "abc" fits exactly and returns 3.
    if (sink.Full()) {
        buffer[size - 1] = '\0';
        return kTruncated;
    }
    if (outcome == vimora::fmt::Outcome::kFormatError) {
        // Text from before the bad directive is already in the buffer; this makes it an empty
        // string.
        buffer[0] = '\0';
        return kFormatError;
    }
    sink.Terminate();
    return static_cast<int>(sink.Length());
}

// The formatting engine against the C library's snprintf on random
// well-formed directives with random arguments, and the bounded wrappers'
// result rules on random destination sizes and counts.
//
// The generator keeps to what both are meant to agree on: no null strings or
// pointers, integer precisions up to 512, no precision on %p or %c, no sign
// flags on %p, and the engine's own size modifiers (I64, I32, I, w, N, q, Z)
// are given to the C library as their standard spelling.
#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format_call.h"

namespace {

// The argument kinds a directive may consume.
enum class Kind { kInt, kInt64, kDouble, kLongDouble, kString, kWideString, kPointer };

struct Arg {
    Kind kind = Kind::kInt;
    int i = 0;
    long long ll = 0;
    double d = 0;
    long double ld = 0;
    const char* s = nullptr;
    const wchar_t* ws = nullptr;
    const void* p = nullptr;
};

// One directive as the engine sees it and as the C library sees it, with
// the star values it consumes before its value.
struct Directive {
    std::string engine;
    std::string libc;
    bool starWidth = false;
    int width = 0;
    bool starPrecision = false;
    int precision = 0;
    Arg value;
};

const char* const kStrings[] = {
    "", "a", "abc", "hello world", "[%-25s - %-4d] is not a format here", "0123456789abcdefghijklmnopqrstuvwxyz"};
const wchar_t* const kWideStrings[] = {L"", L"w", L"wide", L"0123456789 ABCDEFGHIJ"};

struct ModifierPair {
    const char* engine;
    const char* libc;
    bool is64;
};
// Integer size modifiers and their standard spelling.
const ModifierPair kIntModifiers[] = {
    {"", "", false},   {"hh", "hh", false}, {"h", "h", false},  {"l", "l", true},  {"ll", "ll", true},
    {"L", "ll", true}, {"q", "ll", true},   {"j", "j", true},   {"z", "z", true},  {"Z", "z", true},
    {"t", "t", true},  {"I64", "ll", true}, {"I32", "", false}, {"I", "ll", true}, {"N", "", false},
    {"w", "", false},  {"Nll", "ll", true},
};
// For e f g: the engine reads a double for all of these except L.
const ModifierPair kFloatModifiers[] = {
    {"", "", false}, {"l", "", false}, {"N", "", false}, {"q", "", false}, {"ll", "", false}, {"I64", "", false},
};

class Generator {
public:
    explicit Generator(uint64_t seed) : mRng(seed) {}

    int Below(int n) { return static_cast<int>(mRng() % static_cast<uint64_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(static_cast<int>(N))];
    }

    std::string Literal() {
        static const char* const kPieces[] = {"", "", "a", "xyz ", " - ", "%%", "[", "] ", "I", "\t", "100%% "};
        std::string s;
        const int n = Below(3);
        for (int k = 0; k < n; ++k) {
            s += Pick(kPieces);
        }
        return s;
    }

    // pairShape: the width is always '*' and the precision digits or absent,
    // so that every directive of a pair takes (int, value).
    Directive Make(bool pairShape) {
        Directive d;
        std::string flags, modE, modL;
        char type;
        bool allowPrecision = true;
        int maxPrecision = 40;
        switch (Below(9)) {
            case 0:
            case 1: {  // signed
                type = Pick({'d', 'i'});
                flags = Flags("-+ 0");
                const auto& m = Pick(kIntModifiers);
                modE = m.engine;
                modL = m.libc;
                d.value = IntValue(m.is64);
                maxPrecision = Chance(5) ? 512 : 30;
                break;
            }
            case 2:
            case 3: {  // unsigned
                type = Pick({'u', 'o', 'x', 'X'});
                flags = Flags("-+ #0");
                const auto& m = Pick(kIntModifiers);
                modE = m.engine;
                modL = m.libc;
                d.value = IntValue(m.is64);
                maxPrecision = Chance(5) ? 512 : 30;
                break;
            }
            case 4:  // pointer
                type = 'p';
                flags = Flags("-#0");
                modE = Chance(20) ? "N" : "";
                allowPrecision = false;
                d.value.kind = Kind::kPointer;
                d.value.p = reinterpret_cast<const void*>(static_cast<uintptr_t>(Int64()) | 1u);
                break;
            case 5: {  // character, narrow or wide
                flags = Flags("-0");
                allowPrecision = false;
                d.value.kind = Kind::kInt;
                static const char* const kCharForms[][3] = {
                    {"c", "", ""}, {"c", "l", "l"}, {"c", "w", "l"}, {"C", "", "l"}, {"C", "h", ""}};
                const auto& f = Pick(kCharForms);
                type = f[0][0];
                modE = f[1];
                modL = f[2];
                // Any byte narrow; wide ones only where the C locale has a form.
                d.value.i = modL[0] == 'l' ? (Chance(5) ? 0 : ' ' + Below(95)) : Below(256);
                break;
            }
            case 6: {  // string, narrow or wide
                flags = Flags("-0");
                maxPrecision = 40;
                static const char* const kStringForms[][3] = {{"s", "", ""},   {"s", "N", ""}, {"s", "l", "l"},
                                                              {"s", "w", "l"}, {"S", "", "l"}, {"S", "h", ""}};
                const auto& f = Pick(kStringForms);
                type = f[0][0];
                modE = f[1];
                modL = f[2];
                const bool wide = modL[0] == 'l';
                if (wide) {
                    d.value.kind = Kind::kWideString;
                    d.value.ws = Pick(kWideStrings);
                } else {
                    d.value.kind = Kind::kString;
                    d.value.s = Pick(kStrings);
                }
                break;
            }
            default: {  // floating point
                type = Pick({'e', 'E', 'f', 'F', 'g', 'G'});
                flags = Flags("-+ #0");
                maxPrecision = Chance(5) ? 600 : 25;
                if (Chance(30)) {
                    modE = modL = "L";
                    d.value.kind = Kind::kLongDouble;
                    d.value.ld = LongDoubleValue();
                } else {
                    const auto& m = Pick(kFloatModifiers);
                    modE = m.engine;
                    modL = m.libc;
                    d.value.kind = Kind::kDouble;
                    d.value.d = DoubleValue();
                }
                break;
            }
        }
        // The C library spells C and S as lc and ls (given in modL above).
        const char typeL = (type == 'C' || type == 'S') ? static_cast<char>(type + ('a' - 'A')) : type;

        std::string width;
        const int widthForm = Below(3);  // none, digits, star
        const int maxWidth = Chance(3) ? 700 : 30;
        if (pairShape || widthForm == 2) {
            d.starWidth = true;
            d.width = Below(2 * maxWidth + 1) - maxWidth;
            width = "*";
        } else if (widthForm == 1) {
            width = std::to_string(1 + Below(maxWidth));
        }
        std::string precision;
        if (allowPrecision) {
            const int form = Below(4);  // none, digits, star, lone dot
            if (form == 1 || (pairShape && form == 2)) {
                precision = "." + std::to_string(Below(maxPrecision + 1));
            } else if (form == 2) {
                d.starPrecision = true;
                d.precision = Below(maxPrecision + 6) - 5;  // negative means absent
                precision = ".*";
            } else if (form == 3) {
                precision = ".";
            }
        }
        // glibc pads a left-aligned float with '0' on the right once any
        // printf extension is registered in the process (libquadmath, which
        // OpenCV pulls in, registers one), so that text is no reference there;
        // the case table pins the engine's blanks.
        const bool isFloat = std::string("eEfFgG").find(type) != std::string::npos;
        if (isFloat && (flags.find('-') != std::string::npos || (d.starWidth && d.width < 0))) {
            flags.erase(std::remove(flags.begin(), flags.end(), '0'), flags.end());
        }
        d.engine = "%" + flags + width + precision + modE + type;
        d.libc = "%" + flags + width + precision + modL + typeL;
        return d;
    }

private:
    std::string Flags(const char* allowed) {
        std::string f;
        for (const char* c = allowed; *c; ++c) {
            if (Chance(20)) {
                f += *c;
            }
        }
        return f;
    }
    long long Int64() {
        switch (Below(6)) {
            case 0:
                return Pick({0LL, 1LL, -1LL, LLONG_MIN, LLONG_MAX, static_cast<long long>(INT_MIN), 255LL, 256LL});
            case 1:
                return static_cast<long long>(mRng());
            case 2:
                return Below(1000) - 500;
            default:
                return static_cast<long long>(mRng() >> Below(64)) * (Chance(50) ? -1 : 1);
        }
    }
    Arg IntValue(bool is64) {
        Arg a;
        const long long v = Int64();
        if (is64) {
            a.kind = Kind::kInt64;
            a.ll = v;
        } else {
            a.kind = Kind::kInt;
            a.i = static_cast<int>(static_cast<unsigned long long>(v));
        }
        return a;
    }
    double DoubleValue() {
        const double inf = std::numeric_limits<double>::infinity();
        switch (Below(5)) {
            case 0:
                return Pick({0.0, -0.0, 0.5, 2.5, 1e308, -1e-300, 5e-324, inf, -inf, std::nan(""), 0.125, 9.9999995});
            case 1: {  // any bit pattern
                const uint64_t bits = mRng();
                double v;
                memcpy(&v, &bits, sizeof(v));
                return v;
            }
            default:
                return std::ldexp(static_cast<double>(mRng() >> 11), Below(120) - 90) * (Chance(50) ? -1 : 1);
        }
    }
    long double LongDoubleValue() {
        if (Chance(20)) {
            return Pick({1e4000L, -1e-4000L, 0.1L, std::numeric_limits<long double>::max()});
        }
        return static_cast<long double>(DoubleValue()) / 3.0L;
    }

    std::mt19937_64 mRng;
};

constexpr size_t kFullSize = 16384;

// Calls fn with the directive's arguments in order (star width, star
// precision, value), each as its own type.
template <class Fn>
int WithArgs(const Directive& d, Fn&& fn) {
    auto withValue = [&](auto... stars) {
        const Arg& a = d.value;
        switch (a.kind) {
            case Kind::kInt:
                return fn(stars..., a.i);
            case Kind::kInt64:
                return fn(stars..., a.ll);
            case Kind::kDouble:
                return fn(stars..., a.d);
            case Kind::kLongDouble:
                return fn(stars..., a.ld);
            case Kind::kString:
                return fn(stars..., a.s);
            case Kind::kWideString:
                return fn(stars..., a.ws);
            default:
                return fn(stars..., a.p);
        }
    };
    if (d.starWidth && d.starPrecision) {
        return withValue(d.width, d.precision);
    }
    if (d.starWidth) {
        return withValue(d.width);
    }
    if (d.starPrecision) {
        return withValue(d.precision);
    }
    return withValue();
}

// The same for a pair-shaped directive: star width, then the value.
template <class Fn>
int WithWidthAndValue(const Directive& d, Fn&& fn) {
    const Arg& a = d.value;
    switch (a.kind) {
        case Kind::kInt:
            return fn(d.width, a.i);
        case Kind::kInt64:
            return fn(d.width, a.ll);
        case Kind::kDouble:
            return fn(d.width, a.d);
        case Kind::kLongDouble:
            return fn(d.width, a.ld);
        case Kind::kString:
            return fn(d.width, a.s);
        case Kind::kWideString:
            return fn(d.width, a.ws);
        default:
            return fn(d.width, a.p);
    }
}

// Everything one format with its arguments must satisfy, given the
// C library's text as the expectation.
class Checker {
public:
    explicit Checker(uint64_t seed) : mRng(seed) {}

    template <class... A>
    void Run(const std::string& engineFormat, const std::string& libcFormat, A... args) {
        if (mFailures >= 10) {
            return;
        }
        std::vector<char> full(kFullSize);
        const int len = snprintf(full.data(), full.size(), libcFormat.c_str(), args...);
        ASSERT_GE(len, 0) << libcFormat;
        ASSERT_LT(static_cast<size_t>(len), kFullSize) << libcFormat;
        const std::string expected(full.data(), static_cast<size_t>(len));
        const char* fmt = engineFormat.c_str();
        const std::string what = "engine \"" + engineFormat + "\" libc \"" + libcFormat + "\"";

        Expect(what + " full", format_test::Engine(kFullSize, fmt, args...), len, expected);

        const size_t size = 1 + mRng() % (static_cast<size_t>(len) + 2);
        if (static_cast<size_t>(len) < size) {
            Expect(what + " size " + std::to_string(size), format_test::Engine(size, fmt, args...), len, expected);
        } else {
            Expect(what + " size " + std::to_string(size), format_test::Engine(size, fmt, args...), -2,
                   expected.substr(0, size - 1));
        }

        const size_t destSize = 1 + mRng() % (static_cast<size_t>(len) + 3);
        const size_t count = mRng() % (static_cast<size_t>(len) + 3);
        const bool direct = (mRng() & 1) != 0;  // the variadic forms, or the va_list forms
        const std::string where = " destSize " + std::to_string(destSize) + " count " + std::to_string(count);
        const size_t n = static_cast<size_t>(len);
        format_test::Outcome got;
        if (direct) {
            format_test::GuardedDestination b(destSize);
            got = b.Finish(snprintf_s(b.Data(), destSize, count, fmt, args...));
        } else {
            got = format_test::SnprintfS(destSize, count, fmt, args...);
        }
        if (destSize > count) {
            Expect(what + " snprintf_s" + where, got, n <= count ? len : -1,
                   n <= count ? expected : expected.substr(0, count));
        } else {
            Expect(what + " snprintf_s" + where, got, n < destSize ? len : -1, n < destSize ? expected : std::string());
        }
        if (direct) {
            format_test::GuardedDestination b(destSize);
            got = b.Finish(snprintf_truncated_s(b.Data(), destSize, fmt, args...));
        } else {
            got = format_test::TruncatedS(destSize, fmt, args...);
        }
        Expect(what + " snprintf_truncated_s" + where, got, n < destSize ? len : static_cast<int>(destSize - 1),
               n < destSize ? expected : expected.substr(0, destSize - 1));
    }

private:
    // The text is compared byte for byte over its known length, since a %c
    // of 0 puts a zero byte inside it.
    void Expect(const std::string& what, const format_test::Outcome& got, int rc, const std::string& text) {
        bool ok = got.rc == rc && got.guardIntact && got.buffer.size() > text.size() &&
                  std::equal(text.begin(), text.end(), got.buffer.begin()) && got.buffer[text.size()] == '\0';
        if (!ok) {
            ++mFailures;
            ADD_FAILURE() << what << ": rc " << got.rc << " (expected " << rc << "), text \""
                          << std::string(got.buffer.begin(),
                                         got.buffer.begin() +
                                             static_cast<std::ptrdiff_t>(std::min(got.buffer.size(), text.size() + 1)))
                          << "\" (expected \"" << text << "\")" << (got.guardIntact ? "" : ", wrote past the end");
        }
    }

    std::mt19937_64 mRng;
    int mFailures = 0;
};

uint64_t Seed() {
    const char* env = getenv("VIMORA_FORMAT_SEED");
    return env != nullptr ? strtoull(env, nullptr, 0) : 20261222;
}

TEST(FormatDifferential, SingleDirectivesMatchTheCLibrary) {
    const uint64_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    Checker check(seed ^ 0x5bd1e995);
    for (int k = 0; k < 6000; ++k) {
        const Directive d = gen.Make(false);
        const std::string before = gen.Literal();
        const std::string after = gen.Literal();
        WithArgs(d, [&](auto... args) {
            check.Run(before + d.engine + after, before + d.libc + after, args...);
            return 0;
        });
    }
}

TEST(FormatDifferential, DirectivePairsConsumeArgumentsInOrder) {
    const uint64_t seed = Seed() + 1;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    Checker check(seed ^ 0x5bd1e995);
    for (int k = 0; k < 3000; ++k) {
        const Directive a = gen.Make(true);
        const Directive b = gen.Make(true);
        const std::string mid = gen.Literal();
        WithWidthAndValue(a, [&](auto... first) {
            return WithWidthAndValue(b, [&](auto... second) {
                check.Run("[%-25s - %-4d] " + a.engine + mid + b.engine, "[%-25s - %-4d] " + a.libc + mid + b.libc,
                          "FunctionName", 123, first..., second...);
                return 0;
            });
        });
    }
}

}  // namespace

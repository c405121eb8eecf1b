// Floating-point conversions e E f F g G, handed to the C library's
// formatter with the directive's flags, width and precision, in a working
// area sized for the longest text the conversion can produce.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bounded/format_sink.h"

namespace vimora {
namespace fmt {
namespace {

constexpr int kDefaultPrecision = 6;
// Room for the integer digits, sign, point and exponent of any value.
constexpr size_t kDoubleExtra = 351;
constexpr size_t kLongDoubleExtra = 4974;
// Larger precisions make the conversion write nothing.
constexpr int kDoubleMaxPrecision = 214748011;
constexpr int kLongDoubleMaxPrecision = 214743388;
// Areas up to this size live on the stack, larger ones on the heap.
constexpr size_t kStackArea = 512;

struct FreeDeleter {
    void operator()(char* p) const noexcept { free(p); }
};

// "%" flags "*.*" [L] type: width and precision are passed as arguments.
void BuildConversion(const Directive& d, char* out) {
    static constexpr struct {
        unsigned flag;
        char c;
    } kFlags[] = {{kFlagLeft, '-'}, {kFlagSign, '+'}, {kFlagSpace, ' '}, {kFlagAlt, '#'}, {kFlagZero, '0'}};
    *out++ = '%';
    for (const auto& f : kFlags) {
        if (d.flags & f.flag) {
            *out++ = f.c;
        }
    }
    *out++ = '*';
    *out++ = '.';
    *out++ = '*';
    if (d.longDouble) {
        *out++ = 'L';
    }
    *out++ = d.type;
    *out = '\0';
}

}  // namespace

void FormatFloat(FormatSink& sink, const Directive& d, va_list* args) {
    long double longValue = 0;
    double value = 0;
    if (d.longDouble) {
        longValue = va_arg(*args, long double);
    } else {
        value = va_arg(*args, double);
    }
    int precision = d.precision < 0 ? kDefaultPrecision : d.precision;
    if (precision == 0 && (d.type == 'g' || d.type == 'G')) {
        precision = 1;
    }
    if (precision > (d.longDouble ? kLongDoubleMaxPrecision : kDoubleMaxPrecision)) {
        return;
    }
    size_t area = static_cast<size_t>(precision) + (d.longDouble ? kLongDoubleExtra : kDoubleExtra);
    const size_t width = static_cast<size_t>(d.width);
    if (width > area) {
        area = width + 2;
    }

    char conversion[16];
    BuildConversion(d, conversion);

    char stackArea[kStackArea];
    char* text = stackArea;
    std::unique_ptr<char, FreeDeleter> heapArea;
    if (area > kStackArea) {
        heapArea.reset(static_cast<char*>(malloc(area)));
        if (!heapArea) {
            return;
        }
        text = heapArea.get();
    }
    const int n = d.longDouble ? snprintf(text, area, conversion, d.width, precision, longValue)
                               : snprintf(text, area, conversion, d.width, precision, value);
    if (n < 0 || static_cast<size_t>(n) >= area) {
        return;  // the text does not fit its area
    }
    sink.Put(text, static_cast<size_t>(n));
}

}  // namespace fmt
}  // namespace vimora

// Character and string conversions: c C s S, narrow and wide. Wide
// characters are converted to their multibyte form one by one.
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "bounded/format_sink.h"

namespace vimora {
namespace fmt {
namespace {

constexpr char kNull[] = "(null)";

// l or w selects the wide form of c and s; C and S are wide unless h is given.
bool IsWide(const Directive& d) {
    if (d.type == 'C' || d.type == 'S') {
        return !d.sizeH;
    }
    return d.sizeWide;
}

// The multibyte form of wc, written to mb; 0 when it has none (the form of
// a zero character is one byte).
size_t Multibyte(wchar_t wc, char (&mb)[MB_LEN_MAX]) {
    mbstate_t state{};
    const size_t n = wcrtomb(mb, wc, &state);
    return n > sizeof(mb) ? 0 : n;
}

size_t PadOf(const Directive& d, size_t len) {
    const size_t width = static_cast<size_t>(d.width);
    return width > len ? width - len : 0;
}

// Bytes of the multibyte form of ws, at most limit bytes and never part of a
// character; false when a character has no multibyte form.
bool WideLength(const wchar_t* ws, size_t limit, size_t* out) {
    size_t total = 0;
    char mb[MB_LEN_MAX];
    for (; *ws != L'\0' && total < limit; ++ws) {
        const size_t n = Multibyte(*ws, mb);
        if (n == 0) {
            return false;
        }
        if (n > limit - total) {
            break;
        }
        total += n;
    }
    *out = total;
    return true;
}

// Writes the multibyte form of ws, exactly len bytes of it (as measured by
// WideLength).
void PutWide(FormatSink& sink, const wchar_t* ws, size_t len) {
    char mb[MB_LEN_MAX];
    size_t done = 0;
    for (; done < len && !sink.Full(); ++ws) {
        const size_t n = Multibyte(*ws, mb);
        if (n == 0) {
            break;  // not reached: WideLength checked every character
        }
        sink.Put(mb, n);
        done += n;
    }
}

}  // namespace

void PutPadded(FormatSink& sink, const Directive& d, const char* text, size_t len) {
    const size_t pad = PadOf(d, len);
    if (d.flags & kFlagLeft) {
        sink.Put(text, len);
        sink.Fill(' ', pad);
    } else {
        sink.Fill(' ', pad);
        sink.Put(text, len);
    }
}

bool FormatChar(FormatSink& sink, const Directive& d, va_list* args) {
    if (!IsWide(d)) {
        const char c = static_cast<char>(va_arg(*args, int));
        PutPadded(sink, d, &c, 1);
        return true;
    }
    const wint_t wc = va_arg(*args, wint_t);
    char mb[MB_LEN_MAX];
    const size_t n = Multibyte(static_cast<wchar_t>(wc), mb);
    if (n == 0) {
        return false;
    }
    PutPadded(sink, d, mb, n);
    return true;
}

bool FormatString(FormatSink& sink, const Directive& d, va_list* args) {
    const size_t limit = d.precision < 0 ? SIZE_MAX : static_cast<size_t>(d.precision);
    if (!IsWide(d)) {
        const char* s = va_arg(*args, const char*);
        if (s == nullptr) {
            s = kNull;
        }
        PutPadded(sink, d, s, d.precision < 0 ? strlen(s) : strnlen(s, limit));
        return true;
    }
    const wchar_t* ws = va_arg(*args, const wchar_t*);
    if (ws == nullptr) {
        PutPadded(sink, d, kNull, strnlen(kNull, limit));
        return true;
    }
    size_t len = 0;
    if (!WideLength(ws, limit, &len)) {
        return false;
    }
    const size_t pad = PadOf(d, len);
    if (!(d.flags & kFlagLeft)) {
        sink.Fill(' ', pad);
    }
    PutWide(sink, ws, len);
    if (d.flags & kFlagLeft) {
        sink.Fill(' ', pad);
    }
    return true;
}

}  // namespace fmt
}  // namespace vimora

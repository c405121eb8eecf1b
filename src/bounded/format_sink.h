// The output side of the formatting engine: a bounded character sink and the
// parsed form of one conversion directive.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace vimora {
namespace fmt {

// Writes at most `room` characters into the caller's buffer; the last byte of
// the buffer is kept for the terminating zero. Once a character did not fit
// the sink is full and writes nothing more.
class FormatSink {
public:
    FormatSink(char* buffer, size_t size) : mBegin(buffer), mCur(buffer), mRoom(size - 1) {}

    void Put(char c) {
        if (mRoom == 0) {
            mFull = true;
            return;
        }
        *mCur++ = c;
        --mRoom;
    }
    void Put(const char* s, size_t n) {
        if (n > mRoom) {
            n = mRoom;
            mFull = true;
        }
        // Most pieces are a few characters: a plain loop beats a call.
        if (n <= kShortRun) {
            for (size_t i = 0; i < n; ++i) {
                mCur[i] = s[i];
            }
        } else {
            memcpy(mCur, s, n);
        }
        mCur += n;
        mRoom -= n;
    }
    void Fill(char c, size_t n) {
        if (n > mRoom) {
            n = mRoom;
            mFull = true;
        }
        if (n <= kShortRun) {
            for (size_t i = 0; i < n; ++i) {
                mCur[i] = c;
            }
        } else {
            memset(mCur, c, n);
        }
        mCur += n;
        mRoom -= n;
    }
    // Copies ordinary text up to the next percent sign or the end of the
    // format; returns where it stopped.
    const char* PutLiteral(const char* s) {
        char* cur = mCur;
        char* const end = mCur + mRoom;
        while (*s != '%' && *s != '\0') {
            if (cur == end) {
                mFull = true;
                break;
            }
            *cur++ = *s++;
        }
        mRoom -= static_cast<size_t>(cur - mCur);
        mCur = cur;
        return s;
    }

    bool Full() const { return mFull; }
    size_t Length() const { return static_cast<size_t>(mCur - mBegin); }
    // Terminates what was written (the reserved last byte always exists).
    void Terminate() { *mCur = '\0'; }

private:
    static constexpr size_t kShortRun = 16;

    char* mBegin;
    char* mCur;
    size_t mRoom;
    bool mFull = false;
};

// Argument size chosen by the size modifiers.
enum class IntSize : unsigned char { kInt, kChar, kShort, kLong, kInt64, kInt32 };

enum Flag : unsigned {
    kFlagLeft = 1u << 0,   // '-'
    kFlagSign = 1u << 1,   // '+'
    kFlagSpace = 1u << 2,  // ' '
    kFlagAlt = 1u << 3,    // '#'
    kFlagZero = 1u << 4,   // '0'
};

// One parsed directive. width 0 means none; precision < 0 means absent.
struct Directive {
    unsigned flags = 0;
    int width = 0;
    int precision = -1;
    IntSize intSize = IntSize::kInt;
    bool sizeH = false;       // an h was given (narrow c/s, C/S)
    bool sizeWide = false;    // an l or w was given (wide c/s)
    bool longDouble = false;  // L: long double for e/f/g
    char type = 0;
};

// The conversions; each consumes its value from *args. A false result is a
// format error (a wide character that has no multibyte form).
void FormatSigned(FormatSink& sink, const Directive& d, va_list* args);
void FormatUnsigned(FormatSink& sink, const Directive& d, va_list* args);
void FormatPointer(FormatSink& sink, const Directive& d, va_list* args);
bool FormatChar(FormatSink& sink, const Directive& d, va_list* args);
bool FormatString(FormatSink& sink, const Directive& d, va_list* args);
void FormatFloat(FormatSink& sink, const Directive& d, va_list* args);

// Writes text padded to the directive's width with blanks (in front, or after
// it with '-').
void PutPadded(FormatSink& sink, const Directive& d, const char* text, size_t len);

}  // namespace fmt
}  // namespace vimora

#include <cstdarg>

#include "log/log.h"

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);

// Forwards unchanged to the platform log; the prefix is part of each format.
extern "C" VIMORA_API int Quvio_Print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int ret = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return ret;
}

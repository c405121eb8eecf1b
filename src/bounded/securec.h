// The library's bounds-checked memory, string and formatting routines.
// Exported with C linkage so that other code in the process may call them.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "vimora/vimora.h"

#define EOK 0
#define SEC_INVALID 22         // destination pointer null; destination untouched
#define SEC_RANGE 34           // destination size 0 or above the maximum; untouched
#define SEC_INVALID_RESET 150  // source pointer null; destination reset
#define SEC_RANGE_RESET 162    // data does not fit, or count above the maximum; reset
#define SEC_OVERLAP_RESET 182  // source and destination overlap; reset

#define SECUREC_MEM_MAX_LEN 0x7FFFFFFFUL
#define SECUREC_STRING_MAX_LEN 0x7FFFFFFFUL
#define SECUREC_PRINT_MAX_COUNT 0x7FFFFFFEUL

extern "C" {
VIMORA_API int memcpy_s(void* dest, size_t destSize, const void* src, size_t count);
VIMORA_API int memcpy_sOptAsm(void* dest, size_t destSize, const void* src, size_t count);
VIMORA_API int memcpy_sOptTc(void* dest, size_t destSize, const void* src, size_t count);
VIMORA_API int memset_s(void* dest, size_t destSize, int c, size_t count);
VIMORA_API int memset_sOptAsm(void* dest, size_t destSize, int c, size_t count);
VIMORA_API int memset_sOptTc(void* dest, size_t destSize, int c, size_t count);
VIMORA_API int strncpy_s(char* dest, size_t destSize, const char* src, size_t count);
VIMORA_API int strncat_s(char* dest, size_t destSize, const char* src, size_t count);
VIMORA_API int strncpy_error(char* dest, size_t destSize, const char* src, size_t count);
VIMORA_API const char* GetZlSecureCVersion(unsigned short* versionOut);

VIMORA_API int snprintf_s(char* dest, size_t destSize, size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
VIMORA_API int vsnprintf_s(char* dest, size_t destSize, size_t count, const char* format, va_list args);
VIMORA_API int snprintf_truncated_s(char* dest, size_t destSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
VIMORA_API int vsnprintf_truncated_s(char* dest, size_t destSize, const char* format, va_list args);
// The formatting engine: the length written, -1 for a format error, -2 when
// the text did not fit (buffer[size - 1] is then 0). A null buffer or format
// gives -1, a size of 0 gives -2 without writing; sizes above
// SECUREC_STRING_MAX_LEN are used up to that maximum.
VIMORA_API int SecVsnprintfImpl(char* buffer, size_t size, const char* format, va_list args);
}

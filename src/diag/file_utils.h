// Whole-file helpers and the PPM-like image dump writers.
//
// Results are TRetCode values (0 success). The *Data forms refuse relative
// paths (any "./" or "../"); ReadFile/WriteFile take the path as given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/unique_file.h"
#include "vimora/vimora.h"

namespace vimora {

// Creates the last component of path (mode 0755) when it does not exist.
// Only one level is created: a missing parent makes it fail.
TRetCode CreateDir(const char* path);

// Size of the file in bytes, 0 when it cannot be examined.
int64_t GetFileSize(const char* path);
// As GetFileSize, and -1 for a null path.
int64_t GetSize(const char* path);

// True when path contains "./" (which "../" also contains); logs the refusal.
// A null path counts as relative (it cannot be trusted either).
bool IsRelativePath(const char* path);

// Opens path for reading only when it is a regular file (links followed):
// a directory, a device or a pipe in place of a data file gives null without
// blocking, and *why (when not null) says "is missing", "is not a regular
// file" or "cannot be opened". *size receives the size of the opened file.
UniqueFile OpenRegularFile(const char* path, int64_t* size, const char** why);

// Reads exactly len bytes from the start of the file.
TRetCode ReadFile(const char* path, void* buf, size_t len);
// Creates or truncates the file and writes len bytes.
TRetCode WriteFile(const char* path, const void* data, size_t len);

// Reads up to len bytes of an absolute path; a partial read succeeds.
TRetCode ReadData(const char* path, void* buf, size_t len);
// Creates or truncates the file at an absolute path and writes len bytes.
TRetCode WriteData(const char* path, const void* data, size_t len);
// Appends len bytes to the file at an absolute path.
TRetCode AppendData(const char* path, const void* data, size_t len);

// Image dump files: a short text header, then height * stride * channels
// little-endian elements. The 8-bit, 32-bit integer and float images are
// written as floats, 64-bit floats narrowed to float, 16-bit values unchanged.
TRetCode SaveImage(const char* path, const float* data, int height, int stride, int channels);
TRetCode WritePPMUChar(const char* path, const uint8_t* data, int height, int stride, int channels);
TRetCode WritePPMShort(const char* path, const int16_t* data, int height, int stride, int channels);
TRetCode WritePPMInt(const char* path, const int32_t* data, int height, int stride, int channels);
TRetCode WritePPMFloat(const char* path, const float* data, int height, int stride, int channels);
TRetCode WritePPMDouble(const char* path, const double* data, int height, int stride, int channels);

}  // namespace vimora

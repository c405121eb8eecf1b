/*
 * Reads and writes files for the dumps and reports failures as TRetCode, usually with a log line.
 * The helpers hold the shared checks and take the caller's name, so that their messages point to
 * the function that was called. Image writers check path, size and buffer before opening, then
 * write a text header and the raw elements; byte and 32-bit images are first widened to float and
 * handed to SaveImage. ReadFile and WriteFile accept relative paths, while the data and image
 * functions refuse them. Writers flush before they report success, since stdio may hold bytes back
 * until then.
 */
#include "diag/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "shared/ret_code.h"
#include "log/log.h"
#include "base/unique_file.h"

namespace vimora {
namespace {

const char* Shown(const char* path) { return path != nullptr ? path : "(null)"; }

// Clamps counts for the "%d" of log lines: 3000000000 is shown as 2147483647. The results
// themselves are compared as size_t.
int AsInt(size_t v) { return v > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// A buffer argument may be null only when nothing is to be moved.
bool BadBuffer(const void* p, size_t len, const char* path, const char* func) {
    if (p == nullptr && len > 0) {
        VLOG_AS(kLogError, func, "invalid buffer %p for %s", p, Shown(path));
        return true;
    }
    return false;
}

// Elements of an image dump; false for negative sizes or a count that does
// not fit in memory.
bool ElementCount(int height, int stride, int channels, size_t* n, const char* func) {
    size_t hs = 0;
    // Signs are tested before the casts, which would turn -1 into a huge size_t. The tests run
    // left to right, so *n is read only once the multiplication has filled it; its bound keeps the
    // byte count from wrapping for elements up to a double. 480 rows, stride 640 and 3 channels
    // give 921600; a zero size gives 0 and is accepted.
    if (height < 0 || stride < 0 || channels < 0 ||
        __builtin_mul_overflow(static_cast<size_t>(height), static_cast<size_t>(stride), &hs) ||
        __builtin_mul_overflow(hs, static_cast<size_t>(channels), n) || *n > SIZE_MAX / sizeof(double)) {
        VLOG_AS(kLogError, func, "invalid image size: height[%d] stride[%d] channels[%d]", height, stride, channels);
        return false;
    }
    return true;
}

// std::max_element returns the end pointer for an empty range, which must not be read, so no
// elements give 0. The search starts from the first element, not from 0: {-3, -1} gives -1.
template <typename T>
T MaxElement(const T* data, size_t n) {
    return n == 0 ? T(0) : *std::max_element(data, data + n);
}

// Finishes a dump file: the data after the header, then the stream's error state.
TRetCode WriteBody(FILE* fp, const void* data, size_t elemSize, size_t n, const char* func) {
    const size_t written = n == 0 ? 0 : fwrite(data, elemSize, n, fp);
    // fflush forces the buffered bytes out, so a full disk is reported here and not lost at the
    // close.
    if (written != n || fflush(fp) != 0 || ferror(fp) != 0) {
        VLOG_AS(kLogError, func, "write file ERROR!");
        return RC_RWFailed;
    }
    return RC_OK;
}

// The three float headers; images converted from 64-bit floats carry their
// maximum in the one-channel header too.
void WriteFloatHeader(FILE* fp, int h, int s, int c, float maxVal, bool fromDouble) {
    // The stride stands where a width would, followed by the rows: 2 rows, stride 4, 3 channels
    // and maximum 1.5 give the lines "P8", "4 2" and "1.500000". Only the "P9" form states its
    // channel count.
    if (c == 1) {
        if (fromDouble) {
            fprintf(fp, "P7\n%d %d\n%f\n", s, h, static_cast<double>(maxVal));
        } else {
            fprintf(fp, "P7\n%d %d\n00000000000\n", s, h);
        }
    } else if (c == 3) {
        fprintf(fp, "P8\n%d %d\n%f\n", s, h, static_cast<double>(maxVal));
    } else {
        fprintf(fp, "P9\n%d %d\n%d\n%f\n", s, h, c, static_cast<double>(maxVal));
    }
}

// Refuses a null or relative path with the writer's own wording.
bool RefusedImagePath(const char* path, bool spaced, const char* func) {
    if (path != nullptr && !IsRelativePath(path)) {
        return false;
    }
    if (spaced) {
        VLOG_AS(kLogError, func, "your input filename contains relative signs! file: %s", Shown(path));
    } else {
        VLOG_AS(kLogError, func, "your input filename contains relative signs!file: %s", Shown(path));
    }
    return true;
}

UniqueFile OpenImageFile(const char* path, const char* func) {
    UniqueFile fp = OpenFile(path, "wb");
    if (!fp) {
        VLOG_AS(kLogError, func, "Please check output filename: %s", path);
    }
    return fp;
}

// Converts n elements to float for the float writer.
template <typename T>
std::unique_ptr<float[]> ToFloats(const T* data, size_t n) {
    std::unique_ptr<float[]> out(new (std::nothrow) float[n == 0 ? 1 : n]);
    if (out) {
        for (size_t i = 0; i < n; ++i) {
            // A float holds integers exactly up to 16777216; larger 32-bit values may be rounded,
            // as 16777217 is to 16777216.
            out[i] = static_cast<float>(data[i]);
        }
    }
    return out;
}

}  // namespace

TRetCode CreateDir(const char* path) {
    if (path == nullptr) {
        return RC_InvalidArgument;
    }
    struct stat st;
    // Only a path that does not exist leads to mkdir; one already there returns RC_OK, so the call
    // can be repeated for the same directory.
    if (stat(path, &st) == 0 || errno != ENOENT) {
        return RC_OK;
    }
    VLOGI("directory %s is not exist, create ...", path);
    if (mkdir(path, 0755) != 0) {
        VLOGW("create dir %s failed.", path);
        return RC_RWFailed;
    }
    return RC_OK;
}

// A result of 0 stands for an empty file as well as for a null path or a failed stat; GetSize
// below sets null apart with -1.
int64_t GetFileSize(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t GetSize(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    return GetFileSize(path);
}

bool IsRelativePath(const char* path) {
    if (path == nullptr) {
        return true;
    }
    // A plain text search, with nothing resolved: "/data/../x" is found by the "./" inside "../".
    // Null counts as relative, so callers refuse it as well.
    if (strstr(path, "./") != nullptr) {  // also finds "../"
        VLOG_AS(kLogError, "IsRelativePath", "it is not absulate path");
        return true;
    }
    return false;
}

// On success *size, if wanted, is set; on failure the result is null, *size stays untouched and
// *why gets a fixed phrase that the caller must not free. Both pointers may be null.
UniqueFile OpenRegularFile(const char* path, int64_t* size, const char** why) {
    const char* reason = "cannot be opened";
    UniqueFile fp;
    struct stat st;
    if (path == nullptr) {
        reason = "is missing";
    } else if (stat(path, &st) != 0) {
        reason = errno == ENOENT ? "is missing" : "cannot be opened";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "is not a regular file";
    } else {
        // Non-blocking, so that a pipe put in place after the check cannot
        // stall the open; the descriptor is checked again once open.
        const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // The descriptor belongs to this function until fdopen succeeds, hence the close calls by
        // hand on the failing branches; afterwards the UniqueFile owns it. O_NONBLOCK is cleared
        // before the stream is made, so that later reads behave as usual.
        if (fd >= 0) {
            // fstat refills st from the open descriptor, so the size reported is that of the file
            // being read, even if path was replaced after the first check.
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                reason = "is not a regular file";
                (void)close(fd);
            } else if (const int flags = fcntl(fd, F_GETFL); flags < 0 ||
                                                             fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
                                                             (fp = UniqueFile(fdopen(fd, "rb"))) == nullptr) {
                (void)close(fd);
            } else if (size != nullptr) {
                *size = static_cast<int64_t>(st.st_size);
            }
        }
    }
    if (!fp && why != nullptr) {
        *why = reason;
    }
    return fp;
}

namespace {

// The file at path opened in mode, or null after "fopen %s failed" under
// the caller's name.
UniqueFile OpenOrLog(const char* func, const char* path, const char* mode) {
    UniqueFile fp = path != nullptr ? OpenFile(path, mode) : nullptr;
    if (!fp) {
        VLOG_AS(kLogError, func, "fopen %s failed\n", Shown(path));
    }
    return fp;
}

}  // namespace

TRetCode ReadFile(const char* path, void* buf, size_t len) {
    if (BadBuffer(buf, len, path, __func__)) {
        return RC_InvalidArgument;
    }
    const char* why = nullptr;
    UniqueFile fp = OpenRegularFile(path, nullptr, &why);
    if (!fp) {
        VLOGE("%s %s", Shown(path), why);
        VLOGE("fopen %s failed\n", Shown(path));
        return RC_OpenFailed;
    }
    const size_t got = len == 0 ? 0 : fread(buf, 1, len, fp.get());
    // The full len bytes are required: with 10 bytes in the file, len 12 fails and len 8 succeeds,
    // leaving the rest unread.
    if (got != len) {
        VLOGE("read file Error:%s! size = %d, read = %d", path, AsInt(len), AsInt(got));
        return RC_RWFailed;
    }
    VLOGD("raed %s success.", path);
    return RC_OK;
}

TRetCode WriteFile(const char* path, const void* data, size_t len) {
    if (BadBuffer(data, len, path, __func__)) {
        return RC_InvalidArgument;
    }
    UniqueFile fp = OpenOrLog(__func__, path, "wb");
    if (!fp) {
        return RC_OpenFailed;
    }
    size_t put = len == 0 ? 0 : fwrite(data, 1, len, fp.get());
    if (fflush(fp.get()) != 0) {
        put = 0;  // nothing is known to have reached the file
    }
    if (put != len) {
        VLOGE("write file Error:%s! size = %d, write = %d", path, AsInt(len), AsInt(put));
        return RC_RWFailed;
    }
    VLOGD("wirte %s success.", path);
    return RC_OK;
}

namespace {

// The checks of the data readers and writers: an absolute path, then a
// buffer for the bytes; logged under the caller's name.
TRetCode CheckedDataPath(const char* func, const char* path, const void* buf, size_t len) {
    // A refused path gives RC_OpenFailed here, while AppendData and the image writers give
    // RC_InvalidArgument.
    if (path == nullptr || IsRelativePath(path)) {
        VLOG_AS(kLogError, func, "file %s is Relative path", Shown(path));
        return RC_OpenFailed;
    }
    if (BadBuffer(buf, len, path, func)) {
        return RC_InvalidArgument;
    }
    return RC_OK;
}

}  // namespace

TRetCode ReadData(const char* path, void* buf, size_t len) {
    const TRetCode checked = CheckedDataPath(__func__, path, buf, len);
    if (checked != RC_OK) {
        return checked;
    }
    UniqueFile fp = OpenFile(path, "rb");
    if (!fp) {
        VLOGE("open file Error:%s!", path);
        return RC_OpenFailed;
    }
    const size_t got = len == 0 ? 0 : fread(buf, 1, len, fp.get());
    // Unlike in ReadFile, a short read is a success: with 10 bytes in the file and len 12 the
    // caller gets RC_OK though only 10 bytes were filled. A read of nothing fails, and so does a
    // len of 0.
    if (got == 0) {
        VLOGE("read file Error:%s len = %d buf = %.*s!", path, AsInt(got), buf != nullptr ? AsInt(len) : 0,
              buf != nullptr ? static_cast<const char*>(buf) : "");
        return RC_RWFailed;
    }
    VLOGI("read %s success.", path);
    return RC_OK;
}

TRetCode WriteData(const char* path, const void* data, size_t len) {
    const TRetCode checked = CheckedDataPath(__func__, path, data, len);
    if (checked != RC_OK) {
        return checked;
    }
    UniqueFile fp = OpenFile(path, "wb");
    if (!fp) {
        // Saved at once, since the logging calls may change errno.
        const int err = errno;
        VLOGE("open file[%s] Error:%s!", path, strerror(err));
        return RC_OpenFailed;
    }
    const size_t put = len == 0 ? 0 : fwrite(data, 1, len, fp.get());
    if (put != len || fflush(fp.get()) != 0) {
        VLOGE("write file Error:%s!", path);
        return RC_RWFailed;
    }
    VLOGI("wirte %s success.", path);
    return RC_OK;
}

TRetCode AppendData(const char* path, const void* data, size_t len) {
    // Null data is refused even for a len of 0, which WriteData accepts.
    if (path == nullptr || data == nullptr) {
        VLOGE("input parameters ERROR! fileName[%p], input_data[%p]", static_cast<const void*>(path), data);
        return RC_InvalidArgument;
    }
    if (IsRelativePath(path)) {
        VLOGE("your input filename contains relative signs! file: %s", path);
        return RC_InvalidArgument;
    }
    UniqueFile fp = OpenFile(path, "ab+");
    if (!fp) {
        VLOGE("open file ERROR! fileName[%s]", path);
        return RC_OpenFailed;
    }
    size_t put = len == 0 ? 0 : fwrite(data, 1, len, fp.get());
    if (fflush(fp.get()) != 0) {
        put = 0;
    }
    if (put != len) {
        VLOGE("write file ERROR! sizeOfData[%d], writenSize[%d]", AsInt(len), AsInt(put));
        return RC_RWFailed;
    }
    return RC_OK;
}

namespace {

// The checks every image writer makes, in this order (path, element count,
// buffer), then the opened file: RC_OK with *fp open and *n elements, or the
// refusal, logged under the writer's name.
TRetCode OpenCheckedImage(const char* func, const char* path, bool spaced, const void* data, int height, int stride,
                          int channels, size_t* n, UniqueFile* fp) {
    if (RefusedImagePath(path, spaced, func)) {
        return RC_InvalidArgument;
    }
    // ElementCount must come first, as it fills the *n that BadBuffer reads. Here *n counts
    // elements, not bytes; BadBuffer only asks whether it is 0. Both run before the open, whose
    // "wb" mode empties an existing file.
    if (!ElementCount(height, stride, channels, n, func) || BadBuffer(data, *n, path, func)) {
        return RC_InvalidArgument;
    }
    *fp = OpenImageFile(path, func);
    if (!*fp) {
        return RC_OpenFailed;
    }
    return RC_OK;
}

}  // namespace

TRetCode SaveImage(const char* path, const float* data, int height, int stride, int channels) {
    size_t n = 0;
    UniqueFile fp;
    const TRetCode opened = OpenCheckedImage(__func__, path, false, data, height, stride, channels, &n, &fp);
    if (opened != RC_OK) {
        return opened;
    }
    // The maximum takes a full pass over the data before the header can be written. The elements
    // follow as raw floats in the machine's byte order.
    WriteFloatHeader(fp.get(), height, stride, channels, MaxElement(data, n), false);
    return WriteBody(fp.get(), data, sizeof(float), n, __func__);
}

TRetCode WritePPMFloat(const char* path, const float* data, int height, int stride, int channels) {
    return SaveImage(path, data, height, stride, channels);
}

namespace {

// The widening writers: the elements as floats through SaveImage, every
// line under the writer's own name. The byte writer's allocation message
// also names the (null) buffer.
template <typename T>
TRetCode SaveWidened(const char* func, const char* path, const T* data, int height, int stride, int channels,
                     bool namesBuffer) {
    size_t n = 0;
    // The count is worked out here because ToFloats reads n elements of data; SaveImage repeats it
    // for the converted copy. The path is checked only there, after the conversion.
    if (!ElementCount(height, stride, channels, &n, func) || BadBuffer(data, n, path, func)) {
        return RC_InvalidArgument;
    }
    std::unique_ptr<float[]> tmp = ToFloats(data, n);
    if (!tmp) {
        if (namesBuffer) {
            VLOG_AS(kLogError, func, "malloc memory ERROR! pTmpResult[%p]", static_cast<void*>(tmp.get()));
        } else {
            VLOG_AS(kLogError, func, "malloc memory ERROR!");
        }
        return RC_OutOfMemory;
    }
    const TRetCode ret = SaveImage(path, tmp.get(), height, stride, channels);
    if (ret != RC_OK) {
        VLOG_AS(kLogError, func, "saveimage return ERROR[%s]!", RetCodeName(ret));
    }
    return ret;
}

}  // namespace

TRetCode WritePPMUChar(const char* path, const uint8_t* data, int height, int stride, int channels) {
    // Each byte becomes a 4-byte float: 480 rows, stride 640 and 1 channel give 307200 elements
    // and 1228800 bytes after the header.
    return SaveWidened(__func__, path, data, height, stride, channels, true);
}

TRetCode WritePPMInt(const char* path, const int32_t* data, int height, int stride, int channels) {
    return SaveWidened(__func__, path, data, height, stride, channels, false);
}

TRetCode WritePPMShort(const char* path, const int16_t* data, int height, int stride, int channels) {
    size_t n = 0;
    UniqueFile fp;
    const TRetCode opened = OpenCheckedImage(__func__, path, true, data, height, stride, channels, &n, &fp);
    if (opened != RC_OK) {
        return opened;
    }
    // The elements keep their 16 bits, and the maximum is printed as an integer in all three
    // headers, the one-channel one included.
    const int maxVal = MaxElement(data, n);
    if (channels == 1) {
        fprintf(fp.get(), "P7\n%d %d\n%d\n", stride, height, maxVal);
    } else if (channels == 3) {
        fprintf(fp.get(), "P8\n%d %d\n%d\n", stride, height, maxVal);
    } else {
        fprintf(fp.get(), "P9\n%d %d\n%d\n%d\n", stride, height, channels, maxVal);
    }
    return WriteBody(fp.get(), data, sizeof(int16_t), n, __func__);
}

TRetCode WritePPMDouble(const char* path, const double* data, int height, int stride, int channels) {
    size_t n = 0;
    UniqueFile fp;
    const TRetCode opened = OpenCheckedImage(__func__, path, true, data, height, stride, channels, &n, &fp);
    if (opened != RC_OK) {
        return opened;
    }
    std::unique_ptr<float[]> tmp = ToFloats(data, n);
    if (!tmp) {
        VLOGE("malloc memory ERROR!");
        return RC_OutOfMemory;
    }
    // The maximum comes from the converted floats, the values actually written, and true puts it
    // in the one-channel header as well.
    WriteFloatHeader(fp.get(), height, stride, channels, MaxElement(tmp.get(), n), true);
    return WriteBody(fp.get(), tmp.get(), sizeof(float), n, __func__);
}

}  // namespace vimora

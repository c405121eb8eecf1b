/*
 * Keeps one path buffer, mPrefix, whose first mPrefixLen characters are the session directory and
 * whose rest takes the file name of each dump. ResetDumpSession has to run first: it builds the
 * directory and sets the length, and until then PlaceName refuses names. A dump call then takes
 * mLock, checks the switch and its arguments, places its name and hands the full path to the file
 * writers. Once dumping is turned off, ResetDumpSession returns early, so it stays off for the
 * life of the object.
 */
#include "diag/dump.h"

#include <sys/time.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "shared/ret_code.h"
#include "bounded/securec.h"
#include "diag/file_utils.h"
#include "log/log.h"
#include "log/property.h"
#include "log/switches.h"
#include "vimora_build_paths.h"

namespace vimora {
namespace {

// Leaves room in the 256 bytes of mPrefix: 128 for the directory, 1 for a slash and at most 24 for
// the session name make 153, so a file name of up to 102 characters still fits before the
// terminating null.
constexpr size_t kMaxDumpDirLen = 128;
constexpr uint32_t kMaxImgFormat = 0x8FFFF;

}  // namespace

CDump& CDump::GetSingleton() {
    // A derived type gives the singleton access to the protected constructor.
    struct Instance : CDump {
        Instance() : CDump(VIMORA_DUMP_DIR, VIMORA_DUMP_SESSION_FILE) {}
    };
    static Instance instance;
    return instance;
}

CDump::CDump(const char* dumpDir, const char* sessionFile)
    : mDumpDir(dumpDir),
      mSessionFile(sessionFile),
      mPrefix{},
      mSession{},
      mPrefixLen(0),
      mDumpEnabled(Switches().dumpEnable) {
    int userType = 0;
    CPropertyInterface::GetPropertyVal("ro.logsystem.usertype", userType, 0);
    if (userType == 1 || userType == 6) {
        mDumpEnabled = false;  // user builds never dump
    }
}

CDump::~CDump() {
    (void)memset_s(mPrefix, sizeof(mPrefix), 0, sizeof(mPrefix));
    mPrefixLen = 0;
    mDumpEnabled = false;
}

bool CDump::DumpEnabled() {
    std::lock_guard<std::mutex> lock(mLock);
    return mDumpEnabled;
}

std::string CDump::SessionDir() {
    std::lock_guard<std::mutex> lock(mLock);
    // mPrefix may still end in the name of the last dump, so the copy stops at mPrefixLen.
    return std::string(mPrefix, strnlen(mPrefix, static_cast<size_t>(mPrefixLen)));
}

void CDump::ResetDumpSession() {
    std::lock_guard<std::mutex> lock(mLock);
    VLOGI("dump %d %s, use %s to enable debug log", mDumpEnabled ? 1 : 0, mPrefix, "vendor.Vimora.dump.enable");
    if (!mDumpEnabled) {
        return;
    }
    if (memset_s(mPrefix, sizeof(mPrefix), 0, sizeof(mPrefix)) != EOK) {
        VLOGW("errx != EOK! it will not open dump!");
        DisableDump();
        return;
    }
    const size_t dirLen = mDumpDir.size();
    (void)strncpy_s(mPrefix, sizeof(mPrefix), mDumpDir.c_str(), sizeof(mPrefix) - 1);
    VLOGI("mPrefix = %s", mPrefix);
    mPrefixLen = static_cast<int>(strlen(mPrefix));
    if (dirLen > kMaxDumpDirLen) {
        VLOGW("dump dir [%s] is too long, maybe cause overflow risk, disable dump", mDumpDir.c_str());
        DisableDump();
        return;
    }
    if (IsRelativePath(mPrefix)) {
        VLOGW("dump dir [%s] is relative path, may cause risk, disable dump", mPrefix);
        DisableDump();
        return;
    }
    if (CreateDir(mPrefix) != RC_OK) {
        return;  // dumping stays on; the dump writes report their failures
    }

    struct timeval now = {};
    gettimeofday(&now, nullptr);
    // The low 20 bits of this count end the session name and tell apart sessions begun within the
    // same second. They run from 0 to 1048575, so the field has six or seven digits: 1048618 ms
    // gives 42, printed as 000042.
    const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    const time_t seconds = now.tv_sec;
    struct tm local = {};
    struct tm* p = localtime_r(&seconds, &local);
    if (p == nullptr) {
        VLOGW("p = nullpttr! it will not open dump!");
        DisableDump();
        return;
    }
    if (memset_s(mSession, sizeof(mSession), 0, sizeof(mSession)) != EOK) {
        VLOGW("errx != EOK! it will not open dump!");
        DisableDump();
        return;
    }
    (void)snprintf_truncated_s(mSession, sizeof(mSession), "%04d%02d%02d_%02d%02d%02d_%06d/", p->tm_year + 1900,
                               p->tm_mon + 1, p->tm_mday, p->tm_hour, p->tm_min, p->tm_sec,
                               static_cast<int>(nowMs & 0xFFFFF));

    // The session name is to become a child of the dump directory, so the slash is added only
    // where the setting lacks it: "/d" and "/d/" both give "/d/".
    if (mPrefixLen > 0 && mPrefix[mPrefixLen - 1] != '/') {
        (void)strncat_s(mPrefix, sizeof(mPrefix), "/", 1);
    }
    (void)strncat_s(mPrefix, sizeof(mPrefix), mSession, strlen(mSession));
    const TRetCode made = CreateDir(mPrefix);
    // Tells tools where this session's files are; a failure is only logged.
    (void)WriteData(mSessionFile.c_str(), mPrefix, strlen(mPrefix));
    mDumpEnabled = made == RC_OK;
    // Taken after both appends, as PlaceName writes from this offset on; a shorter length would
    // let file names overwrite the session name.
    mPrefixLen = static_cast<int>(strlen(mPrefix));
    VLOGI("current dump prefix: %s len: %d", mPrefix, mPrefixLen);
}

// Needs mLock held, because it changes the shared mPrefix. With mPrefixLen 40 the room is 216
// bytes, so a name of 215 characters fits with its terminating null and one of 216 is refused
// rather than cut.
bool CDump::PlaceName(const char* name) {
    // Before any session the prefix holds no directory: writing the bare
    // name would land in the working directory.
    if (mPrefixLen <= 0) {
        return false;
    }
    const size_t room = sizeof(mPrefix) - static_cast<size_t>(mPrefixLen);
    if (strlen(name) >= room) {
        return false;
    }
    return strncpy_s(mPrefix + mPrefixLen, room, name, room - 1) == EOK;
}

// The body of the byte form, under the lock; its lines name DumpRawData.
void CDump::DumpRawDataLocked(const char* name, const void* data, int size, bool append) {
    if (!mDumpEnabled) {
        return;
    }
    // Also catches the -1 that the stage form passes for a byte count outside int.
    if (name == nullptr || data == nullptr || size < 1) {
        VLOG_AS(kLogWarn, "DumpRawData", "invalid input: file[%s] data[%p] size[%d]", name != nullptr ? name : "(null)",
                data, size);
        return;
    }
    if (!PlaceName(name)) {
        VLOG_AS(kLogWarn, "DumpRawData", "dump %s failed!", name);
        return;
    }
    const size_t bytes = static_cast<size_t>(size);
    const TRetCode ret = append ? AppendData(mPrefix, data, bytes) : WriteData(mPrefix, data, bytes);
    if (ret != RC_OK) {
        VLOG_AS(kLogWarn, "DumpRawData", "write file [%s] failed: %s", name, RetCodeName(ret));
    }
}

void CDump::DumpRawData(const char* name, const void* data, int size, bool append) {
    // std::mutex is not recursive, so methods that already hold the lock call DumpRawDataLocked
    // instead of this one.
    std::lock_guard<std::mutex> lock(mLock);
    DumpRawDataLocked(name, data, size, append);
}

void CDump::DumpRawData(const char* name, const void* data, int width, int height, int stride, float bytesPerElement,
                        bool append) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mDumpEnabled) {
        return;
    }
    if (name == nullptr || data == nullptr) {
        VLOGW("invalid input: file[%s] data[%p]", name != nullptr ? name : "(null)", data);
        return;
    }
    char fileName[kNameSize] = {0};
    NormalizeFileName(name, fileName, sizeof(fileName), width, height, stride);
    // The product is formed in 64 bits, so height * stride cannot overflow int. For 1080 rows,
    // stride 1920 and 1.5 bytes per element the result is 2073600 * 1.5 = 3110400 bytes.
    const float bytes = static_cast<float>(static_cast<int64_t>(height) * stride) * bytesPerElement;
    // Truncated as an int would be; a count outside int (or not a number) is
    // refused as an invalid size instead of being converted.
    const bool inRange = bytes > static_cast<float>(INT_MIN) && bytes < static_cast<float>(INT_MAX);
    // INT_MAX becomes 2147483648 as a float, hence the strict comparison above: a value equal to
    // it would not fit in an int.
    const int size = inRange ? static_cast<int>(bytes) : -1;
    DumpRawDataLocked(fileName, data, size, append);
}

void CDump::DumpImage(const char* name, STImgBuffer image) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mDumpEnabled) {
        return;
    }
    if (name == nullptr || image.data == nullptr) {
        VLOGW("invalid input: file[%s] data[%p]", name != nullptr ? name : "(null)", image.data);
        return;
    }
    char fileName[kNameSize] = {0};
    NormalizeFileName(name, fileName, sizeof(fileName), image.width, image.height, image.stride);
    if (!PlaceName(fileName)) {
        VLOGW("dump %s failed!", name);
        return;
    }
    const uint32_t type = image.format >> 16;
    // Formats without a writer return without a log line. 0x50003 gives type 5 and goes on,
    // 0x40000 and 0x90000 stop here, and after this test the default case can only mean 8.
    if (image.format > kMaxImgFormat || type == 4 || type == 6) {
        return;
    }
    TRetCode ret = RC_OK;
    switch (type) {
        case 0:
        case 1:
            // The stride is passed as the row length, so row padding is written too; width goes
            // only into the file name.
            ret = WritePPMUChar(mPrefix, static_cast<const uint8_t*>(image.data), image.height, image.stride,
                                image.channels);
            break;
        case 2:
        case 3:
            ret = WritePPMShort(mPrefix, static_cast<const int16_t*>(image.data), image.height, image.stride,
                                image.channels);
            break;
        case 5:
            ret = WritePPMInt(mPrefix, static_cast<const int32_t*>(image.data), image.height, image.stride,
                              image.channels);
            break;
        case 7:
            ret = WritePPMFloat(mPrefix, static_cast<const float*>(image.data), image.height, image.stride,
                                image.channels);
            break;
        default:  // 8
            ret = WritePPMDouble(mPrefix, static_cast<const double*>(image.data), image.height, image.stride,
                                 image.channels);
            break;
    }
    if (ret != RC_OK) {
        VLOGW("write %s failed!", mPrefix);
    }
}

void CDump::DumpFile(const char* path) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mDumpEnabled) {
        return;
    }
    // GetSize gives -1 for a null path and 0 when the file cannot be examined, so past this test
    // path is not null. The upper bound is there because DumpRawDataLocked takes an int.
    const int64_t size = GetSize(path);
    if (size < 1 || size > INT_MAX) {
        VLOGW("dump %s failed!", path != nullptr ? path : "(null)");
        return;
    }
    // Up to 2 GiB: an allocation failure is reported, never thrown.
    std::unique_ptr<char[]> content(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!content) {
        VLOGE("dump %s failed! no memory for %lld bytes", path, static_cast<long long>(size));
        return;
    }
    if (ReadFile(path, content.get(), static_cast<size_t>(size)) != RC_OK) {
        VLOGW("dump %s failed!", path);
        return;
    }
    DumpRawDataLocked(kPlatformCfgName, content.get(), static_cast<int>(size), false);
}

// Builds the stage file names: "in.raw" with 640, 480 and 656 becomes
// "in_WH#640x480_stride#656.raw", and plain "in" becomes "in_WH#640x480_stride#656.yuv". Only the
// last dot splits the name.
void CDump::NormalizeFileName(const char* name, char* out, size_t outSize, int w, int h, int s) {
    if (out == nullptr || outSize == 0) {
        return;
    }
    out[0] = '\0';
    if (name == nullptr) {
        return;
    }
    const size_t limit = outSize < kNameSize ? outSize : kNameSize;  // at most 127 characters
    const char* dot = strrchr(name, '.');
    if (dot == nullptr) {
        (void)snprintf_truncated_s(out, limit, "%s_WH#%dx%d_stride#%d.yuv", name, w, h, s);
    } else {
        (void)snprintf_truncated_s(out, limit, "%.*s_WH#%dx%d_stride#%d%s", static_cast<int>(dot - name), name, w, h, s,
                                   dot);
    }
}

}  // namespace vimora

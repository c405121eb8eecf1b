// The process-wide debug dump facility.
//
// With the dump switch on, every initialisation starts a session directory
// under the dump directory and the stages write their buffers into it. Every
// dump call returns at once when dumping is off; failures are only logged.
// Dump calls are serialised, so stages may dump from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace vimora {

// The image descriptor of DumpImage. The element type sits in bits 16 and up
// of format: 0 or 1 uint8, 2 or 3 int16, 5 int32, 7 float, 8 double.
struct STImgBuffer {
    uint32_t format;
    int channels;  // interleaved channels per pixel
    const void* data;
    int width;   // used in the file name
    int height;  // rows
    int stride;  // elements per row per channel (the header's width)
};

// Element types of STImgBuffer::format, shifted into place.
constexpr uint32_t kImgTypeU8 = 0u << 16;
constexpr uint32_t kImgTypeS16 = 2u << 16;
constexpr uint32_t kImgTypeS32 = 5u << 16;
constexpr uint32_t kImgTypeF32 = 7u << 16;
constexpr uint32_t kImgTypeF64 = 8u << 16;

class CDump {
public:
    static constexpr size_t kPrefixSize = 256;
    static constexpr size_t kSessionSize = 128;
    static constexpr size_t kNameSize = 128;
    // Name under which DumpFile stores the file it copies.
    static constexpr const char* kPlatformCfgName = "PlatformConfig.xml";

    // The one instance, made at first use; samples the dump switch then.
    static CDump& GetSingleton();

    virtual ~CDump();
    CDump(const CDump&) = delete;
    CDump& operator=(const CDump&) = delete;

    // Starts a new session directory (once per initialisation).
    void ResetDumpSession();

    void DumpRawData(const char* name, const void* data, int size, bool append);
    // The stage form: the name gets "_WH#wxh_stride#s" and the byte count is
    // height * stride * bytesPerElement, truncated.
    void DumpRawData(const char* name, const void* data, int width, int height, int stride, float bytesPerElement,
                     bool append);
    void DumpImage(const char* name, STImgBuffer image);
    // Copies a file into the session directory as kPlatformCfgName.
    void DumpFile(const char* path);

    // Inserts "_WH#%dx%d_stride#%d" before the last '.' of name (or appends
    // it with ".yuv" when there is none); at most 127 characters.
    static void NormalizeFileName(const char* name, char* out, size_t outSize, int w, int h, int s);

    bool DumpEnabled();
    // The directory part of the current dump path (empty before a session).
    std::string SessionDir();

protected:
    // dumpDir is the root of the session directories, sessionFile the file
    // that receives the current session path. Used by GetSingleton with the
    // build's settings; tests construct their own with other roots.
    CDump(const char* dumpDir, const char* sessionFile);

private:
    void DumpRawDataLocked(const char* name, const void* data, int size, bool append);
    // Places name behind the directory part of mPrefix; false when it does not fit.
    bool PlaceName(const char* name);
    void DisableDump() { mDumpEnabled = false; }

    std::mutex mLock;
    const std::string mDumpDir;
    const std::string mSessionFile;
    char mPrefix[kPrefixSize];
    char mSession[kSessionSize];
    int mPrefixLen;
    bool mDumpEnabled;
};

}  // namespace vimora

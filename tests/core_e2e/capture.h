// Captures for the entry-point tests: the image and the stacked masks live
// in the allocator stand-in's shared memory, each against an inaccessible
// page, with the caller's parameter and output blocks beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/synthetic_capture.h"
#include "vimora/vimora.h"

namespace e2e {

// Geometry of a synthetic capture (drawn by the shared test support).
using vimora_test::SyntheticScene;

// The fields of the caller's TestInfos, copied out of the packed record
// (whose fields are unaligned) so that tests can compare them.
struct Diag {
    char VMversion[40];
    int32_t modelOutput0Offset;
    float modelOutput0Scale;
    int32_t faceCheckRet;
    int32_t maskCheckRet;
    int32_t initRet;
    int32_t processRet;
    float initCostTime;
    float procCostTime;
    float PreProcGpuCostTime;
    float NetCostTime;
    float PostProcGpuCostTime;
};
Diag DiagOf(const TestInfos& t);

// One capture: buffers, blocks, and the bytes as the caller filled them.
class Capture {
public:
    static std::unique_ptr<Capture> Synthetic(const SyntheticScene& scene = {});
    // The bundled sample portrait (samples/portrait.*), or null with a reason
    // in *why when it is not there.
    static std::unique_ptr<Capture> Sample(uint8_t rawType, std::string* why);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    AiLutInput in{};
    AiLutOutput out{};
    Diag Infos() const { return DiagOf(out.testInfos); }

    uint8_t* image = nullptr;  // wStride x hStride x 3 / 2 bytes
    size_t imageBytes = 0;
    uint8_t* mask = nullptr;  // the stacked masks, mask wStride x mask rows
    size_t maskBytes = 0;

    // The image bytes as the caller filled them (stride padding included).
    const std::vector<uint8_t>& OriginalImage() const { return mOriginalImage; }
    bool ImageUnchanged() const;
    // Restores the blocks as the caller filled them (Init rewrites the mask
    // fields) and, with image true, the image bytes.
    void Restore(bool image = true);
    // The caller's pixels (stride padding excluded) of luma and chroma that differ from the original.
    size_t ChangedImageBytes() const;
    // Bytes of the stride padding (luma and chroma rows, and rows below the
    // image) that differ from the original.
    size_t ChangedPaddingBytes() const;
    // The image as packed RGB (the library's CPU conversion).
    std::vector<uint8_t> Rgb() const;

    // Takes the blocks and the image as they are now as the caller's.
    void Commit() { Snapshot(); }

    // Runs Init, Process and DeInit; returns the three results.
    struct Results {
        int init = 1, process = 1, deinit = 1;
    };
    Results RunAll();

private:
    Capture() = default;
    void Allocate(size_t imageBytes, size_t maskBytes);
    void Snapshot();

    AiLutInput mPristine{};
    std::vector<uint8_t> mOriginalImage;
    std::vector<uint8_t> mOriginalMask;
};

// The captured log lines joined, one a line (for failure messages).
std::string LogText();

// The data bundle of the build (tuning file, tables, models, kernels).
std::string DataDir();

// Live resources the library could leak, measured once the driver has freed
// the imports released so far (it may do so just after a call returned).
struct Resources {
    size_t pooledBuffers = 0;
    size_t clObjects = 0;
    size_t clImports = 0;
    size_t fds = 0;
    size_t mappings = 0;       // every line of /proc/self/maps
    size_t namedMappings = 0;  // those with a path: files, shared memory (memfd)
};
Resources Measure();
std::string ToString(const Resources& r);

// A copy of the data bundle made of symbolic links, without the files named
// in `without` and with the files of `replace` (relative path, content).
class DataCopy {
public:
    explicit DataCopy(const std::vector<std::string>& without,
                      const std::vector<std::pair<std::string, std::string>>& replace = {});
    ~DataCopy();
    DataCopy(const DataCopy&) = delete;
    DataCopy& operator=(const DataCopy&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

}  // namespace e2e

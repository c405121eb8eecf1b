#include "pocl_binary_check.h"

#include <cstring>

namespace vimora_cl_layer {
namespace {

// The container, all integers little-endian:
//   header: "poclbin\0", device id u64, version u32, kernel count u32,
//           flags u64, root entry count u32, build hash (41 bytes: the
//           hash's two-level cache directory name and a NUL)
//   each root entry: its byte count u64, then files
//   each kernel: record size u64, files' byte count u64, argument info
//           size u32, name, argument count u32, local count u32, required
//           work-group size 3 x u64, local sizes (count x u64),
//           attributes, argument metadata flags u64, per argument (access
//           u32, address u32, type qualifier u64, type u32, type size u32,
//           name, type name), then files
//   a string: length u32 and its bytes; a file: its path and its content,
//   both strings, the path relative to the program's cache directory.
constexpr char kMagic[8] = {'p', 'o', 'c', 'l', 'b', 'i', 'n', '\0'};
constexpr size_t kHashBytes = 41;
constexpr size_t kHeaderBytes = 8 + 8 + 4 + 4 + 8 + 4 + kHashBytes;
// PoCL's pthread device serialises one root entry (the program's bitcode).
constexpr uint32_t kRootEntries = 1;
// Bounds well above any real program, below what PoCL can hold safely: it
// allocates a kernel's argument table on the stack, and joins file paths to
// its cache directory in a 1024-byte buffer.
constexpr uint32_t kMaxKernels = 4096;
constexpr uint32_t kMaxArgs = 1024;
constexpr uint32_t kMaxLocals = 1024;
constexpr uint32_t kMaxNameBytes = 1024;
constexpr uint32_t kMaxPathBytes = 512;

class Reader {
public:
    Reader(const unsigned char* p, size_t n) : mP(p), mN(n) {}
    size_t Left() const { return mN - mAt; }
    size_t At() const { return mAt; }
    bool U32(uint32_t* v) { return Int(v); }
    bool U64(uint64_t* v) { return Int(v); }
    bool Skip(uint64_t n) {
        if (n > Left()) {
            return false;
        }
        mAt += static_cast<size_t>(n);
        return true;
    }
    // A string of at most maxBytes; its bytes stay in the buffer.
    bool Str(uint32_t maxBytes, const unsigned char** s, uint32_t* len) {
        if (!U32(len) || *len > maxBytes || *len > Left()) {
            return false;
        }
        *s = mP + mAt;
        mAt += *len;
        return true;
    }

private:
    template <typename T>
    bool Int(T* v) {
        if (sizeof(T) > Left()) {
            return false;
        }
        T out = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            out |= static_cast<T>(mP[mAt + i]) << (8 * i);
        }
        mAt += sizeof(T);
        *v = out;
        return true;
    }
    const unsigned char* mP;
    size_t mN;
    size_t mAt = 0;
};

// A path PoCL may join to its cache directory: absolute within it, printable,
// no empty, "." or ".." component.
bool SafeRelativePath(const unsigned char* s, uint32_t len) {
    if (len < 2 || s[0] != '/') {
        return false;
    }
    uint32_t componentStart = 1;
    for (uint32_t i = 1; i <= len; ++i) {
        if (i == len || s[i] == '/') {
            const uint32_t n = i - componentStart;
            if (n == 0 || (n == 1 && s[componentStart] == '.') ||
                (n == 2 && s[componentStart] == '.' && s[componentStart + 1] == '.')) {
                return false;
            }
            componentStart = i + 1;
            continue;
        }
        if (s[i] < 0x20 || s[i] > 0x7e) {
            return false;
        }
    }
    return true;
}

// The files of one entry, exactly `bytes` long.
std::string FilesProblem(Reader& r, uint64_t bytes, const char* where) {
    if (bytes > r.Left()) {
        return std::string(where) + ": its files run past the end";
    }
    const size_t end = r.At() + static_cast<size_t>(bytes);
    while (r.At() < end) {
        const unsigned char* path = nullptr;
        uint32_t pathLen = 0;
        if (!r.Str(kMaxPathBytes, &path, &pathLen) || r.At() > end) {
            return std::string(where) + ": a file name runs past its entry";
        }
        if (!SafeRelativePath(path, pathLen)) {
            return std::string(where) + ": a file name leaves the program's cache directory";
        }
        uint32_t contentLen = 0;
        if (!r.U32(&contentLen) || r.At() > end || contentLen > end - r.At()) {
            return std::string(where) + ": a file's content runs past its entry";
        }
        r.Skip(contentLen);
    }
    return "";
}

// The build hash names the program's cache directory: "XX/" then letters.
bool SafeHash(const unsigned char* h) {
    if (h[kHashBytes - 1] != '\0' || h[2] != '/') {
        return false;
    }
    for (size_t i = 0; i + 1 < kHashBytes; ++i) {
        if (i != 2 && !(h[i] >= 'A' && h[i] <= 'Z')) {
            return false;
        }
    }
    return true;
}

std::string KernelProblem(Reader& r, uint32_t index) {
    const std::string where = "kernel record " + std::to_string(index);
    const size_t start = r.At();
    uint64_t recordBytes = 0;
    uint64_t filesBytes = 0;
    uint32_t argInfoBytes = 0;
    if (!r.U64(&recordBytes) || !r.U64(&filesBytes) || !r.U32(&argInfoBytes)) {
        return where + ": cut short";
    }
    if (recordBytes > r.Left() + (r.At() - start) || filesBytes > recordBytes) {
        return where + ": its size runs past the end";
    }
    const size_t end = start + static_cast<size_t>(recordBytes);
    const unsigned char* s = nullptr;
    uint32_t len = 0;
    uint32_t args = 0;
    uint32_t locals = 0;
    if (!r.Str(kMaxNameBytes, &s, &len) || len == 0 || !r.U32(&args) || !r.U32(&locals)) {
        return where + ": a bad kernel name or counts";
    }
    if (args > kMaxArgs || locals > kMaxLocals) {
        return where + ": " + std::to_string(args) + " arguments and " + std::to_string(locals) +
               " locals, more than a kernel holds";
    }
    uint64_t ignored = 0;
    for (int i = 0; i < 3; ++i) {
        if (!r.U64(&ignored)) {
            return where + ": cut short";
        }
    }
    for (uint32_t i = 0; i < locals; ++i) {
        if (!r.U64(&ignored)) {
            return where + ": cut short";
        }
    }
    if (!r.Str(UINT32_MAX, &s, &len) || !r.U64(&ignored)) {
        return where + ": cut short";
    }
    const size_t argStart = r.At();
    for (uint32_t i = 0; i < args; ++i) {
        uint32_t word = 0;
        if (!r.U32(&word) || !r.U32(&word) || !r.U64(&ignored) || !r.U32(&word) || !r.U32(&word) ||
            !r.Str(kMaxNameBytes, &s, &len) || !r.Str(kMaxNameBytes, &s, &len)) {
            return where + ": its argument table is cut short";
        }
    }
    if (r.At() - argStart != argInfoBytes) {
        return where + ": its argument table size does not match";
    }
    if (r.At() > end || end - r.At() != filesBytes) {
        return where + ": its sizes do not add up";
    }
    return FilesProblem(r, filesBytes, where.c_str());
}

}  // namespace

std::string PoclBinaryProblem(const unsigned char* bytes, size_t length) {
    if (bytes == nullptr || length < kHeaderBytes) {
        return std::to_string(length) + " bytes, fewer than a program binary's header";
    }
    if (memcmp(bytes, kMagic, sizeof(kMagic)) != 0) {
        return "";
    }
    Reader r(bytes, length);
    r.Skip(sizeof(kMagic));
    uint64_t deviceId = 0;
    uint32_t version = 0;
    uint32_t kernels = 0;
    uint64_t flags = 0;
    uint32_t roots = 0;
    r.U64(&deviceId);
    r.U32(&version);
    r.U32(&kernels);
    r.U64(&flags);
    r.U32(&roots);
    if (version != kPoclBinaryVersion) {
        return "container version " + std::to_string(version) + ", not " + std::to_string(kPoclBinaryVersion);
    }
    if (roots != kRootEntries) {
        return std::to_string(roots) + " root entries, not " + std::to_string(kRootEntries);
    }
    if (kernels > kMaxKernels) {
        return std::to_string(kernels) + " kernels, more than a program holds";
    }
    if (!SafeHash(bytes + r.At())) {
        return "its build hash is not a cache directory name";
    }
    r.Skip(kHashBytes);
    for (uint32_t i = 0; i < roots; ++i) {
        uint64_t entryBytes = 0;
        if (!r.U64(&entryBytes)) {
            return "cut short in its program entry";
        }
        const std::string problem = FilesProblem(r, entryBytes, "program entry");
        if (!problem.empty()) {
            return problem;
        }
    }
    for (uint32_t i = 0; i < kernels; ++i) {
        const std::string problem = KernelProblem(r, i);
        if (!problem.empty()) {
            return problem;
        }
    }
    if (r.Left() != 0) {
        return std::to_string(r.Left()) + " bytes after the last kernel record";
    }
    return "";
}

}  // namespace vimora_cl_layer

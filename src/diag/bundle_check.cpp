/*
 * Checks data files under a root directory against a manifest listing each file's size, BLAKE2b
 * digest and relative path. Load reads and parses the manifest into entries; Check then looks up
 * the requested files and compares their size and content with those entries, stopping at the
 * first failure. A directory without a manifest passes unchecked with a warning, while a manifest
 * that exists but cannot be opened, read or parsed is an error. CheckBundleFiles runs both steps
 * in the required order, Load before Check.
 */
#include "diag/bundle_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "diag/blake2b.h"
#include "diag/file_utils.h"
#include "log/log.h"

namespace vimora {
namespace {

constexpr const char* kManifestFirstLine = "vimora-bundle 1";
constexpr size_t kReadChunk = 16 * 1024;

// Value of a lower-case hex digit, or -1; upper-case digits are refused, so a digest has one
// spelling only.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A path the manifest may name: relative, without blanks, without "./" or
// "../" (so it cannot leave the bundle's directory).
bool PlainRelativePath(const std::string& p) {
    // The search for "./" also finds "../" and refuses names such as "a./b". A trailing "/.."
    // contains no "./", so it needs its own test.
    if (p.empty() || p[0] == '/' || p.find("./") != std::string::npos || p == "." || p == ".." ||
        (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0)) {
        return false;
    }
    for (const char c : p) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // blanks; with it, UTF-8 names pass.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// One entry line: "<size> <64 hex> <path>".
bool ParseEntry(const std::string& line, BundleEntry* e) {
    // On false, e may already hold part of the line, so the caller must drop it.
    size_t i = 0;
    if (line.empty() || line[0] < '0' || line[0] > '9') {
        return false;
    }
    uint64_t size = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(line[i] - '0');
        // Tests before multiplying, so the size cannot wrap. After 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, while a 6 is refused.
        if (size > (UINT64_MAX - digit) / 10) {
            return false;
        }
        size = size * 10 + digit;
    }
    // The length must cover the blank, the hex digits, a second blank and at least one path
    // character. This keeps the unchecked indexing below inside the line.
    if (i >= line.size() || line[i] != ' ' || line.size() < i + 1 + 2 * kBundleDigestBytes + 2) {
        return false;
    }
    ++i;
    for (size_t k = 0; k < kBundleDigestBytes; ++k, i += 2) {
        const int hi = HexValue(line[i]);
        const int lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        // The high digit comes first: "4f" gives 4 * 16 + 15 = 79.
        e->digest[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (line[i] != ' ') {
        return false;
    }
    e->size = size;
    e->path = line.substr(i + 1);
    return PlainRelativePath(e->path);
}

// One file under root against its entry: a regular file of the listed size
// whose digest matches; the reason is logged naming the file.
TRetCode CheckBundleEntry(const std::string& root, const BundleEntry& entry) {
    const std::string path = root + "/" + entry.path;
    int64_t size = 0;
    const char* why = nullptr;
    UniqueFile fp = OpenRegularFile(path.c_str(), &size, &why);
    if (!fp) {
        VLOGE("bundle file %s %s", path.c_str(), why);
        return RC_OpenFailed;
    }
    // Comparing sizes first spares reading and hashing a file that cannot match.
    if (size < 0 || static_cast<uint64_t>(size) != entry.size) {
        VLOGE("bundle file %s has %lld bytes, the manifest says %llu", path.c_str(), static_cast<long long>(size),
              static_cast<unsigned long long>(entry.size));
        return RC_RWFailed;
    }
    Blake2b hash(kBundleDigestBytes);
    uint8_t chunk[kReadChunk];
    uint64_t total = 0;
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), fp.get())) > 0) {
        hash.Update(chunk, got);
        total += got;
    }
    // Counting the bytes actually read catches a file that grew or shrank after its size was
    // taken.
    if (ferror(fp.get()) != 0 || total != entry.size) {
        VLOGE("bundle file %s cannot be read whole: read %llu of %llu bytes", path.c_str(),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(entry.size));
        return RC_RWFailed;
    }
    uint8_t digest[kBundleDigestBytes];
    hash.Final(digest);
    if (memcmp(digest, entry.digest, kBundleDigestBytes) != 0) {
        VLOGE("bundle file %s differs from the manifest (BLAKE2b)", path.c_str());
        return RC_Error;
    }
    return RC_OK;
}

}  // namespace

// A failed Load leaves mPresent false, and Check then returns RC_OK for everything. Callers must
// therefore stop on Load's error and not go on to Check.
TRetCode BundleManifest::Load(const std::string& root) {
    try {
        mRoot = root;
        mPresent = false;
        mEntries.clear();
        const std::string manifestPath = root + "/" + kBundleManifestName;
        int64_t size = 0;
        const char* why = nullptr;
        UniqueFile fp = OpenRegularFile(manifestPath.c_str(), &size, &why);
        if (!fp) {
            // The reason text itself selects this case, so it must stay identical to the one
            // OpenRegularFile gives for an absent file; otherwise a missing manifest becomes
            // RC_OpenFailed.
            if (strcmp(why, "is missing") == 0) {
                VLOGW("no bundle manifest %s: the data files are used unchecked", manifestPath.c_str());
                return RC_OK;
            }
            VLOGE("bundle manifest %s %s", manifestPath.c_str(), why);
            return RC_OpenFailed;
        }
        if (size < 0 || static_cast<uint64_t>(size) > kBundleManifestMaxBytes) {
            VLOGE("bundle manifest %s has %lld bytes, more than %zu", manifestPath.c_str(),
                  static_cast<long long>(size), kBundleManifestMaxBytes);
            return RC_RWFailed;
        }
        // The buffer has one byte to spare so that growth shows: for a size of 100, a file that
        // has become longer yields 101 bytes and fails the comparison below.
        std::string text(static_cast<size_t>(size) + 1, '\0');
        const size_t got = fread(&text[0], 1, text.size(), fp.get());
        fp.reset();
        if (got != static_cast<size_t>(size)) {
            VLOGE("bundle manifest %s cannot be read whole", manifestPath.c_str());
            return RC_RWFailed;
        }
        if (!ParseBundleManifest(text.data(), got, &mEntries)) {
            VLOGE("bundle manifest %s is malformed", manifestPath.c_str());
            return RC_Error;
        }
        // Set only after a complete parse, so Check never works from a partial list.
        mPresent = true;
        return RC_OK;
    } catch (const std::exception& e) {
        VLOGE("bundle %s cannot be checked: %s", root.c_str(), e.what());
        return RC_OutOfMemory;
    }
}

// Files are checked in the order given. Entries nobody asks for are not looked at, so their files
// may be absent or altered without failing the call.
TRetCode BundleManifest::Check(const std::vector<std::string>& files) const {
    if (!mPresent) {
        return RC_OK;
    }
    try {
        for (const std::string& file : files) {
            const BundleEntry* found = nullptr;
            for (const BundleEntry& e : mEntries) {
                if (e.path == file) {
                    found = &e;
                    break;
                }
            }
            if (found == nullptr) {
                const std::string path = mRoot + "/" + file;
                struct stat st;
                // A file that is neither listed nor on disk is reported as missing, with the same
                // code as a listed file that cannot be opened. RC_NoEntity is left for files the
                // manifest doesn't list but whose absence stat did not confirm.
                if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
                    VLOGE("bundle file %s is missing", path.c_str());
                    return RC_OpenFailed;
                }
                VLOGE("bundle file %s is not in the manifest %s/%s", path.c_str(), mRoot.c_str(), kBundleManifestName);
                return RC_NoEntity;
            }
            const TRetCode ret = CheckBundleEntry(mRoot, *found);
            if (ret != RC_OK) {
                return ret;
            }
        }
        return RC_OK;
    } catch (const std::exception& e) {
        VLOGE("bundle %s cannot be checked: %s", mRoot.c_str(), e.what());
        return RC_OutOfMemory;
    }
}

// On false, entries may still hold the lines accepted before the bad one; only a true result makes
// the list usable.
bool ParseBundleManifest(const char* text, size_t len, std::vector<BundleEntry>* entries) {
    try {
        entries->clear();
        size_t pos = 0;
        int lineNo = 0;
        while (pos < len) {
            const void* nl = memchr(text + pos, '\n', len - pos);
            // The last line needs its newline too, so a manifest cut off in the middle of a path
            // isn't taken for a complete one with a shorter name.
            if (nl == nullptr) {
                VLOGE("bundle manifest line %d does not end", lineNo + 1);
                return false;
            }
            const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text);
            const std::string line(text + pos, end - pos);
            pos = end + 1;
            ++lineNo;
            if (lineNo == 1) {
                // The whole line must match. A carriage return before the newline stays in the
                // line and makes it fail here.
                if (line != kManifestFirstLine) {
                    VLOGE("bundle manifest line 1 is not \"%s\"", kManifestFirstLine);
                    return false;
                }
                continue;
            }
            BundleEntry e;
            if (!ParseEntry(line, &e)) {
                VLOGE("bundle manifest line %d is malformed", lineNo);
                return false;
            }
            // Check uses the first entry with a matching path, so a second one would be silently
            // ignored; refusing it keeps each path unambiguous.
            for (const BundleEntry& seen : *entries) {
                if (seen.path == e.path) {
                    VLOGE("bundle manifest line %d lists %s again", lineNo, e.path.c_str());
                    return false;
                }
            }
            entries->push_back(std::move(e));
        }
        // Only zero-length text is caught here. A first line without entries is valid, and each
        // file asked for later then fails as unlisted or missing.
        if (lineNo == 0) {
            VLOGE("bundle manifest is empty");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        VLOGE("bundle manifest cannot be parsed: %s", e.what());
        return false;
    }
}

TRetCode CheckBundleFiles(const std::string& root, const std::vector<std::string>& files) {
    BundleManifest manifest;
    const TRetCode ret = manifest.Load(root);
    return ret != RC_OK ? ret : manifest.Check(files);
}

}  // namespace vimora

// The data bundle's manifest: the build writes, beside the data files, the
// size and BLAKE2b-256 digest of each, and initialisation checks the files it
// is about to read against it before any GPU or network work. A damaged
// table, model or kernel file is refused instead of reaching the driver or a
// photo.
//
// Manifest text ("VimoraBundle.manifest" in the bundle's directory):
//   vimora-bundle 1
//   <size in bytes> <64 hex digits> <path relative to the directory>
// one file a line, each line ending in "\n"; paths hold no blanks, no "./"
// or "../" and do not start with "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vimora/vimora.h"

namespace vimora {

constexpr const char* kBundleManifestName = "VimoraBundle.manifest";
constexpr size_t kBundleDigestBytes = 32;
// A manifest larger than this is not one the build wrote.
constexpr size_t kBundleManifestMaxBytes = 64 * 1024;

struct BundleEntry {
    std::string path;
    uint64_t size = 0;
    uint8_t digest[kBundleDigestBytes] = {};
};

// Parses manifest text; false (with an error naming the line) when it is
// malformed or lists a path twice. Never throws.
bool ParseBundleManifest(const char* text, size_t len, std::vector<BundleEntry>* entries);

// The manifest of one bundle directory, read once and checked against in
// steps (initialisation checks the kernel file before the GPU and the
// tables and model while the fusion task runs). Never throws.
class BundleManifest {
public:
    // Reads root's manifest. A bundle without one (an older bundle) loads
    // empty, after one warning, and passes every check; one that cannot be
    // read or parsed fails.
    TRetCode Load(const std::string& root);
    // Checks the files (relative to the root) against the manifest; a file
    // it does not list fails.
    TRetCode Check(const std::vector<std::string>& files) const;

private:
    std::string mRoot;
    bool mPresent = false;
    std::vector<BundleEntry> mEntries;
};

// Load and Check in one.
TRetCode CheckBundleFiles(const std::string& root, const std::vector<std::string>& files);

}  // namespace vimora

// Writes the data bundle's manifest: for each named file of the bundle's
// directory its size and BLAKE2b-256 digest (libsodium's generichash), which
// the library checks at initialisation before it reads the files.
//
//   vimora_bundle_manifest DIR [--optional] FILE...
// writes DIR/VimoraBundle.manifest (through a temporary file and a rename);
// FILE paths are relative to DIR. A file after --optional that does not
// exist is left out (a cross build may leave the bundle without a kernel
// binary). Exit status 0, or 1 with a message.
#include <sodium.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kManifestName = "VimoraBundle.manifest";
constexpr const char* kFirstLine = "vimora-bundle 1\n";
constexpr size_t kDigestBytes = 32;

bool PlainRelative(const std::string& p) {
    if (p.empty() || p[0] == '/' || p.find("./") != std::string::npos || p == "." || p == "..") {
        return false;
    }
    for (const char c : p) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// One manifest line for dir/rel, or an empty string after a message.
std::string EntryLine(const std::string& dir, const std::string& rel) {
    const std::string path = dir + "/" + rel;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "vimora_bundle_manifest: cannot open %s\n", path.c_str());
        return {};
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kDigestBytes);
    std::vector<unsigned char> chunk(1 << 16);
    unsigned long long size = 0;
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        crypto_generichash_update(&state, chunk.data(), got);
        size += got;
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        fprintf(stderr, "vimora_bundle_manifest: cannot read %s\n", path.c_str());
        return {};
    }
    unsigned char digest[kDigestBytes];
    crypto_generichash_final(&state, digest, sizeof(digest));
    char hex[2 * kDigestBytes + 1];
    sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
    return std::to_string(size) + " " + hex + " " + rel + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: vimora_bundle_manifest DIR FILE...\n");
        return 1;
    }
    if (sodium_init() < 0) {
        fprintf(stderr, "vimora_bundle_manifest: libsodium cannot start\n");
        return 1;
    }
    const std::string dir = argv[1];
    std::string text = kFirstLine;
    bool optional = false;
    for (int i = 2; i < argc; ++i) {
        const std::string rel = argv[i];
        if (rel == "--optional") {
            optional = true;
            continue;
        }
        struct stat st;
        if (optional && stat((dir + "/" + rel).c_str(), &st) != 0) {
            continue;
        }
        if (!PlainRelative(rel)) {
            fprintf(stderr, "vimora_bundle_manifest: %s is not a plain relative path\n", rel.c_str());
            return 1;
        }
        for (int j = 2; j < i; ++j) {
            if (rel == argv[j]) {
                fprintf(stderr, "vimora_bundle_manifest: %s is named twice\n", rel.c_str());
                return 1;
            }
        }
        const std::string line = EntryLine(dir, rel);
        if (line.empty()) {
            return 1;
        }
        text += line;
    }
    const std::string out = dir + "/" + kManifestName;
    const std::string tmp = out + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "vimora_bundle_manifest: cannot write %s\n", tmp.c_str());
        return 1;
    }
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written || rename(tmp.c_str(), out.c_str()) != 0) {
        fprintf(stderr, "vimora_bundle_manifest: cannot write %s\n", out.c_str());
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}

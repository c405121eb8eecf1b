#include "vaultra.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "vaultra_format.h"

namespace {

void Fail(const char* path, const char* why) { fprintf(stderr, "Vaultra: %s: %s\n", path, why); }

// Reads at most limit bytes of a whole file; false when it is larger or
// unreadable. The buffer is sized from the file, not from the limit: a few
// kilobytes of tuning text must not cost the zeroing of the whole limit.
bool ReadWhole(const char* path, size_t limit, std::vector<unsigned char>& out) {
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr) {
        return false;
    }
    struct stat st {};
    size_t room = limit;  // a stream without a size may hold up to the limit
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < limit) {
        room = static_cast<size_t>(st.st_size);
    }
    // One byte more than expected: a file that grew, or one past the limit,
    // is seen as larger.
    out.resize(room + 1);
    const size_t got = fread(out.data(), 1, out.size(), fp);
    const bool bad = ferror(fp) != 0;
    fclose(fp);
    if (bad || got > room) {
        sodium_memzero(out.data(), out.size());
        return false;
    }
    out.resize(got);
    return true;
}

// Loads the key named by the environment; the caller wipes it.
bool LoadKey(unsigned char* key) {
    const char* keyFile = getenv(vaultra::kKeyFileVariable);
    if (keyFile == nullptr || keyFile[0] == '\0') {
        return false;
    }
    std::vector<unsigned char> bytes;
    const bool ok = ReadWhole(keyFile, vaultra::kKeySize, bytes) && bytes.size() == vaultra::kKeySize;
    if (ok) {
        memcpy(key, bytes.data(), vaultra::kKeySize);
    }
    // Runs on success and failure alike, because a file of the wrong length may still hold key
    // material.
    sodium_memzero(bytes.data(), bytes.size());
    return ok;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool DecryptFile(const char* tag, const char* path, char** text,
                                                                   uint32_t* size) {
    if (tag == nullptr || path == nullptr || text == nullptr || size == nullptr) {
        return false;
    }
    if (sodium_init() < 0) {
        Fail(path, "cipher library unavailable");
        return false;
    }
    std::vector<unsigned char> file;
    if (!ReadWhole(path, vaultra::kMaxFileSize, file)) {
        Fail(path, "cannot read the file");
        return false;
    }
    if (file.size() < vaultra::kHeaderSize + vaultra::kMacSize ||
        memcmp(file.data(), vaultra::kMagic, vaultra::kMagicSize) != 0) {
        Fail(path, "not an enciphered file");
        return false;
    }
    unsigned char key[vaultra::kKeySize];
    if (!LoadKey(key)) {
        Fail(path, "no key (set VAULTRA_KEY_FILE to a 32-byte key file)");
        return false;
    }
    const unsigned char* nonce = file.data() + vaultra::kMagicSize;
    const unsigned char* cipher = file.data() + vaultra::kHeaderSize;
    const size_t cipherLen = file.size() - vaultra::kHeaderSize;
    const size_t plainLen = cipherLen - vaultra::kMacSize;
    char* plain = static_cast<char*>(::operator new(plainLen + 1, std::nothrow));
    if (plain == nullptr) {
        sodium_memzero(key, sizeof(key));
        Fail(path, "out of memory");
        return false;
    }
    const std::string ad = vaultra::AdditionalData(tag);
    unsigned long long outLen = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain), &outLen, nullptr, cipher, cipherLen,
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce, key);
    sodium_memzero(key, sizeof(key));
    if (rc != 0 || outLen != plainLen) {
        ::operator delete(plain);
        Fail(path, "authentication failed (wrong key, wrong tag or altered file)");
        return false;
    }
    plain[plainLen] = '\0';
    *text = plain;
    *size = static_cast<uint32_t>(plainLen);
    return true;
}

// Enciphers a tuning file for the host decryption library, and makes keys.
//
//   vaultra_seal genkey KEYFILE             writes a new random key (mode 0600)
//                                           unless KEYFILE already exists
//   vaultra_seal seal KEYFILE IN OUT [TAG]  enciphers IN into OUT for TAG
//                                           (default "Vimora")
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vaultra_format.h"

namespace {

// Status 2 marks a bad command line, while failed work returns 1.
int Usage() {
    fprintf(stderr,
            "usage: vaultra_seal genkey KEYFILE\n"
            "       vaultra_seal seal KEYFILE IN OUT [TAG]\n");
    return 2;
}

// Appends to out, so bytes read before an error stay there even when the result is false.
bool ReadAll(const char* path, std::vector<unsigned char>& out) {
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr) {
        return false;
    }
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0) {
        out.insert(out.end(), chunk, chunk + n);
    }
    // fread returns 0 both at end of file and on error; only ferror tells them apart.
    const bool ok = ferror(fp) == 0;
    fclose(fp);
    return ok;
}

int GenKey(const char* keyFile) {
    // O_EXCL makes the existence check and the creation one step, so a key already there is never
    // truncated.
    const int fd = open(keyFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return 0;  // keep the existing key: files enciphered with it stay readable
        }
        fprintf(stderr, "vaultra_seal: cannot create %s: %s\n", keyFile, strerror(errno));
        return 1;
    }
    unsigned char key[vaultra::kKeySize];
    crypto_aead_xchacha20poly1305_ietf_keygen(key);
    const bool ok = write(fd, key, sizeof(key)) == static_cast<ssize_t>(sizeof(key));
    sodium_memzero(key, sizeof(key));
    close(fd);
    if (!ok) {
        // A partial key left behind would make the next genkey hit EEXIST and report success.
        unlink(keyFile);
        fprintf(stderr, "vaultra_seal: cannot write %s\n", keyFile);
        return 1;
    }
    return 0;
}

// Every return after the key is loaded must come after a wipe of it, including the early failures.
int Seal(const char* keyFile, const char* in, const char* out, const char* tag) {
    std::vector<unsigned char> key;
    if (!ReadAll(keyFile, key) || key.size() != vaultra::kKeySize) {
        fprintf(stderr, "vaultra_seal: %s is not a %zu-byte key file\n", keyFile, vaultra::kKeySize);
        sodium_memzero(key.data(), key.size());
        return 1;
    }
    std::vector<unsigned char> plain;
    if (!ReadAll(in, plain)) {
        fprintf(stderr, "vaultra_seal: cannot read %s\n", in);
        sodium_memzero(key.data(), key.size());
        return 1;
    }
    // Layout is header, ciphertext, then MAC. The ciphertext is as long as the input, so 100 bytes
    // of input give kHeaderSize + 100 + kMacSize.
    std::vector<unsigned char> sealed(vaultra::kHeaderSize + plain.size() + vaultra::kMacSize);
    memcpy(sealed.data(), vaultra::kMagic, vaultra::kMagicSize);
    unsigned char* nonce = sealed.data() + vaultra::kMagicSize;
    // Each run needs a fresh nonce, since repeating one under the same key breaks the cipher. It
    // is stored in the clear because decryption needs it.
    randombytes_buf(nonce, vaultra::kNonceSize);
    // The tag is authenticated but not stored as a field, so decryption must supply the same
    // additional data or it fails.
    const std::string ad = vaultra::AdditionalData(tag);
    unsigned long long cipherLen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + vaultra::kHeaderSize, &cipherLen, plain.data(),
                                               plain.size(), reinterpret_cast<const unsigned char*>(ad.data()),
                                               ad.size(), nullptr, nonce, key.data());
    sodium_memzero(key.data(), key.size());
    FILE* fp = fopen(out, "wb");
    if (fp == nullptr) {
        fprintf(stderr, "vaultra_seal: cannot create %s\n", out);
        return 1;
    }
    const bool ok = fwrite(sealed.data(), 1, sealed.size(), fp) == sealed.size();
    // fclose comes first in the test so the file is closed even after a short write; it also
    // reports errors from flushing buffered data.
    if (fclose(fp) != 0 || !ok) {
        fprintf(stderr, "vaultra_seal: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must run before any key or nonce is made. It returns 1 if already initialised, so only
    // negative values are failures.
    if (sodium_init() < 0) {
        fprintf(stderr, "vaultra_seal: libsodium failed to start\n");
        return 1;
    }
    if (argc == 3 && strcmp(argv[1], "genkey") == 0) {
        return GenKey(argv[2]);
    }
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "seal") == 0) {
        return Seal(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "Vimora");
    }
    return Usage();
}

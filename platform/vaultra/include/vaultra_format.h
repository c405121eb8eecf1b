// The enciphered file format shared by the host decryption library and the
// tool that enciphers tuning files.
//
//   "VLT1" | 24-byte nonce | XChaCha20-Poly1305 ciphertext with its 16-byte tag
//
// The additional data is the magic followed by the caller's tag text, so a
// file enciphered for one tag does not open under another. The key is 32
// raw bytes in the file named by the environment variable VAULTRA_KEY_FILE.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vaultra {

constexpr char kMagic[4] = {'V', 'L', 'T', '1'};
constexpr size_t kMagicSize = sizeof(kMagic);
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kMacSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kHeaderSize = kMagicSize + kNonceSize;
// Largest enciphered file accepted (tuning files are a few kilobytes).
constexpr size_t kMaxFileSize = 16u << 20;
constexpr const char* kKeyFileVariable = "VAULTRA_KEY_FILE";

inline std::string AdditionalData(const char* tag) { return std::string(kMagic, kMagicSize) + tag; }

}  // namespace vaultra

// BLAKE2b (RFC 7693), unkeyed, for checking the data files against the
// digests the build wrote beside them. Interoperates with libsodium's
// crypto_generichash of the same output length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vimora {

class Blake2b {
public:
    static constexpr size_t kMaxDigestBytes = 64;
    static constexpr size_t kBlockBytes = 128;

    // digestBytes from 1 to 64; other values are raised or lowered into that range.
    explicit Blake2b(size_t digestBytes);
    void Update(const void* data, size_t len);
    // Writes the digest (digestBytes of the constructor) to out; the object is
    // spent afterwards.
    void Final(uint8_t* out);

private:
    void Compress(const uint8_t* block, bool last);

    uint64_t mH[8];
    uint64_t mT[2] = {0, 0};
    uint8_t mBuf[kBlockBytes] = {};
    size_t mFill = 0;
    size_t mDigestBytes;
};

}  // namespace vimora

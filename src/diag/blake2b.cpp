/*
 * Hashes a byte stream into an unkeyed digest of 1 to 64 bytes. The constructor seeds the eight
 * state words, Update gathers input into 128-byte blocks and folds full ones in through Compress,
 * and Final pads and folds the last block and writes the digest. Buffer, fill and byte counter
 * carry over between calls, so an object serves one message: Update as often as needed, then Final
 * once.
 */
#include "diag/blake2b.h"

#include "bounded/securec.h"

namespace vimora {
namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Twelve rounds use ten distinct word orders; rows 10 and 11 repeat rows 0 and 1.
constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Assembles the word least significant byte first, so the result doesn't depend on the host's byte
// order or on p's alignment.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

inline void G(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 63);
}

}  // namespace

// The clamped length also enters the first state word, so a 32-byte digest is not the start of the
// 64-byte one.
Blake2b::Blake2b(size_t digestBytes)
    : mDigestBytes(digestBytes < 1 ? 1 : (digestBytes > kMaxDigestBytes ? kMaxDigestBytes : digestBytes)) {
    for (int i = 0; i < 8; ++i) {
        mH[i] = kIv[i];
    }
    // Parameter block: digest length, no key, fanout 1, depth 1.
    mH[0] ^= 0x01010000ULL ^ static_cast<uint64_t>(mDigestBytes);
}

void Blake2b::Compress(const uint8_t* block, bool last) {
    uint64_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = Load64(block + 8 * i);
    }
    uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = mH[i];
        v[i + 8] = kIv[i];
    }
    // The counter must already include this block's message bytes, so both callers advance mT
    // before compressing.
    v[12] ^= mT[0];
    v[13] ^= mT[1];
    if (last) {
        v[14] = ~v[14];
    }
    for (const auto& s : kSigma) {
        G(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        G(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        G(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        G(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        G(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        G(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        G(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        G(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) {
        mH[i] ^= v[i] ^ v[i + 8];
    }
}

void Blake2b::Update(const void* data, size_t len) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (len > 0) {
        // A full buffer is compressed only once more input follows: the last
        // block must be compressed by Final with the last-block flag.
        if (mFill == kBlockBytes) {
            mT[0] += kBlockBytes;
            // A sum below its addend means the low word wrapped; the carry goes to the high word.
            if (mT[0] < kBlockBytes) {
                ++mT[1];
            }
            Compress(mBuf, false);
            mFill = 0;
        }
        // 300 bytes into an empty buffer go in as 128, 128 and 44, and the 44 stay buffered.
        const size_t take = len < kBlockBytes - mFill ? len : kBlockBytes - mFill;
        (void)memcpy_s(mBuf + mFill, kBlockBytes - mFill, in, take);
        mFill += take;
        in += take;
        len -= take;
    }
}

void Blake2b::Final(uint8_t* out) {
    // Counts message bytes only, not the zero padding; an empty message is one zero block with
    // count 0.
    mT[0] += mFill;
    if (mT[0] < mFill) {
        ++mT[1];
    }
    if (mFill < kBlockBytes) {
        (void)memset_s(mBuf + mFill, kBlockBytes - mFill, 0, kBlockBytes - mFill);
    }
    Compress(mBuf, true);
    for (size_t i = 0; i < mDigestBytes; ++i) {
        // Low byte first: out[9] is bits 8 to 15 of mH[1].
        out[i] = static_cast<uint8_t>(mH[i / 8] >> (8 * (i % 8)));
    }
}

}  // namespace vimora

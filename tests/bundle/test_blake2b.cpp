// The library's BLAKE2b gives libsodium's digests (the build writes the
// manifest with libsodium), at every block boundary and in any chunking.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "diag/blake2b.h"

namespace {

// Hashes pseudo-random data twice, once through libsodium in a single call and once through the
// library's incremental interface, and expects equal digests. The reference is computed once for a
// length and digest size; the same bytes then go through Update in pieces of several sizes and end
// with Final.
std::vector<uint8_t> Sodium(const std::vector<uint8_t>& data, size_t outBytes) {
    std::vector<uint8_t> out(outBytes);
    EXPECT_EQ(crypto_generichash(out.data(), outBytes, data.data(), data.size(), nullptr, 0), 0);
    return out;
}

std::vector<uint8_t> Ours(const std::vector<uint8_t>& data, size_t outBytes, size_t chunk) {
    vimora::Blake2b hash(outBytes);
    // Empty input skips the loop, so Final then runs with no Update before it. The last piece is
    // cut to what remains: 129 bytes in chunks of 128 go in as 128 and 1.
    for (size_t at = 0; at < data.size(); at += chunk) {
        hash.Update(data.data() + at, std::min(chunk, data.size() - at));
    }
    std::vector<uint8_t> out(outBytes);
    hash.Final(out.data());
    return out;
}

TEST(Blake2b, MatchesLibsodiumAcrossBlockBoundariesAndChunkings) {
    ASSERT_GE(sodium_init(), 0);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(25);
    for (const size_t len : std::vector<size_t>{0u, 1u, 63u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 65539u}) {
        std::vector<uint8_t> data(len);
        for (auto& b : data) {
            b = static_cast<uint8_t>(rng());
        }
        for (const size_t outBytes : std::vector<size_t>{16u, 32u, 64u}) {
            const std::vector<uint8_t> expected = Sodium(data, outBytes);
            for (const size_t chunk : std::vector<size_t>{len == 0 ? 1u : len, 1u, 7u, 128u, 4096u}) {
                EXPECT_EQ(Ours(data, outBytes, chunk), expected)
                    << len << " bytes, " << outBytes << "-byte digest, chunks of " << chunk;
            }
        }
    }
}

}  // namespace

// The kernel binary's check before the driver: too short for any header, or
// an ELF binary whose header names tables beyond its end, is refused; the
// build's own binary passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/kernel_binary_check.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A little-endian ELF header of the class (1: 32-bit, 2: 64-bit) in a file
// of `length` bytes, with program and section header tables as given.
std::vector<uint8_t> Elf(int cls, size_t length, uint64_t phoff, uint64_t phnum, uint64_t shoff, uint64_t shnum) {
    std::vector<uint8_t> b(length, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', static_cast<uint8_t>(cls), 1, 1};
    std::memcpy(b.data(), ident, sizeof(ident));
    const size_t word = cls == 2 ? 8 : 4;
    Put(b, 24 + word, phoff, word);
    Put(b, 24 + 2 * word, shoff, word);
    const size_t at = 24 + 3 * word + 4;
    Put(b, at, cls == 2 ? 64 : 52, 2);      // e_ehsize
    Put(b, at + 2, cls == 2 ? 56 : 32, 2);  // e_phentsize
    Put(b, at + 4, phnum, 2);
    Put(b, at + 6, cls == 2 ? 64 : 40, 2);  // e_shentsize
    Put(b, at + 8, shnum, 2);
    return b;
}

TEST(KernelBinaryCheck, RefusesWhatCannotBeWholeAndPassesTheBuildsBinary) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"16 bytes", std::vector<uint8_t>(16, 1), false},
        {"63 bytes", std::vector<uint8_t>(63, 1), false},
        {"64 bytes of another format", std::vector<uint8_t>(64, 1), true},
        {"ELF64 with tables inside", Elf(2, 64 + 56 + 4 * 64, 64, 1, 120, 4), true},
        {"ELF64 cut before its sections", Elf(2, 64 + 56 + 4 * 64 - 1, 64, 1, 120, 4), false},
        {"ELF64 program table beyond", Elf(2, 200, 180, 1, 0, 0), false},
        {"ELF64 offset beyond the file", Elf(2, 200, 0, 0, UINT64_MAX, 1), false},
        {"ELF32 with tables inside", Elf(1, 52 + 40 * 3, 0, 0, 52, 3), true},
        {"ELF32 cut before its sections", Elf(1, 52 + 40 * 3 - 1, 0, 0, 52, 3), false},
        {"ELF of an unknown class",
         [] {
             auto b = Elf(2, 128, 0, 0, 0, 0);
             b[4] = 3;
             return b;
         }(),
         false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(vimora::CheckKernelBinary("k.bin", k.bytes.data(), k.bytes.size()) == RC_OK, k.ok) << k.what;
    }
    const std::string built = vimora_test::Slurp(vimora_test::DataDir() + "/VimoraClKernel.bin");
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(
        vimora::CheckKernelBinary("VimoraClKernel.bin", reinterpret_cast<const uint8_t*>(built.data()), built.size()),
        RC_OK);
}

}  // namespace

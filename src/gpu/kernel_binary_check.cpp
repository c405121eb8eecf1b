/*
 * Decides from the header alone whether a kernel binary is long enough to hold what it declares.
 * The length is checked first, which keeps the later fixed-offset reads inside the buffer. Input
 * without the ELF magic passes at that point; for ELF, class and byte order select how the table
 * fields are located and decoded.
 */
#include "gpu/kernel_binary_check.h"

#include "log/log.h"

namespace vimora {
namespace {

// Builds the value from its most significant byte down: little-endian bytes 40 00 (hex) are taken
// as 00, then 40, giving 64.
uint64_t Read(const uint8_t* p, size_t width, bool bigEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v = (v << 8) | p[bigEndian ? i : width - 1 - i];
    }
    return v;
}

// offset + count * entrySize <= length, without overflow.
bool TableInside(uint64_t offset, uint64_t count, uint64_t entrySize, size_t length) {
    // An empty table passes whatever its offset.
    if (count == 0) {
        return true;
    }
    if (entrySize == 0 || count > UINT64_MAX / entrySize) {
        return false;
    }
    const uint64_t bytes = count * entrySize;
    // The offset is compared first so that the subtraction cannot wrap. With length 1000, offset
    // 900 and two entries of 64, 128 bytes exceed the 100 left and the table is refused.
    return offset <= length && bytes <= length - offset;
}

}  // namespace

TRetCode CheckKernelBinary(const std::string& path, const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < kMinKernelBinaryBytes) {
        VLOGE("kernel binary %s has %zu bytes, fewer than a program header", path.c_str(), length);
        return RC_Error;
    }
    if (!(bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F')) {
        return RC_OK;
    }
    const uint8_t cls = bytes[4];
    const uint8_t data = bytes[5];
    if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) {
        VLOGE("kernel binary %s: unknown ELF class %u or byte order %u", path.c_str(), cls, data);
        return RC_Error;
    }
    const bool be = data == 2;
    const bool wide = cls == 2;
    const size_t word = wide ? 8 : 4;
    // Offsets of the header fields after e_entry (24 in both classes).
    const size_t phoffAt = 24 + word;
    const size_t shoffAt = phoffAt + word;
    // The extra 4 skips the flags field. This gives 52 for 64-bit and 40 for 32-bit files, so the
    // last read below ends at byte 61, within the 64-byte minimum.
    const size_t ehsizeAt = shoffAt + word + 4;
    const uint64_t phoff = Read(bytes + phoffAt, word, be);
    const uint64_t shoff = Read(bytes + shoffAt, word, be);
    const uint64_t ehsize = Read(bytes + ehsizeAt, 2, be);
    const uint64_t phentsize = Read(bytes + ehsizeAt + 2, 2, be);
    const uint64_t phnum = Read(bytes + ehsizeAt + 4, 2, be);
    const uint64_t shentsize = Read(bytes + ehsizeAt + 6, 2, be);
    const uint64_t shnum = Read(bytes + ehsizeAt + 8, 2, be);
    if (ehsize > length || !TableInside(phoff, phnum, phentsize, length) ||
        !TableInside(shoff, shnum, shentsize, length)) {
        VLOGE("kernel binary %s of %zu bytes is cut short: its ELF header names tables beyond the end", path.c_str(),
              length);
        return RC_Error;
    }
    return RC_OK;
}

}  // namespace vimora

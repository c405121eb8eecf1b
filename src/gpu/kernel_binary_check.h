// Checks of a kernel program binary before it is handed to the OpenCL
// runtime, which may trust the bytes it is given (a truncated binary has
// made drivers assert or read past the buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vimora/vimora.h"

namespace vimora {

// Smaller than any driver's program-binary header (an ELF64 header alone is
// 64 bytes).
constexpr size_t kMinKernelBinaryBytes = 64;

// RC_OK, or RC_Error after a message naming path: fewer than
// kMinKernelBinaryBytes bytes, or an ELF binary whose header or whose
// program or section header table does not lie inside the file. Other
// binary formats are the driver's and are checked for their size only.
TRetCode CheckKernelBinary(const std::string& path, const uint8_t* bytes, size_t length);

}  // namespace vimora

// Deciphering the tuning file through the platform's decryption library,
// loaded for the one call and unloaded after it.
#pragma once

#include <cstdint>
#include <memory>

#include "vimora/vimora.h"
#include "vimora_build_paths.h"

namespace vimora {

// The tag the library hands to the decryption library with every file.
constexpr const char* kDecryptTag = "Vimora";

// Deciphers the file at path with the library at libPath. On success result
// is 0, text holds the deciphered bytes followed by a zero byte added here
// (the library's text is trusted only up to the size it reports) and size
// that count; text stays null when the library returned none. On failure
// result is RC_Error.
void DoDecryptFile(const char* path, std::shared_ptr<char>& text, uint32_t& size, TRetCode& result,
                   const char* libPath = VIMORA_DECRYPT_LIB);

}  // namespace vimora

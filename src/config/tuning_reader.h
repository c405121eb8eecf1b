// Reading the tuning file into CfgParams.
//
// The file is normally enciphered and deciphered by the platform's
// decryption library; with the switch encryptDisable, or when deciphering
// fails, it is read as plain text. Values are found by tag; the lux index
// chooses between the day keys and the night keys ("...Night").
#pragma once

#include "config/cfg_params.h"
#include "vimora/vimora.h"
#include "vimora_build_paths.h"

namespace vimora {

// 0 when every key of the chosen set was read, else RC_Error.
TRetCode ReadXml(const char* path, CfgParams& params, int luxIdx, const zla_algo_mem_allocator_t* allocator);
// ReadXml with the decryption library at decryptLib (ReadXml uses the build's).
TRetCode ReadXmlWithLibrary(const char* path, CfgParams& params, int luxIdx, const zla_algo_mem_allocator_t* allocator,
                            const char* decryptLib);

// Reads the file as plain text through a buffer from the caller's allocator.
TRetCode ReadXmlNormalMode(const char* path, CfgParams& params, int luxIdx, const zla_algo_mem_allocator_t* allocator);

}  // namespace vimora

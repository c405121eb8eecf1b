// Host stand-in of the platform's file-decryption library.
#pragma once

#include <cstdint>

// Deciphers the file at path enciphered for tag. On success *text receives a
// buffer from operator new (the caller releases it with operator delete)
// holding *size bytes of text followed by a zero byte, and true is returned.
// On failure nothing is allocated and false is returned.
extern "C" bool DecryptFile(const char* tag, const char* path, char** text, uint32_t* size);

// Checks PoCL's program binary container before PoCL reads it.
//
// A phone driver answers a malformed program binary with CL_INVALID_BINARY.
// PoCL trusts the lengths inside its container: a cut or garbled one makes it
// read past the buffer, allocate on the stack by a count from the file, stop
// on an assertion, or write the container's files to paths the file names.
// The layer walks the container first and hands PoCL only one whose every
// length and count stays inside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vimora_cl_layer {

// The container version PoCL 3.1 writes and reads.
constexpr uint32_t kPoclBinaryVersion = 9;

// Empty when the bytes are a well-formed PoCL container (or not a PoCL
// container at all, which PoCL judges itself); otherwise what is wrong.
std::string PoclBinaryProblem(const unsigned char* bytes, size_t length);

}  // namespace vimora_cl_layer

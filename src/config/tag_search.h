// Finding tuning values by tag in a text, without an XML parser.
//
// A value is the text between the first "<tag>" and the first following
// "</tag>". The search pattern includes the angle brackets, so "weightL"
// never matches "weightLB"; an opening tag with attributes is not found.
#pragma once

#include <cstddef>

namespace vimora {

// Size of the value buffers: a value may hold up to kTagValueSize - 1 bytes.
constexpr size_t kTagValueSize = 2048;

// Copies the text between the opening and closing tag into value, a zeroed
// buffer of kTagValueSize bytes (no terminator is added). True on success.
bool GetCharInString(const char* text, char* value, const char* tag);

// Where GetCharInString takes tag's value from: text[*begin, *end). False
// when it finds none (no message: callers outside a capture use it too).
bool FindTagValue(const char* text, const char* tag, size_t* begin, size_t* end);

// Reads the value of tag converted as by atof; a text that is not a number
// gives 0. True when the tag was found.
bool ReadOneFloat(const char* text, const char* tag, float& out);

}  // namespace vimora

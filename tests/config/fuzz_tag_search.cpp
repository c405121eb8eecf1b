// Tag search on arbitrary text with arbitrary tags: the first byte gives the
// tag's length, the tag follows, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/tag_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t tagLen = data[0] < size - 1 ? data[0] : size - 1;
    const std::string tag(reinterpret_cast<const char*>(data + 1), tagLen);
    const std::string text(reinterpret_cast<const char*>(data + 1 + tagLen), size - 1 - tagLen);
    char value[vimora::kTagValueSize] = {0};
    (void)vimora::GetCharInString(text.c_str(), value, tag.c_str());
    float v = 0.0f;
    (void)vimora::ReadOneFloat(text.c_str(), tag.c_str(), v);
    // The reader's own tags on the same text.
    for (const char* fixed : {"dayLuxIdxTh", "weightL", "weightLNight", "addFaceToNetInNight"}) {
        (void)vimora::ReadOneFloat(text.c_str(), fixed, v);
    }
    return 0;
}

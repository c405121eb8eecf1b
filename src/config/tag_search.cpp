/*
 * Finds the text between an opening and a closing tag with plain string searches, then copies it
 * out, reports its offsets or converts it to a float. Locate does the search for FindTagValue and
 * GetCharInString, and ReadOneFloat builds on the latter. Nothing is kept between calls: each
 * search starts at the beginning of the text, which must end in a zero byte.
 */
#include "config/tag_search.h"

#include <cstdlib>
#include <cstring>

#include "bounded/securec.h"
#include "log/log.h"

namespace vimora {
namespace {

// Builds lead + tag + ">" in a zeroed kTagValueSize buffer; false when the
// tag does not fit.
bool BuildPattern(char* pattern, const char* lead, const char* tag, bool logged) {
    const size_t leadLen = strlen(lead);
    memcpy(pattern, lead, leadLen);
    // The tag shares this room with ">" and the terminator. After "</" it is 2046 bytes, so a tag
    // of up to 2044 characters fits; a longer one makes the copy or the append fail.
    const size_t room = kTagValueSize - leadLen;
    if (strncpy_s(pattern + leadLen, room, tag, room - 1) != EOK || strncat_s(pattern, kTagValueSize, ">", 1) != EOK) {
        if (logged) {
            VLOG_AS(kLogError, "GetCharInString", "strncpy_s run failed!");
        }
        return false;
    }
    return true;
}

// The search of GetCharInString and FindTagValue; logged: GetCharInString's
// messages.
bool Locate(const char* text, const char* tag, const char** valueStart, const char** valueEnd, bool logged) {
    // For the tag "a" in "<a>1.5</a>" the opening match is at 0, the value starts at 3 and the
    // closing match is at 6.
    char open[kTagValueSize] = {0};
    if (!BuildPattern(open, "<", tag, logged)) {
        return false;
    }
    const char* start = strstr(text, open);
    if (start == nullptr) {
        return false;
    }
    char close[kTagValueSize] = {0};
    if (!BuildPattern(close, "</", tag, logged)) {
        return false;
    }
    const char* end = strstr(start + 1, close);
    *valueStart = start + strlen(open);
    // A closing tag inside the opening one (a tag holding "<") is no match.
    if (end == nullptr || end < *valueStart) {
        if (logged) {
            VLOG_AS(kLogError, "GetCharInString", "nullptr!");
        }
        return false;
    }
    *valueEnd = end;
    return true;
}

}  // namespace

// The offsets are written only on success. An empty value, as in "<a></a>", counts as found and
// gives begin equal to end.
bool FindTagValue(const char* text, const char* tag, size_t* begin, size_t* end) {
    const char* valueStart = nullptr;
    const char* valueEnd = nullptr;
    if (text == nullptr || tag == nullptr || begin == nullptr || end == nullptr ||
        !Locate(text, tag, &valueStart, &valueEnd, false)) {
        return false;
    }
    *begin = static_cast<size_t>(valueStart - text);
    *end = static_cast<size_t>(valueEnd - text);
    return true;
}

bool GetCharInString(const char* text, char* value, const char* tag) {
    if (text == nullptr || value == nullptr || tag == nullptr) {
        VLOGE("nullptr! data = %p, chRet = %p, chTag = %p\n", static_cast<const void*>(text), static_cast<void*>(value),
              static_cast<const void*>(tag));
        return false;
    }
    const char* valueStart = nullptr;
    const char* end = nullptr;
    if (!Locate(text, tag, &valueStart, &end, true)) {
        return false;
    }
    // At most 2047 bytes are copied, so the last zero of the caller's cleared buffer remains as
    // the terminator.
    const size_t len = static_cast<size_t>(end - valueStart);
    if (len >= kTagValueSize || memcpy_s(value, kTagValueSize, valueStart, len) != EOK) {
        VLOGE("memcpy_s run failed!");
        return false;
    }
    return true;
}

bool ReadOneFloat(const char* text, const char* tag, float& out) {
    if (text == nullptr || tag == nullptr) {
        VLOGE("nullptr! data = %p, chTag = %p\n", static_cast<const void*>(text), static_cast<const void*>(tag));
        return false;
    }
    // Must be zeroed, because atof below needs a terminator and the copy adds none.
    char value[kTagValueSize] = {0};
    if (!GetCharInString(text, value, tag)) {
        VLOGE("GetCharInString run failed!");
        return false;
    }
    // Reached only when the tag was found; on failure out keeps the caller's value.
    out = static_cast<float>(atof(value));
    return true;
}

}  // namespace vimora

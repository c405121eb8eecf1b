/*
 * Reads Android system properties and turns their text into flags, numbers or strings.
 * HasSetProperty looks only at the first character, while the GetPropertyVal overloads parse the
 * whole value and fall back to a caller's default. The platform call returns the value's length,
 * so a result of 0 means absent or empty.
 */
#include "log/property.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "bounded/securec.h"
#include "log/log.h"

extern "C" int __system_property_get(const char* name, char* value);

namespace vimora {

bool HasSetProperty(const char* name) {
    char value[256];
    const int err = memset_s(value, sizeof(value), 0, sizeof(value));
    if (err != EOK) {
        VLOGE("memset_s failed! err = %d", err);
        return false;
    }
    const int len = __system_property_get(name, value);
    // One character is compared, so "1" and "10" both count as set while "true" does not.
    if (len >= 1 && strncasecmp(value, "1", 1) == 0) {
        VLOGD("%s = 1!", name);
        return true;
    }
    return false;
}

void CPropertyInterface::GetPropertyVal(const char* name, bool& out, bool defaultVal) {
    out = defaultVal;
    char value[kPropertyValueMax] = {0};
    if (__system_property_get(name, value) > 0) {
        // "true" in any case with its terminating zero, or exactly "1".
        out = strncasecmp(value, "true", 5) == 0 || memcmp(value, "1", 2) == 0;
    }
}

void CPropertyInterface::GetPropertyVal(const char* name, int& out, int defaultVal) {
    out = defaultVal;
    char value[kPropertyValueMax] = {0};
    if (__system_property_get(name, value) > 0) {
        // Text without a leading number gives 0 here, not the default.
        out = atoi(value);
    }
}

void CPropertyInterface::GetPropertyVal(const char* name, float& out, float defaultVal) {
    out = defaultVal;
    char value[kPropertyValueMax] = {0};
    if (__system_property_get(name, value) > 0) {
        out = static_cast<float>(atof(value));
    }
}

void CPropertyInterface::GetPropertyVal(const char* name, char* out, const char* defaultVal) {
    // Default first, as the other readers do; the read overwrites it.
    const size_t defLen = strlen(defaultVal);
    // memmove allows the default to be the out buffer itself.
    memmove(out, defaultVal, defLen + 1);
    char value[kPropertyValueMax] = {0};
    const int len = __system_property_get(name, value);
    if (len > 0) {
        memcpy(out, value, static_cast<size_t>(len) + 1);
    }
}

}  // namespace vimora

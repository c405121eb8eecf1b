// Reading system properties.
#pragma once

#include <cstddef>

namespace vimora {

// The platform's maximum property value size, terminating zero included.
constexpr size_t kPropertyValueMax = 92;

// True when the property has a non-empty value whose first character is '1'.
bool HasSetProperty(const char* name);

class CPropertyInterface {
public:
    // Each stores the default first and keeps it when the property is absent
    // or empty.
    static void GetPropertyVal(const char* name, bool& out, bool defaultVal);
    static void GetPropertyVal(const char* name, int& out, int defaultVal);
    static void GetPropertyVal(const char* name, float& out, float defaultVal);
    // out must hold kPropertyValueMax bytes, and the default with its zero.
    static void GetPropertyVal(const char* name, char* out, const char* defaultVal);
};

}  // namespace vimora

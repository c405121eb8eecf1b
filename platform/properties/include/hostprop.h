// Host stand-in of the system property service. Values come from a file of
// "name=value" lines named by VIMORA_PROPERTY_FILE (read at first use and on
// Reload), and tests may set values in-process, which take precedence.
#pragma once

#include <string>

#define PROP_VALUE_MAX 92

extern "C" int __system_property_get(const char* name, char* value);

namespace hostprop {

// Sets a property in-process (an empty value makes it present but empty).
void Set(const std::string& name, const std::string& value);
// Removes an in-process value (the file's value, if any, shows again).
void Unset(const std::string& name);
// Drops every in-process value and reads the file again.
void Reset();

}  // namespace hostprop

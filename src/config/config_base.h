// A small reader for XML configuration files with real structure.
//
// ReadConfig loads the file once (by tinyxml2 itself, or through a buffer
// from the caller's allocator when one is given) and keeps the root element.
// The getters fill a (name, value) pair from a child element or an
// attribute; the value held on entry is the default and stays when the item
// is absent or does not convert.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <utility>

#include "vimora/vimora.h"

namespace vimora {

class ConfigBase {
public:
    ConfigBase(const std::string& path, const zla_algo_mem_allocator_t* allocator);
    ConfigBase(const ConfigBase&) = delete;
    ConfigBase& operator=(const ConfigBase&) = delete;

    // 0, or RC_OpenFailed (unreadable or malformed), RC_RWFailed (no root
    // element), RC_Error (empty file, no buffer). Reads the file only once.
    TRetCode ReadConfig();

    // Text of parent's first child element named item.first. RC_NullPointer
    // when parent is null or the child is missing.
    TRetCode GetXMLFloatValue(const tinyxml2::XMLElement* parent, std::pair<std::string, float>& item);
    TRetCode GetXMLIntValue(const tinyxml2::XMLElement* parent, std::pair<std::string, int>& item);
    TRetCode GetXMLString(const tinyxml2::XMLElement* parent, std::pair<std::string, std::string>& item);
    // Integer attribute item.first of element. RC_NullPointer for a null
    // element, RC_Error when it is missing or not an integer.
    TRetCode GetXMLIntAttribute(const tinyxml2::XMLElement* element, std::pair<std::string, int>& item);

    const tinyxml2::XMLElement* Root() const { return root; }

private:
    TRetCode LoadThroughPool();
    TRetCode TakeRoot();

    std::string configPath;
    const zla_algo_mem_allocator_t* allocator;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = nullptr;
};

}  // namespace vimora

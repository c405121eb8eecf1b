/*
 * Loads an XML file into a tinyxml2 document and fills name and value pairs from its elements and
 * attributes. ReadConfig picks one of two loading routes, and both end in TakeRoot, which sets the
 * root pointer that also marks the document as loaded. The getters do not use that state: they
 * work on the element passed in, so a caller runs ReadConfig first and starts from Root().
 * Elements belong to the document and must not be used after the ConfigBase object is gone.
 */
#include "config/config_base.h"

#include <cstdio>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "log/log.h"
#include "base/unique_file.h"

namespace vimora {

// Only the allocator's address is kept, so it must stay valid until ReadConfig has run.
// PRESERVE_WHITESPACE keeps blanks around a text, and GetXMLString hands them on unchanged.
ConfigBase::ConfigBase(const std::string& path, const zla_algo_mem_allocator_t* alloc)
    : configPath(path), allocator(alloc), doc(true, tinyxml2::PRESERVE_WHITESPACE) {}

// Comments or a declaration ahead of the first element are skipped. A file that parses but holds
// no element leaves root null.
TRetCode ConfigBase::TakeRoot() {
    root = doc.FirstChildElement();
    if (root == nullptr) {
        VLOG_AS(kLogError, "ReadConfig", "xml find RootElement failed!");
        return RC_RWFailed;
    }
    return RC_OK;
}

TRetCode ConfigBase::LoadThroughPool() {
    UniqueFile fp = OpenFile(configPath.c_str(), "rb");
    if (!fp) {
        VLOG_AS(kLogError, "ReadConfig", "open failed");
        return RC_OpenFailed;
    }
    // Stays -1 when the seek fails, so a failed seek, a failed ftell and an empty file all end at
    // the check below.
    long fileSize = -1;
    if (fseek(fp.get(), 0, SEEK_END) == 0) {
        fileSize = ftell(fp.get());
    }
    if (fileSize < 1) {
        VLOG_AS(kLogError, "ReadConfig", "fileSize %d", static_cast<int>(fileSize < 0 ? -1 : fileSize));
        return RC_Error;
    }
    PoolBufferOwner<char> tempBufferUnq =
        MakeMemPoolUniquePtr<char>(static_cast<size_t>(fileSize), allocator, "ReadConfig", MallocParam());
    if (!tempBufferUnq) {
        VLOG_AS(kLogError, "ReadConfig", "tempBuffer malloc");
        return RC_Error;
    }
    // Measuring left the position at the end of the file; without this, fread would return
    // nothing.
    rewind(fp.get());
    // Only the bytes actually read are parsed (the file may shrink meanwhile).
    const size_t got = fread(tempBufferUnq.get(), 1, static_cast<size_t>(fileSize), fp.get());
    // The length is passed because the buffer has no terminating zero. tinyxml2 parses its own
    // copy, so the pool buffer can be released on return.
    const tinyxml2::XMLError err = doc.Parse(tempBufferUnq.get(), got);
    if (err != tinyxml2::XML_SUCCESS) {
        VLOG_AS(kLogError, "ReadConfig", "xml %s open failed! Error code %d", configPath.c_str(),
                static_cast<int>(err));
        return RC_OpenFailed;
    }
    return TakeRoot();
}

TRetCode ConfigBase::ReadConfig() {
    // Root is set only by a successful load, so a call after a failure tries the file again.
    if (root != nullptr) {
        return RC_OK;
    }
    if (allocator != nullptr) {
        return LoadThroughPool();
    }
    const tinyxml2::XMLError err = doc.LoadFile(configPath.c_str());
    if (err != tinyxml2::XML_SUCCESS) {
        VLOGE("xml %s LoadFile failed! Error code %d", configPath.c_str(), static_cast<int>(err));
        return RC_OpenFailed;
    }
    return TakeRoot();
}

namespace {

// The named child of parent, or null with the getters' message.
const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* parent, const std::string& name, const char* func) {
    if (parent == nullptr) {
        VLOG_AS(kLogError, func, "param = %p", static_cast<const void*>(parent));
        return nullptr;
    }
    // Looks at direct children only; with several of the same name the first one counts.
    const tinyxml2::XMLElement* child = parent->FirstChildElement(name.c_str());
    if (child == nullptr) {
        VLOG_AS(kLogError, func, "param = %p", static_cast<const void*>(child));
    }
    return child;
}

}  // namespace

TRetCode ConfigBase::GetXMLFloatValue(const tinyxml2::XMLElement* parent, std::pair<std::string, float>& item) {
    const tinyxml2::XMLElement* child = Child(parent, item.first, __func__);
    if (child == nullptr) {
        return RC_NullPointer;
    }
    // The current value is passed as the fallback. With 0.5 on entry and the text "abc", the pair
    // keeps 0.5 and the result is still RC_OK, so the return code tells only that the child
    // exists.
    item.second = child->FloatText(item.second);
    VLOGD("%s = %f", item.first.c_str(), static_cast<double>(item.second));
    return RC_OK;
}

TRetCode ConfigBase::GetXMLIntValue(const tinyxml2::XMLElement* parent, std::pair<std::string, int>& item) {
    const tinyxml2::XMLElement* child = Child(parent, item.first, __func__);
    if (child == nullptr) {
        return RC_NullPointer;
    }
    item.second = child->IntText(item.second);
    VLOGD("%s = %d", item.first.c_str(), item.second);
    return RC_OK;
}

TRetCode ConfigBase::GetXMLString(const tinyxml2::XMLElement* parent, std::pair<std::string, std::string>& item) {
    const tinyxml2::XMLElement* child = Child(parent, item.first, __func__);
    if (child == nullptr) {
        return RC_NullPointer;
    }
    const char* text = child->GetText();
    // GetText gives null for an empty element, which a std::string must not be assigned from.
    // Unlike the number getters, an empty element therefore replaces the default, with "".
    item.second = text != nullptr ? text : "";
    VLOGD("%s = %s", item.first.c_str(), item.second.c_str());
    return RC_OK;
}

TRetCode ConfigBase::GetXMLIntAttribute(const tinyxml2::XMLElement* element, std::pair<std::string, int>& item) {
    if (element == nullptr) {
        VLOGE("param = %p", static_cast<const void*>(element));
        return RC_NullPointer;
    }
    const tinyxml2::XMLAttribute* attribute = element->FindAttribute(item.first.c_str());
    if (attribute == nullptr) {
        VLOGE("result = %d", 1);
        return RC_Error;
    }
    // Converted into a local first, so the caller's default survives a text that is not an
    // integer.
    int value = 0;
    const tinyxml2::XMLError err = attribute->QueryIntValue(&value);
    if (err != tinyxml2::XML_SUCCESS) {
        VLOGE("result = %d", static_cast<int>(err));
        return RC_Error;
    }
    item.second = value;
    VLOGD("%s = %d", item.first.c_str(), item.second);
    return RC_OK;
}

}  // namespace vimora

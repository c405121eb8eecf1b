// Helpers shared by the test suites.
#pragma once

#include <string>
#include <vector>

#include "camalloc.h"
#include "hostlog.h"
#include "hostprop.h"

namespace vimora_test {

// Captures the log lines written while it lives.
class LogCapture {
public:
    LogCapture() { hostlog::StartCapture(true); }
    ~LogCapture() { hostlog::StopCapture(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<hostlog::Line> Lines() const { return hostlog::Snapshot(); }
    // Lines whose text contains needle.
    std::vector<hostlog::Line> Find(const std::string& needle) const;
    bool Contains(const std::string& needle) const { return !Find(needle).empty(); }
    // Index of the first line containing needle at or after start, or -1.
    int IndexOf(const std::string& needle, int start = 0) const;
};

// The message text after the library's "[func - line] " prefix.
std::string MessageOf(const std::string& line);
// The function name of the prefix, with its padding removed.
std::string FunctionOf(const std::string& line);

// Sets properties for the test's lifetime and clears them at the end.
class ScopedProperty {
public:
    ScopedProperty(const std::string& name, const std::string& value) : mName(name) { hostprop::Set(name, value); }
    ~ScopedProperty() { hostprop::Unset(mName); }
    ScopedProperty(const ScopedProperty&) = delete;
    ScopedProperty& operator=(const ScopedProperty&) = delete;

private:
    std::string mName;
};

// Directory of the build tree and of the data bundle, from the environment
// CTest sets (with the configure-time values as fallback).
std::string BuildDir();
std::string DataDir();
std::string SourceDir();

// A shell command that starts a program of the build: the program's path,
// behind the emulator when the build is a cross build.
std::string ToolCommand(const std::string& program);

}  // namespace vimora_test

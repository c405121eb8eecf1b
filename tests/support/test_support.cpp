/*
 * Searches captured log lines, takes their prefix apart, and supplies the paths and commands that
 * the tests need. Each search takes its own snapshot of the log, so an index from one call fits a
 * later one only while earlier lines stay in place.
 */
#include "support/test_support.h"

#include <cstdlib>

#include "vimora_build_paths.h"

namespace vimora_test {

std::vector<hostlog::Line> LogCapture::Find(const std::string& needle) const {
    std::vector<hostlog::Line> out;
    for (const auto& l : hostlog::Snapshot()) {
        if (l.text.find(needle) != std::string::npos) {
            out.push_back(l);
        }
    }
    return out;
}

int LogCapture::IndexOf(const std::string& needle, int start) const {
    const auto lines = hostlog::Snapshot();
    // A negative start counts as 0; a start past the last line skips the loop and gives -1, so a
    // caller may pass the previous hit plus one.
    for (size_t i = static_cast<size_t>(start < 0 ? 0 : start); i < lines.size(); ++i) {
        if (lines[i].text.find(needle) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string MessageOf(const std::string& line) {
    // "[" + 25-char name + " - " + 4-char line + "] " = 36 characters at least.
    const size_t close = line.find("] ");
    return close == std::string::npos ? line : line.substr(close + 2);
}

std::string FunctionOf(const std::string& line) {
    if (line.size() < 2 || line[0] != '[') {
        return std::string();
    }
    const size_t sep = line.find(" - ");
    // The name begins at index 1, so a separator at index 8 gives a length of 7, padding included.
    std::string name = line.substr(1, sep == std::string::npos ? std::string::npos : sep - 1);
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

namespace {
std::string EnvOr(const char* name, const char* fallback) {
    const char* v = getenv(name);
    // A variable set to an empty string counts as unset.
    return (v != nullptr && v[0] != '\0') ? std::string(v) : std::string(fallback);
}
}  // namespace

std::string BuildDir() { return EnvOr("VIMORA_BUILD_DIR", VIMORA_BUILD_DIR); }
std::string DataDir() { return EnvOr("VIMORA_DATA_DIR", VIMORA_DATA_DIR); }
std::string SourceDir() { return VIMORA_SOURCE_DIR; }

std::string ToolCommand(const std::string& program) {
    const std::string emulator = VIMORA_TOOL_EMULATOR;
    return emulator.empty() ? program : emulator + " " + program;
}

}  // namespace vimora_test

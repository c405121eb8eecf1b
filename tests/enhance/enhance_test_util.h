// Running vimora-enhance from a test and looking at what it left.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace enhance_test {

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs the tool with these arguments (no shell involved).
ToolRun RunTool(const std::vector<std::string>& args);
// Runs any program the same way.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// A fresh directory under the system's temporary directory, removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::filesystem::path path;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Files in a directory (names only), sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

nlohmann::json ReadJson(const std::filesystem::path& file);
// Validates a JSON file against the report schema with python3-jsonschema;
// empty when valid, else the validator's message.
std::string SchemaErrors(const std::filesystem::path& file);

std::filesystem::path Samples();
// Copies the sample capture (photo and sidecars) into dir as NAME.*.
std::filesystem::path CopySample(const std::filesystem::path& dir, const std::string& name);

}  // namespace enhance_test

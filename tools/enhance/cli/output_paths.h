// Outputs that would land on an input or on each other. Paths are compared
// as files (device and inode, so hard links and other spellings count) and,
// for files not there yet, by their resolved path.
#pragma once

#include <string>
#include <vector>

namespace enhance {

struct NamedPath {
    std::string path;
    std::string what;  // "the photo", "-o"
};

// Throws OutputError naming the output and what it would overwrite.
void CheckOutputsApart(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Whether two paths name the same file (or would, once written).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace enhance

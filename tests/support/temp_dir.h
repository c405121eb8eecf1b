// A fresh directory under the build tree for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "support/test_support.h"

namespace vimora_test {

// Owns a uniquely named directory for the object's lifetime; operator/ gives paths inside it, and
// Spit and Slurp write and read such files whole, byte for byte.
class TempDir {
public:
    TempDir() {
        const std::string base = BuildDir() + "/test-tmp";
        std::filesystem::create_directories(base);
        std::string templ = base + "/t_XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) {
            mPath = templ;
        }
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failed removal without throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    // A copy's destructor would delete the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// A file that cannot be opened gives "", just as an empty file does.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vimora_test

// Owner of a C stdio stream: closes it exactly once, never throws.
#pragma once

#include <cstdio>
#include <memory>

namespace vimora {

struct FileCloser {
    void operator()(FILE* fp) const noexcept {
        if (fp != nullptr) {
            (void)fclose(fp);
        }
    }
};

using UniqueFile = std::unique_ptr<FILE, FileCloser>;

inline UniqueFile OpenFile(const char* path, const char* mode) { return UniqueFile(fopen(path, mode)); }

}  // namespace vimora

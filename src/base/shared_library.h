// Owner of a library loaded with dlopen: unloads it exactly once.
#pragma once

#include <dlfcn.h>

namespace vimora {

class SharedLibrary {
public:
    SharedLibrary() = default;
    // Loads path binding every symbol now; test with Loaded().
    explicit SharedLibrary(const char* path) : mHandle(dlopen(path, RTLD_NOW)) {}
    ~SharedLibrary() { Reset(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    SharedLibrary(SharedLibrary&& o) noexcept : mHandle(o.mHandle) { o.mHandle = nullptr; }
    SharedLibrary& operator=(SharedLibrary&& o) noexcept {
        if (this != &o) {
            Reset();
            mHandle = o.mHandle;
            o.mHandle = nullptr;
        }
        return *this;
    }

    bool Loaded() const { return mHandle != nullptr; }
    void* Symbol(const char* name) const { return mHandle != nullptr ? dlsym(mHandle, name) : nullptr; }
    void Reset() noexcept {
        if (mHandle != nullptr) {
            (void)dlclose(mHandle);
            mHandle = nullptr;
        }
    }

private:
    void* mHandle = nullptr;
};

}  // namespace vimora

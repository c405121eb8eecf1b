#include "config/decrypt_file.h"

#include <cstring>
#include <new>

#include "base/shared_library.h"
#include "log/log.h"
#include "log/timed_section.h"

namespace vimora {
namespace {

// bool DecryptFile(const char* tag, const char* path, char** text, uint32_t* size):
// on success *text is a buffer from the library's operator new, now ours.
using DecryptFileFn = bool (*)(const char*, const char*, char**, uint32_t*);
constexpr const char* kDecryptSymbol = "DecryptFile";

const char* DlErrorText() {
    const char* e = dlerror();
    return e != nullptr ? e : "unknown error";
}

// Releases a buffer handed over by the decryption library.
void ReleaseLibraryText(char* p) { ::operator delete(p); }

}  // namespace

void DoDecryptFile(const char* path, std::shared_ptr<char>& text, uint32_t& size, TRetCode& result,
                   const char* libPath) {
    VIMORA_TIMED_BEGIN(sec, "DoDecryptFile");
    result = RC_Error;
    text.reset();
    size = 0;
    SharedLibrary lib(libPath);
    if (!lib.Loaded()) {
        VLOGE("Fatal Error: load %s Failed, %s!", libPath, DlErrorText());
        return;
    }
    auto decrypt = reinterpret_cast<DecryptFileFn>(lib.Symbol(kDecryptSymbol));
    if (decrypt == nullptr) {
        VLOGE("failed to load sym %s : %s", kDecryptSymbol, DlErrorText());
        return;
    }
    char* raw = nullptr;
    uint32_t rawSize = 0;
    if (!decrypt(kDecryptTag, path, &raw, &rawSize)) {
        // What a failed call left in raw is not ours to release.
        VLOGE("DecryptFile %s Failed!,", path != nullptr ? path : "(null)");
        return;
    }
    if (raw != nullptr) {
        // Our own terminated copy: nothing past the reported size is read.
        const size_t n = static_cast<size_t>(rawSize);
        char* copy = new (std::nothrow) char[n + 1];
        if (copy == nullptr) {
            VLOGE("Error! malloc failed, data=%p", static_cast<void*>(copy));
            ReleaseLibraryText(raw);
            return;
        }
        memcpy(copy, raw, n);
        copy[n] = '\0';
        ReleaseLibraryText(raw);
        text = std::shared_ptr<char>(copy, std::default_delete<char[]>());
    }
    size = rawSize;
    lib.Reset();
    VIMORA_TIMED_END(sec);
    result = RC_OK;
}

}  // namespace vimora

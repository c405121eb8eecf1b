// A misbehaving decryption library for the reader's tests. FAKE_VAULTRA_TEXT
// is the text it returns; FAKE_VAULTRA_MODE says how:
//   "exact"  a buffer of exactly the text's bytes, without a terminating zero
//   "short"  as "exact", reporting a size FAKE_VAULTRA_SIZE below the length
//   "null"   success without a text
//   "fail"   failure
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" __attribute__((visibility("default"))) bool DecryptFile(const char* tag, const char* path, char** text,
                                                                   uint32_t* size) {
    const char* mode = getenv("FAKE_VAULTRA_MODE");
    const char* body = getenv("FAKE_VAULTRA_TEXT");
    if (tag == nullptr || path == nullptr || mode == nullptr || strcmp(mode, "fail") == 0) {
        return false;
    }
    if (strcmp(mode, "null") == 0 || body == nullptr) {
        *size = 0;
        return true;
    }
    const size_t len = strlen(body);
    char* buf = static_cast<char*>(::operator new(len));  // no room for a zero on purpose
    memcpy(buf, body, len);
    *text = buf;
    const char* cut = getenv("FAKE_VAULTRA_SIZE");
    *size = static_cast<uint32_t>(strcmp(mode, "short") == 0 && cut != nullptr ? strtoul(cut, nullptr, 10) : len);
    return true;
}

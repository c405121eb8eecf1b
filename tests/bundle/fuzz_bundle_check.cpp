// Hostile manifests and kernel binaries. The input is taken as the manifest
// of a bundle directory holding one file "a" (the bytes "abc"), checked as
// initialisation checks it, and as a kernel binary for the header check:
// neither may read outside its bytes, and a manifest that passes must hold
// "a"'s true size and digest.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/bundle_check.h"
#include "gpu/kernel_binary_check.h"
#include "hostlog.h"

namespace {

const std::string& BundleDir() {
    static const std::string dir = [] {
        char templ[] = "/tmp/fuzz_bundle_XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            abort();
        }
        const std::string d = templ;
        FILE* f = fopen((d + "/a").c_str(), "wb");
        if (f == nullptr || fwrite("abc", 1, 3, f) != 3 || fclose(f) != 0) {
            abort();
        }
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostlog::StartCapture(true);  // keep the library's messages off the terminal
    (void)vimora::CheckKernelBinary("fuzz.bin", data, size);

    std::vector<vimora::BundleEntry> entries;
    const bool parsed = vimora::ParseBundleManifest(reinterpret_cast<const char*>(data), size, &entries);

    const std::string manifest = BundleDir() + "/" + vimora::kBundleManifestName;
    FILE* f = fopen(manifest.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        abort();
    }
    const TRetCode ret = vimora::CheckBundleFiles(BundleDir(), {"a"});
    if (ret == RC_OK) {
        // Passing needs a parsed manifest that lists "a" with its true size.
        bool listed = false;
        for (const auto& e : entries) {
            listed = listed || (e.path == "a" && e.size == 3);
        }
        if (!parsed || !listed) {
            abort();
        }
    }
    hostlog::StopCapture();
    return 0;
}

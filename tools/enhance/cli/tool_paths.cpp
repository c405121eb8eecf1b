/*
 * Both lookups prefer a path relative to the running executable and otherwise return a path fixed
 * at build time, without testing that it exists.
 */
#include "tool_paths.h"

#include <filesystem>
#include <system_error>

namespace enhance {
namespace {

namespace fs = std::filesystem;

fs::path ExeDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // On failure the empty path makes the callers' candidates relative to the current directory.
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::string DefaultDataDir() {
    const fs::path installed = ExeDir() / ".." / "share" / "vimora";
    std::error_code ec;
    if (fs::exists(installed / "VimoraCfg.xml", ec)) return fs::weakly_canonical(installed, ec).string();
    return VIMORA_ENHANCE_BUILD_DATA_DIR;
}

std::string DefaultClLayer() {
    const fs::path installed = ExeDir() / ".." / "lib" / "vimora" / "host" / "libvimora_cl_layer.so";
    std::error_code ec;
    if (fs::exists(installed, ec)) return fs::weakly_canonical(installed, ec).string();
    return VIMORA_ENHANCE_BUILD_CL_LAYER;
}

}  // namespace enhance

/*
 * Manages the surroundings of a GPU test: switch properties, scratch files, bundle paths and the
 * wait for the driver to let go of imports. ScopedSwitch and ScratchDir tie their clean-up to
 * scope, so it also happens when a test returns early.
 */
#include "support/gpu_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "log/switches.h"
#include "support/test_support.h"

namespace gpu_test {

std::string EmulatedVendor() {
    const char* v = getenv(VIMORA_CL_VENDOR_ENV);
    return v != nullptr ? v : "ARM";
}

bool IsArm() { return EmulatedVendor() == "ARM"; }

ScopedSwitch::ScopedSwitch(const std::string& property) : mProperty(property) {
    hostprop::Set(mProperty, "1");
    vimora::InitCommonInternalSwitch();
}

ScopedSwitch::~ScopedSwitch() {
    // The property is removed, not put back to an earlier value, so two nested switches on the
    // same property both end with the inner one.
    hostprop::Unset(mProperty);
    vimora::InitCommonInternalSwitch();
}

ScratchDir::ScratchDir() {
    std::string tmpl = vimora_test::BuildDir() + "/gpu-scratch-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
    // copy. If it fails, mPath stays empty and the destructor removes nothing.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    mkdir(vimora_test::BuildDir().c_str(), 0755);
    if (mkdtemp(buf.data()) != nullptr) {
        mPath = buf.data();
    }
}

ScratchDir::~ScratchDir() {
    if (mPath.empty()) {
        return;
    }
    // rmdir takes only an empty directory, so the files go first. unlink does not remove
    // subdirectories; one of those would keep the scratch directory in place.
    if (DIR* d = opendir(mPath.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                unlink((mPath + "/" + name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(mPath.c_str());
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = mPath + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string KernelSourcePath() { return vimora_test::DataDir() + "/VimoraClKernel.cl"; }
std::string KernelBinaryPath() { return vimora_test::DataDir() + "/VimoraClKernel.bin"; }

std::vector<unsigned char> ReadBack(cl_command_queue queue, cl_mem mem, size_t bytes) {
    std::vector<unsigned char> out(bytes, 0);
    clEnqueueReadBuffer(queue, mem, CL_TRUE, 0, bytes, out.data(), 0, nullptr, nullptr);
    return out;
}

size_t SettledLiveImports() {
    for (int i = 0; i < 1000 && VimoraClLayerLiveImports() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The count is read once more after the loop, so imports that outlast the wait are returned to
    // the caller's check instead of hanging the test.
    return VimoraClLayerLiveImports();
}

}  // namespace gpu_test

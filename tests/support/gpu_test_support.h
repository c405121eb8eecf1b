// Helpers of the GPU suite: the emulated vendor, the layer's counters, the
// debug switches, scratch directories and a small OpenCL program fixture.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

#include "gpu/opencl_handle.h"
#include "vimora_cl_layer.h"

namespace gpu_test {

// The vendor the layer reports in this run ("ARM" unless the environment says).
std::string EmulatedVendor();
bool IsArm();

// Makes the layer report another vendor while it lives.
class ScopedLayerVendor {
public:
    explicit ScopedLayerVendor(const char* vendor) { VimoraClLayerSetVendor(vendor); }
    ~ScopedLayerVendor() { VimoraClLayerSetVendor(nullptr); }
    ScopedLayerVendor(const ScopedLayerVendor&) = delete;
    ScopedLayerVendor& operator=(const ScopedLayerVendor&) = delete;
};

// Sets a debug-switch property and re-reads the switches; undoes both.
class ScopedSwitch {
public:
    explicit ScopedSwitch(const std::string& property);
    ~ScopedSwitch();
    ScopedSwitch(const ScopedSwitch&) = delete;
    ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
    std::string mProperty;
};

// A fresh directory under the build tree, removed with its files.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return mPath; }
    // Writes name inside the directory and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string mPath;
};

std::string ReadFileBytes(const std::string& path);
// The built kernel program of the data bundle.
std::string KernelSourcePath();
std::string KernelBinaryPath();

// The layer's count of live memory imports once the driver has caught up:
// it frees a released memory object when the commands that used it are
// cleaned up, which its worker threads may do just after the queue's wait
// returned, so this waits (up to 10 s) for the count to reach 0.
size_t SettledLiveImports();

// Bytes of a memory object as the host sees them (blocking read).
std::vector<unsigned char> ReadBack(cl_command_queue queue, cl_mem mem, size_t bytes);

}  // namespace gpu_test

// Building the kernel program from one file, OpenCL C source or a device
// binary, chosen by the file's extension.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "diag/log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/opencl_handle.h"

namespace vimora {

namespace {

// These options apply to source and binary programs alike. Fast relaxed math lets the compiler
// assume that no NaN or infinity occurs, so kernels cannot rely on tests for them. A device
// without OpenCL C 3.0 support fails the build.
constexpr const char* kBuildOptions = "-cl-fast-relaxed-math -cl-std=CL3.0";

// The size test must come first: for "a" and ".cl" the subtraction 1 - 3 would wrap to a huge
// offset and compare would throw.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct FileCloser {
    void operator()(FILE* f) const noexcept {
        if (f != nullptr) {
            fclose(f);
        }
    }
};

}  // namespace

// The mutex is held for the whole build, so two threads asking for the same path build it once and
// the second finds it in mBuiltFiles. A failed path is not recorded there, so a later call tries
// again. Failures inside BuildSource or BuildBinary all come back as RC_InvalidArgument; the
// detail is only in the log.
TRetCode OpenCLHandle::BuildCLFile(const std::string& path) {
    if (path.empty()) {
        VLOGE("opencl file path is null");
        return RC_InvalidArgument;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mBuiltFiles.count(path) != 0) {
        return 0;
    }
    // ".cl" must be the last three characters, so ".cl.bin" is a binary.
    if (EndsWith(path, ".cl")) {
        if (BuildSource(path) != 0) {
            VLOGE("failed to build opencl kernel from source");
            return RC_InvalidArgument;
        }
    } else if (EndsWith(path, ".bin")) {
        if (BuildBinary(path) != 0) {
            VLOGE("failed to build opencl kernel from binary");
            return RC_InvalidArgument;
        }
    } else {
        VLOGE("invalid opencl file = %s", path.c_str());
        return RC_InvalidArgument;
    }
    // Reached only after a successful new build; a repeated path returns earlier and leaves
    // mClFile as it was.
    mClFile = path;
    mBuiltFiles.insert(path);
    return 0;
}

// Takes no lock itself: BuildCLFile calls it with mMutex held, which protects mPrograms.
TRetCode OpenCLHandle::BuildSource(const std::string& path) {
    if (path.empty()) {
        VLOGE("file path is empty");
        return RC_InvalidArgument;
    }
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        VLOGE("failed to open file = %s", path.c_str());
        return RC_RWFailed;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A failed earlier attempt may have left a program under this path. It is dropped only once
    // the file has been read, so an unreadable file leaves the entry alone.
    mPrograms.erase(path);

    const char* source = text.c_str();
    cl_int status = CL_SUCCESS;
    // With null lengths OpenCL reads the source up to its first NUL character, which c_str()
    // guarantees at the end.
    ClProgramOwner program(clCreateProgramWithSource(mContext.get(), 1, &source, nullptr, &status));
    if (status != CL_SUCCESS || !program) {
        VLOGE("clCreateProgramWithSource = %s", GetClErrorName(status));
        return RC_Error;
    }
    // The raw handle is taken before the move empties the owner. The map then keeps the program
    // alive during the build, and still holds it if the build fails.
    cl_program raw = program.get();
    mPrograms[path] = std::move(program);
    return BuildProgram(raw);
}

TRetCode OpenCLHandle::BuildBinary(const std::string& path) {
    if (path.empty()) {
        VLOGE("file path is empty");
        return RC_InvalidArgument;
    }
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        VLOGE("failed to open file = %s", path.c_str());
        return RC_RWFailed;
    }
    // Stays -1 if the seek fails, and ftell also gives -1 on failure, so the single test below
    // rejects both cases as well as an empty file.
    long long pos = -1;
    if (fseek(file.get(), 0, SEEK_END) == 0) {
        pos = ftell(file.get());
    }
    if (pos < 1) {
        VLOGE("failed to seek, pos = %lld", pos);
        return RC_Error;
    }
    size_t length = static_cast<size_t>(pos);
    std::vector<unsigned char> bytes(length, 0);
    fseek(file.get(), 0, SEEK_SET);
    if (fread(bytes.data(), 1, length, file.get()) != length) {
        VLOGW("short read of %s", path.c_str());
    }
    file.reset();
    mPrograms.erase(path);

    const unsigned char* binary = bytes.data();
    cl_device_id device = mDevice.get();
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    ClProgramOwner program(
        clCreateProgramWithBinary(mContext.get(), 1, &device, &length, &binary, &binaryStatus, &status));
    if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS || !program) {
        VLOGE("clCreateProgramWithBinary = %s", GetClErrorName(status));
        return RC_Error;
    }
    cl_program raw = program.get();
    mPrograms[path] = std::move(program);
    // A program created from a binary must still be built before kernels can be created from it.
    return BuildProgram(raw);
}

// No callback is passed, so clBuildProgram returns only when the build has finished and its status
// is final.
TRetCode OpenCLHandle::BuildProgram(cl_program program) {
    cl_device_id device = mDevice.get();
    cl_int status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr);
    if (status == CL_SUCCESS) {
        return 0;
    }
    VLOGE("clBuildProgram = %s", GetClErrorName(status));
    size_t logSize = 0;
    status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    if (status != CL_SUCCESS) {
        VLOGE("clGetProgramBuildInfo = %s", GetClErrorName(status));
        logSize = 0;
    }
    // The extra byte keeps the buffer non-empty and leaves room for the terminator, even when the
    // size query failed and logSize is 0.
    std::vector<char> log(logSize + 1, '\0');
    status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
    if (status != CL_SUCCESS) {
        VLOGE("clGetProgramBuildInfo = %s", GetClErrorName(status));
    }
    log[logSize] = '\0';
    VLOGE("\n%s", log.data());
    return RC_Error;
}

}  // namespace vimora

// Building the kernel program from one file, OpenCL C source or a device
// binary, chosen by the file's extension.
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "diag/file_utils.h"
#include "log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/kernel_binary_check.h"
#include "gpu/opencl_handle.h"

namespace vimora {

namespace {

// Used for source and binary programs alike. Relaxed math lets the compiler assume that no NaN or
// infinity occurs, so kernels must not depend on testing for them.
constexpr const char* kBuildOptions = "-cl-fast-relaxed-math -cl-std=CL3.0";

// The size test comes first because the unsigned subtraction would wrap for a shorter text: "cl"
// against ".cl" is 2 against 3 characters and gives false at once.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The whole program file, or false after a message naming it. Only a
// regular file is opened; a file that cannot be held in memory or that reads
// short is refused before it reaches the driver.
template <typename Bytes>
TRetCode ReadProgramFile(const std::string& path, bool allowEmpty, Bytes* bytes) {
    int64_t size = 0;
    const char* why = nullptr;
    UniqueFile file = OpenRegularFile(path.c_str(), &size, &why);
    if (!file) {
        VLOGE("%s %s", path.c_str(), why);
        VLOGE("failed to open file = %s", path.c_str());
        return RC_RWFailed;
    }
    // A negative size is refused in both modes; zero passes only with allowEmpty, which
    // BuildSource sets and BuildBinary does not.
    if (size < 1 && !(allowEmpty && size == 0)) {
        VLOGE("failed to seek, pos = %lld", static_cast<long long>(size));
        return RC_Error;
    }
    const size_t length = static_cast<size_t>(size);
    try {
        bytes->assign(length, 0);
    } catch (const std::exception& e) {
        VLOGE("cannot hold %s of %zu bytes: %s", path.c_str(), length, e.what());
        return RC_OutOfMemory;
    }
    // An empty file skips the read, so element 0 of an empty container is not touched.
    const size_t got = length == 0 ? 0 : fread(&(*bytes)[0], 1, length, file.get());
    // One byte more than the size shows a file that grew while it was read.
    char extra = 0;
    if (got != length || fread(&extra, 1, 1, file.get()) != 0) {
        VLOGE("short read of %s: %zu of %zu bytes", path.c_str(), got, length);
        return RC_RWFailed;
    }
    return RC_OK;
}

}  // namespace

// Builds each path at most once per success. Whatever goes wrong below, from a missing file to a
// compiler error, reaches the caller as RC_InvalidArgument; the log tells the cases apart.
TRetCode OpenCLHandle::BuildCLFile(const std::string& path) {
    if (path.empty()) {
        VLOGE("opencl file path is null");
        return RC_InvalidArgument;
    }
    // Held through the whole build, so a second thread asking for the same path waits and then
    // finds it in mBuiltFiles. The build helpers run under this lock and must not take it again.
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
    // Recorded only after a successful build, so a path that failed is read and built again on the
    // next call.
    mClFile = path;
    mBuiltFiles.insert(path);
    return 0;
}

TRetCode OpenCLHandle::BuildSource(const std::string& path) {
    if (path.empty()) {
        VLOGE("file path is empty");
        return RC_InvalidArgument;
    }
    std::string text;
    const TRetCode read = ReadProgramFile(path, true, &text);
    if (read != RC_OK) {
        return read;
    }
    // Dropped only once the new text has been read, so a failed read leaves an earlier program for
    // this path in place.
    mPrograms.erase(path);

    // With no length array the driver reads up to the terminating zero, which c_str() supplies;
    // text must stay alive until the call returns.
    const char* source = text.c_str();
    cl_int status = CL_SUCCESS;
    ClProgramOwner program(clCreateProgramWithSource(mContext.get(), 1, &source, nullptr, &status));
    if (status != CL_SUCCESS || !program) {
        VLOGE("clCreateProgramWithSource = %s", GetClErrorName(status));
        return RC_Error;
    }
    // The raw handle is taken before the move empties program; the map entry owns it from then on,
    // also when the build fails.
    cl_program raw = program.get();
    mPrograms[path] = std::move(program);
    return BuildProgram(raw);
}

TRetCode OpenCLHandle::BuildBinary(const std::string& path) {
    if (path.empty()) {
        VLOGE("file path is empty");
        return RC_InvalidArgument;
    }
    std::vector<unsigned char> bytes;
    const TRetCode read = ReadProgramFile(path, false, &bytes);
    if (read != RC_OK) {
        return read;
    }
    // Runs before the old program is erased and before the driver sees the bytes, so a refused
    // binary changes nothing in mPrograms.
    const TRetCode header = CheckKernelBinary(path, bytes.data(), bytes.size());
    if (header != RC_OK) {
        return header;
    }
    size_t length = bytes.size();
    mPrograms.erase(path);

    const unsigned char* binary = bytes.data();
    cl_device_id device = mDevice.get();
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    ClProgramOwner program(
        clCreateProgramWithBinary(mContext.get(), 1, &device, &length, &binary, &binaryStatus, &status));
    // status reports on the call and binaryStatus on the binary for this one device, so both must
    // be good before the program is kept.
    if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS || !program) {
        VLOGE("clCreateProgramWithBinary = %s", GetClErrorName(status));
        VLOGE("kernel binary %s is not one the driver can read", path.c_str());
        return RC_Error;
    }
    cl_program raw = program.get();
    mPrograms[path] = std::move(program);
    return BuildProgram(raw);
}

// Without a callback clBuildProgram returns only when the build is done, so the log can be queried
// straight away. The queries reuse status, which is why the failure path ends in a fixed RC_Error.
TRetCode OpenCLHandle::BuildProgram(cl_program program) {
    cl_device_id device = mDevice.get();
    cl_int status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr);
    if (status == CL_SUCCESS) {
        return 0;
    }
    VLOGE("clBuildProgram = %s", GetClErrorName(status));
    // First query of two: it asks only for the log's size, and a failure falls back to 0.
    size_t logSize = 0;
    status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    if (status != CL_SUCCESS) {
        VLOGE("clGetProgramBuildInfo = %s", GetClErrorName(status));
        logSize = 0;
    }
    // One zeroed byte more than the driver reported keeps the text terminated; with logSize 0 the
    // buffer is a single zero and an empty line is logged.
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

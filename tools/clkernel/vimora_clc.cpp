// vimora_clc: joins OpenCL C source files into one kernel program, compiles
// it for the first OpenCL device of the machine and writes the source and the
// device binary (clGetProgramInfo(CL_PROGRAM_BINARIES)).
//
//   vimora_clc [--allow-source-only] OUT.cl OUT.bin IN.cl [IN.cl ...]
//
// The build options are the library's own, so the binary builds again
// unchanged when the library loads it. With --allow-source-only (cross
// builds, where the target's OpenCL runs under an emulator and may be
// missing), a binary that cannot be made leaves the source program alone in
// the data bundle, says why, and is not an error.
#include <CL/cl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kBuildOptions = "-cl-fast-relaxed-math -cl-std=CL3.0";

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes next to the target and renames, so a failed run leaves no half file.
bool WriteFile(const std::string& path, const void* data, size_t size) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size))) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool FirstDevice(cl_device_id* device) {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        return false;
    }
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        return false;
    }
    const cl_device_type types[] = {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_ALL};
    for (cl_device_type type : types) {
        for (cl_platform_id p : platforms) {
            if (clGetDeviceIDs(p, type, 1, device, nullptr) == CL_SUCCESS) {
                return true;
            }
        }
    }
    return false;
}

// Builds the program and returns its device binary; on failure says why.
bool BuildBinary(const std::string& source, std::vector<unsigned char>* binary, std::string* why) {
    cl_device_id device = nullptr;
    if (!FirstDevice(&device)) {
        *why = "no OpenCL device";
        return false;
    }
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (context == nullptr) {
        *why = "clCreateContext failed (" + std::to_string(status) + ")";
        return false;
    }
    const char* text = source.c_str();
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    bool ok = false;
    if (program == nullptr) {
        *why = "clCreateProgramWithSource failed (" + std::to_string(status) + ")";
    } else if ((status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr)) != CL_SUCCESS) {
        size_t logSize = 0;
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
        std::vector<char> log(logSize + 1, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
        *why = "build failed (" + std::to_string(status) + ")\n" + log.data();
    } else {
        size_t binarySize = 0;
        clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(binarySize), &binarySize, nullptr);
        binary->assign(binarySize, 0);
        unsigned char* out = binary->data();
        if (binarySize == 0 ||
            clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(out), &out, nullptr) != CL_SUCCESS) {
            *why = "no program binary";
        } else {
            ok = true;
        }
    }
    if (program != nullptr) {
        clReleaseProgram(program);
    }
    clReleaseContext(context);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool allowSourceOnly = argc > 1 && std::string(argv[1]) == "--allow-source-only";
    if (allowSourceOnly) {
        first = 2;
    }
    if (argc - first < 3) {
        fprintf(stderr, "usage: %s [--allow-source-only] OUT.cl OUT.bin IN.cl [IN.cl ...]\n", argv[0]);
        return 2;
    }
    const char* outSource = argv[first];
    const char* outBinary = argv[first + 1];
    std::ostringstream joined;
    for (int i = first + 2; i < argc; ++i) {
        std::string text;
        if (!ReadFile(argv[i], &text)) {
            fprintf(stderr, "vimora_clc: cannot read %s\n", argv[i]);
            return 1;
        }
        if (i > first + 2) {
            joined << "\n";
        }
        joined << text;
        if (!text.empty() && text.back() != '\n') {
            joined << "\n";
        }
    }
    const std::string source = joined.str();

    std::vector<unsigned char> binary;
    std::string why;
    if (!BuildBinary(source, &binary, &why)) {
        if (!allowSourceOnly) {
            fprintf(stderr, "vimora_clc: %s\n", why.c_str());
            return 1;
        }
        // A stale binary would be loaded in place of this source.
        std::remove(outBinary);
        if (!WriteFile(outSource, source.data(), source.size())) {
            fprintf(stderr, "vimora_clc: cannot write %s\n", outSource);
            return 1;
        }
        fprintf(stderr,
                "vimora_clc: NO DEVICE BINARY for this target: %s\n"
                "vimora_clc: the data bundle holds the source program %s only; the library builds it "
                "when the switch openclBuildFromSource is set\n",
                why.c_str(), outSource);
        return 0;
    }
    if (!WriteFile(outSource, source.data(), source.size()) || !WriteFile(outBinary, binary.data(), binary.size())) {
        fprintf(stderr, "vimora_clc: cannot write %s or %s\n", outSource, outBinary);
        return 1;
    }
    return 0;
}

// vimora_clc: joins OpenCL C source files into one kernel program, compiles
// it for the first OpenCL device of the machine and writes the source and the
// device binary (clGetProgramInfo(CL_PROGRAM_BINARIES)).
//
//   vimora_clc OUT.cl OUT.bin IN.cl [IN.cl ...]
//
// The build options are the library's own, so the binary builds again
// unchanged when the library loads it.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUT.cl OUT.bin IN.cl [IN.cl ...]\n", argv[0]);
        return 2;
    }
    std::ostringstream joined;
    for (int i = 3; i < argc; ++i) {
        std::string text;
        if (!ReadFile(argv[i], &text)) {
            fprintf(stderr, "vimora_clc: cannot read %s\n", argv[i]);
            return 1;
        }
        if (i > 3) {
            joined << "\n";
        }
        joined << text;
        if (!text.empty() && text.back() != '\n') {
            joined << "\n";
        }
    }
    const std::string source = joined.str();

    cl_device_id device = nullptr;
    if (!FirstDevice(&device)) {
        fprintf(stderr, "vimora_clc: no OpenCL device\n");
        return 1;
    }
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (context == nullptr) {
        fprintf(stderr, "vimora_clc: clCreateContext failed (%d)\n", status);
        return 1;
    }
    const char* text = source.c_str();
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    int rc = 1;
    if (program == nullptr) {
        fprintf(stderr, "vimora_clc: clCreateProgramWithSource failed (%d)\n", status);
    } else if ((status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr)) != CL_SUCCESS) {
        size_t logSize = 0;
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
        std::vector<char> log(logSize + 1, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
        fprintf(stderr, "vimora_clc: build failed (%d)\n%s\n", status, log.data());
    } else {
        size_t binarySize = 0;
        clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(binarySize), &binarySize, nullptr);
        std::vector<unsigned char> binary(binarySize);
        unsigned char* out = binary.data();
        if (binarySize == 0 ||
            clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(out), &out, nullptr) != CL_SUCCESS) {
            fprintf(stderr, "vimora_clc: no program binary\n");
        } else if (!WriteFile(argv[1], source.data(), source.size()) ||
                   !WriteFile(argv[2], binary.data(), binary.size())) {
            fprintf(stderr, "vimora_clc: cannot write %s or %s\n", argv[1], argv[2]);
        } else {
            rc = 0;
        }
    }
    if (program != nullptr) {
        clReleaseProgram(program);
    }
    clReleaseContext(context);
    return rc;
}

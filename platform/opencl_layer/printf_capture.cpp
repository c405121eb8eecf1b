// Kernel printf output to the context's callback: programs whose source or
// binary may print are remembered, and their launches in a context with a
// printf callback run with standard output captured.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "call_counting.h"
#include "layer_entries.h"
#include "pocl_binary_check.h"

namespace vimora_cl_layer {
namespace {

std::mutex gPrintfMutex;  // standard output is redirected for one launch at a time

void NotePrinting(cl_program program, bool prints) {
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (prints) {
        s.printingPrograms.insert(program);
    } else {
        s.printingPrograms.erase(program);
    }
}

bool Contains(const void* data, size_t n, const char* word) {
    return data != nullptr && memmem(data, n, word, strlen(word)) != nullptr;
}

// A source that calls printf names it; a PoCL binary always carries the
// printf buffer arguments, but links its printf formatter only when a kernel
// prints.
bool SourceMayPrint(const void* data, size_t n) { return Contains(data, n, "printf"); }
bool BinaryMayPrint(const void* data, size_t n) { return Contains(data, n, "__pocl_printf_format"); }

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    off_t pos = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof(buf), pos);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        pos += n;
    }
    return text;
}

}  // namespace

cl_program CL_API_CALL CreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                               const size_t* lengths, cl_int* errcode) {
    Count("clCreateProgramWithSource");
    cl_program program = gTarget->clCreateProgramWithSource(context, count, strings, lengths, errcode);
    if (program != nullptr) {
        Track(program, Kind::Program);
        bool prints = false;
        for (cl_uint i = 0; i < count && strings != nullptr; ++i) {
            size_t n = (lengths != nullptr && lengths[i] != 0) ? lengths[i] : strlen(strings[i]);
            prints = prints || SourceMayPrint(strings[i], n);
        }
        NotePrinting(program, prints);
    }
    return program;
}

cl_program CL_API_CALL CreateProgramWithBinary(cl_context context, cl_uint numDevices, const cl_device_id* devices,
                                               const size_t* lengths, const unsigned char** binaries,
                                               cl_int* binaryStatus, cl_int* errcode) {
    Count("clCreateProgramWithBinary");
    // A phone driver refuses a malformed binary; PoCL would read it anyway.
    for (cl_uint i = 0; i < numDevices && lengths != nullptr && binaries != nullptr; ++i) {
        const std::string problem = PoclBinaryProblem(binaries[i], lengths[i]);
        if (problem.empty()) {
            continue;
        }
        fprintf(stderr, "vimora_cl_layer: program binary %u refused: %s\n", i, problem.c_str());
        for (cl_uint j = 0; binaryStatus != nullptr && j < numDevices; ++j) {
            binaryStatus[j] = j == i ? CL_INVALID_BINARY : CL_SUCCESS;
        }
        if (errcode != nullptr) {
            *errcode = CL_INVALID_BINARY;
        }
        return nullptr;
    }
    cl_program program =
        gTarget->clCreateProgramWithBinary(context, numDevices, devices, lengths, binaries, binaryStatus, errcode);
    if (program != nullptr) {
        Track(program, Kind::Program);
        bool prints = false;
        for (cl_uint i = 0; i < numDevices && lengths != nullptr && binaries != nullptr; ++i) {
            prints = prints || BinaryMayPrint(binaries[i], lengths[i]);
        }
        NotePrinting(program, prints);
    }
    return program;
}

bool PrintfSinkFor(cl_command_queue queue, cl_kernel kernel, PrintfSink* sink) {
    {
        State& s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.printfContexts.empty()) {
            return false;
        }
    }
    cl_context ctx = nullptr;
    cl_program program = nullptr;
    if (gTarget->clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(ctx), &ctx, nullptr) != CL_SUCCESS ||
        gTarget->clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr) != CL_SUCCESS) {
        return false;
    }
    State& s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.printfContexts.find(ctx);
    if (it == s.printfContexts.end() || s.printingPrograms.count(program) == 0) {
        return false;
    }
    *sink = it->second;
    return true;
}

// PoCL writes kernel printf output to standard output; for a context with a
// printf callback the launch runs to completion with standard output sent to
// a memory file, whose text then goes to the callback.
cl_int LaunchWithPrintf(const PrintfSink& sink, cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                        const size_t* offset, const size_t* global, const size_t* local, cl_uint numWait,
                        const cl_event* waitList, cl_event* out) {
    Count("PrintfCapture");
    std::lock_guard<std::mutex> printfLock(gPrintfMutex);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int capture = memfd_create("cl-printf", MFD_CLOEXEC);
    bool redirected = saved >= 0 && capture >= 0 && dup2(capture, STDOUT_FILENO) >= 0;
    cl_event ev = nullptr;
    cl_int status = EnqueueLaunch(queue, kernel, dims, offset, global, local, numWait, waitList, &ev);
    if (status == CL_SUCCESS) {
        gTarget->clWaitForEvents(1, &ev);
    }
    fflush(stdout);
    if (redirected) {
        dup2(saved, STDOUT_FILENO);
    }
    std::string text = redirected ? ReadAll(capture) : std::string();
    if (saved >= 0) {
        close(saved);
    }
    if (capture >= 0) {
        close(capture);
    }
    if (!text.empty()) {
        sink.callback(text.data(), text.size(), 1, sink.userData);
    }
    if (ev != nullptr) {
        if (out != nullptr) {
            *out = ev;
        } else {
            gTarget->clReleaseEvent(ev);
        }
    }
    return status;
}

}  // namespace vimora_cl_layer

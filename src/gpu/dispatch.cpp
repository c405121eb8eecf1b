// Kernel launches: one kernel object per launch, created by name from the
// program built last, flushed but not waited for unless profiling.
#include "log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/opencl_handle.h"

namespace vimora {

namespace {

constexpr double kUsPerMs = 1000.0;

// Bytes clSetKernelArg receives for an argument of this kind.
size_t ArgBytes(uint32_t kind) {
    switch (kind) {
        case OpenCLHandle::ARG_MEM:
        case OpenCLHandle::ARG_SAMPLER:
            return 8;
        case OpenCLHandle::ARG_INT:
        case OpenCLHandle::ARG_UINT:
        case OpenCLHandle::ARG_FLOAT:
            return 4;
        default:
            return 2;
    }
}

}  // namespace

// Runs lookup, kernel creation, argument binding, launch and flush in that order and returns at
// the first failure. The kernel object is local to the call: OpenCL keeps a kernel alive until the
// enqueued commands that use it have finished, so its owner may go out of scope while the launch
// is still pending.
TRetCode OpenCLHandle::Call(const std::string& name, const WorkGroup& workGroup, const Arg* args, size_t argCount) {
    // An empty argument list is an error here, so a kernel without parameters cannot be launched
    // through Call.
    if (name.empty() || args == nullptr || argCount == 0) {
        VLOGE("name = %s, args = %p, argSize = %ld", name.c_str(), static_cast<const void*>(args),
              static_cast<long>(argCount));
        return RC_Error;
    }
    // mClFile is the key of the program in use, so the name is looked up in that one even when
    // mPrograms holds others. After Deinit the map is empty and the launch ends here with
    // RC_Error.
    auto program = mPrograms.find(mClFile);
    if (program == mPrograms.end()) {
        VLOGE("failed to find program for %s", mClFile.c_str());
        return RC_Error;
    }
    cl_int status = CL_SUCCESS;
    ClKernelOwner kernel(clCreateKernel(program->second.get(), name.c_str(), &status));
    if (!kernel) {
        VLOGE("clCreateKernel %s, error = %s", name.c_str(), GetClErrorName(status));
        return RC_Error;
    }
    for (size_t i = 0; i < argCount; ++i) {
        const Arg& arg = args[i];
        // Tested here because clSetKernelArg accepts a null memory object, and the missing buffer
        // would then go unreported at this point.
        if (arg.kind == ARG_MEM && arg.value.mem == nullptr) {
            VLOGE("arg[%d] memory object is nullptr", static_cast<int>(i));
            return RC_InvalidArgument;
        }
        if (arg.kind == ARG_SAMPLER && arg.value.sampler == nullptr) {
            VLOGE(" arg[%d] sampler is nullptr", static_cast<int>(i));
            return RC_InvalidArgument;
        }
        // The index is the kernel's parameter position, so args must follow the kernel's own
        // order. Each union member starts at byte 0, so the first 4 bytes of value.bytes are
        // exactly value.i for ARG_INT.
        status = clSetKernelArg(kernel.get(), static_cast<cl_uint>(i), ArgBytes(arg.kind), arg.value.bytes);
        if (status != CL_SUCCESS) {
            VLOGE("clSetKernelArg[%d] error = %s", static_cast<int>(i), GetClErrorName(status));
            return RC_Error;
        }
    }
    cl_event event = nullptr;
    // The null offset starts global ids at 0. The wait list is empty because the in-order queue
    // already runs launches in the order of the calls.
    status = clEnqueueNDRangeKernel(mQueue.get(), kernel.get(), workGroup.mDims, workGroup.mOffset.get(),
                                    workGroup.mGlobal.get(), workGroup.mLocal.get(), 0, nullptr, &event);
    if (status != CL_SUCCESS) {
        VLOGE("clEnqueueNDRangeKernel error = %s", GetClErrorName(status));
        return RC_Error;
    }
    // Stored before the flush so that the event has an owner on the error returns below; the set
    // keeps it until Finish or Deinit, which also keeps the raw event usable for the wait and for
    // Profiling.
    mEvents.insert(ClEventOwner(event));
    status = clFlush(mQueue.get());
    if (status != CL_SUCCESS) {
        VLOGE("clFlush erro = %s", GetClErrorName(status));
        return RC_Error;
    }
    // Start and end times exist only once the command has completed, hence the wait. With
    // profiling on, launches therefore no longer overlap with the caller's work.
    if (mProfiling) {
        status = clWaitForEvents(1, &event);
        if (status != CL_SUCCESS) {
            VLOGE("clWaitForEvents erro = %s", GetClErrorName(status));
            return RC_Error;
        }
        Profiling(name, event);
    }
    return 0;
}

// Events are dropped only after the queue has drained; if clFinish fails they stay in the set. The
// lock is taken after the wait, so mMutex is not held while the GPU works.
TRetCode OpenCLHandle::Finish() {
    cl_int status = clFinish(mQueue.get());
    if (status != CL_SUCCESS) {
        VLOGE("clFinish = %s", GetClErrorName(status));
        return RC_Error;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
    return 0;
}

void OpenCLHandle::Profiling(const std::string& name, cl_event event) {
    cl_ulong queued = 0;
    cl_ulong submit = 0;
    cl_ulong start = 0;
    cl_ulong end = 0;
    clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_QUEUED, sizeof(queued), &queued, nullptr);
    clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_SUBMIT, sizeof(submit), &submit, nullptr);
    clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr);
    clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr);
    // Whole microseconds as a float, then milliseconds in double precision
    // (a float quotient would print 5 us as "0.00" rather than "0.01").
    const double submitMs = static_cast<float>((submit - queued) / 1000) / kUsPerMs;
    // The counters are in nanoseconds: 2,347,900 ns becomes 2347 us by integer division, then
    // 2.347, printed as "2.35".
    const double executeMs = static_cast<float>((end - start) / 1000) / kUsPerMs;
    VLOGI("kernel %s, submit time = %.2f ms, execute time = %.2f ms", name.c_str(), submitMs, executeMs);
}

}  // namespace vimora

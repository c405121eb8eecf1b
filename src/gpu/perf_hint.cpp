// The Qualcomm performance hint, reached through the vendor OpenCL library
// by name because the ICD loader does not export it.

#include <map>

#include "log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/opencl_handle.h"
#include "vimora_build_paths.h"

namespace vimora {

namespace {

// Built once, on first use.
const std::map<OpenCLHandle::PerfHint, ClPerfHintQcom>& PerfHintTable() {
    // A function-local static, so C++11 initialisation fills it once even when several threads
    // arrive together.
    static const std::map<OpenCLHandle::PerfHint, ClPerfHintQcom> table = {
        {OpenCLHandle::PERF_HIGH, kClPerfHintHighQcom},
        {OpenCLHandle::PERF_NORMAL, kClPerfHintNormalQcom},
        {OpenCLHandle::PERF_LOW, kClPerfHintLowQcom},
    };
    return table;
}

}  // namespace

TRetCode OpenCLHandle::SetPerfHint(PerfHint hint) {
    if (mVendor != kVendorQualcomm) {
        VLOGW("no implement");
        return 0;
    }
    // The hint is looked up before the library is opened, so an unknown value is refused with
    // mLibHandle and mSetPerfHintQCOM left as they were.
    const auto& table = PerfHintTable();
    auto value = table.find(hint);
    if (value == table.end()) {
        VLOGE("unknown perf hint = %d", static_cast<int>(hint));
        return RC_InvalidArgument;
    }
    // Kept in a member rather than a local, so the library handle outlives this call together with
    // the function pointer taken from it below.
    mLibHandle = SharedLibrary(VIMORA_OPENCL_LIB);
    if (!mLibHandle.Loaded()) {
        VLOGE("dlopen failed: %s ", "libOpenCL.so");
        return RC_Error;
    }
    mSetPerfHintQCOM = reinterpret_cast<ClSetPerfHintQcomFn>(mLibHandle.Symbol("clSetPerfHintQCOM"));
    if (mSetPerfHintQCOM == nullptr) {
        VLOGE("dlsym failed: %s ", "libOpenCL.so");
        return RC_Error;
    }
    // The hint applies to the whole OpenCL context, not to one queue or kernel, so mContext must
    // already exist.
    cl_int status = mSetPerfHintQCOM(mContext.get(), value->second);
    if (status != CL_SUCCESS) {
        VLOGE("clSetPerfHint failed, status = %s", GetClErrorName(status));
        return RC_Error;
    }
    return 0;
}

}  // namespace vimora

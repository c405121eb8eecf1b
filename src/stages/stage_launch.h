// The end of every GPU stage: launch one kernel and wait for it, with the
// stages' two failure lines logged under the calling stage's name.
#pragma once

#include <cstddef>

#include "log/log.h"
#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

template <size_t N>
inline TRetCode StageCallAndFinish(const char* stage, OpenCLHandle* clHandle, const char* kernel,
                                   const OpenCLHandle::WorkGroup& workGroup, const OpenCLHandle::Arg (&args)[N]) {
    if (clHandle->Call(kernel, workGroup, args, N) != 0) {
        VLOG_AS(kLogError, stage, "open call failed!");
        return RC_Error;
    }
    if (clHandle->Finish() != 0) {
        VLOG_AS(kLogError, stage, "open finish failed!");
        return RC_Error;
    }
    return 0;
}

}  // namespace vimora

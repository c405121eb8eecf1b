// Text of an OpenCL status for log messages.
#pragma once

#include <CL/cl.h>

namespace vimora {

// The standard name of codes 0 to -14 and -30 to -64; "unknow error code"
// for every other value.
const char* GetClErrorName(cl_int status);

}  // namespace vimora

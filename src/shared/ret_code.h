#pragma once

#include "vimora/vimora.h"

namespace vimora {

// Name of a failure code for log messages; "unknow error code" for values
// without a name.
const char* RetCodeName(TRetCode code);

}  // namespace vimora

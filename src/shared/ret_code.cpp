/*
 * Maps return codes to their names for log messages through a plain switch. The results are string
 * literals, so they stay valid for the whole run and must not be freed.
 */
#include "shared/ret_code.h"

namespace vimora {

const char* RetCodeName(TRetCode code) {
    switch (code) {
        case RC_NG:
            return "RC_NG";
        case RC_Error:
            return "RC_Error";
        case RC_NoImplementation:
            return "RC_NoImplementation";
        case RC_NullPointer:
            return "RC_NullPointer";
        case RC_OutOfMemory:
            return "RC_OutOfMemory";
        case RC_NoEntity:
            return "RC_NoEntity";
        case RC_NoInterface:
            return "RC_NoInterface";
        case RC_Busy:
            return "RC_Busy";
        case RC_InvalidArgument:
            return "RC_InvalidArgument";
        case RC_IndexOutOfRange:
            return "RC_IndexOutOfRange";
        case RC_OutOfTime:
            return "RC_OutOfTime";
        case RC_Retry:
            return "RC_Retry";
        case RC_OpenFailed:
            return "RC_OpenFailed";
        case RC_RWFailed:
            return "RC_RWFailed";
        case RC_InitFailed:
            return "RC_InitFailed";
        // A code added to the enumeration without a case here ends up in this branch silently,
        // since the default hides the compiler's missing-case warning.
        default:
            return "unknow error code";
    }
}

}  // namespace vimora

#include "core/vimora_core.h"

#include "log/log.h"
#include "log/timed_section.h"
#include "gpu/gpu_bringup.h"

namespace vimora {

VimoraCore::VimoraCore() = default;

// Members go in reverse declaration order: the GPU context first, then a
// network still held, then the pooled buffers from the basis tables back to
// the blurred portrait mask.
VimoraCore::~VimoraCore() = default;

// Releases the GPU context and the network; the destructor returns the
// buffers. A core whose network was never created releases nothing here.
TRetCode VimoraCore::DeInit() {
    if (netHandle == nullptr) {
        VLOGE("netHandle is nullptr\n");
        return RC_NullPointer;
    }
    TRetCode ret = RC_OK;
    VIMORA_TIMED_BEGIN(gpuSection, "DeinitGPU");
    if (DeinitGPU(&clHandle) != 0) {
        VLOGE("DeinitGPU failed!");
        ret = RC_Error;
    }
    VIMORA_TIMED_END(gpuSection);
    VIMORA_TIMED_BEGIN(netSection, "DestroyNetHandle");
    if (netHandle.Destroy() != 0) {
        VLOGE("DestroyNetHandle failed!");
        ret = RC_Error;
    }
    VIMORA_TIMED_END(netSection);
    return ret;
}

}  // namespace vimora

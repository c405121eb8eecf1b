#include "core/vimora_core.h"

#include "diag/log.h"

namespace vimora {

VimoraCore::VimoraCore() = default;

// Buffers go back to the allocator in the reverse order of their creation.
VimoraCore::~VimoraCore() {
    lutsBUnq.reset();
    lutsFUnq.reset();
    blendingTableUnq.reset();
    cropSkinMaskUnq.reset();
    cropMaskUnq.reset();
    skinMaskBlurUnq.reset();
    maskBlurUnq.reset();
}

// Initialisation, processing and teardown of a capture need the GPU, the
// network and the stages, which this build does not contain yet: they refuse.
TRetCode VimoraCore::Init(AiLutInput* /*iParam*/) {
    VLOGE("capture initialisation is not available in this build");
    return RC_Error;
}

TRetCode VimoraCore::Process(AiLutInput* /*iParam*/) {
    VLOGE("capture processing is not available in this build");
    return RC_Error;
}

TRetCode VimoraCore::DeInit() {
    VLOGE("capture teardown is not available in this build");
    return RC_Error;
}

}  // namespace vimora

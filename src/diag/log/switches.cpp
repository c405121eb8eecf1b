#include "diag/log/switches.h"

#include "diag/log/property.h"

namespace vimora {
namespace {

CommonInternalSwitch gSwitch = {};  // all false at load

}  // namespace

void InitCommonInternalSwitch() {
    gSwitch.pmuEnable = HasSetProperty("vendor.pmu.enable");
    gSwitch.pmuWithTrace = HasSetProperty("vendor.pmu.with_trace");
    gSwitch.debugLogEnable = HasSetProperty("vendor.debug_log.enable");
    gSwitch.dumpEnable = HasSetProperty("vendor.Vimora.dump.enable");
    gSwitch.encryptDisable = HasSetProperty("vendor.Vimora.encrypt.disable");
    gSwitch.gpuProfilingEnable = HasSetProperty("vendor.enable_gpu_profiling");
    gSwitch.openclBuildFromSource = HasSetProperty("vendor.opencl_build_from_source");
}

const CommonInternalSwitch& Switches() { return gSwitch; }

}  // namespace vimora

extern "C" VIMORA_API const unsigned char* GetCommonInternalSwitch() {
    return reinterpret_cast<const unsigned char*>(&vimora::gSwitch);
}

#include "log/switches.h"

#include "log/property.h"

namespace vimora {
namespace {

CommonInternalSwitch gSwitch = {};  // all false at load

// Every handle's initialisation rewrites the record while other handles'
// threads may read it, so each byte is stored and loaded atomically. Relaxed
// order is enough: the bytes are independent and nothing else is published
// through them.
void Store(bool& field, bool value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }
bool Load(const bool& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }

}  // namespace

void InitCommonInternalSwitch() {
    Store(gSwitch.pmuEnable, HasSetProperty("vendor.pmu.enable"));
    Store(gSwitch.pmuWithTrace, HasSetProperty("vendor.pmu.with_trace"));
    Store(gSwitch.debugLogEnable, HasSetProperty("vendor.debug_log.enable"));
    Store(gSwitch.dumpEnable, HasSetProperty("vendor.Vimora.dump.enable"));
    Store(gSwitch.encryptDisable, HasSetProperty("vendor.Vimora.encrypt.disable"));
    Store(gSwitch.gpuProfilingEnable, HasSetProperty("vendor.enable_gpu_profiling"));
    Store(gSwitch.openclBuildFromSource, HasSetProperty("vendor.opencl_build_from_source"));
}

CommonInternalSwitch Switches() {
    CommonInternalSwitch copy;
    copy.pmuEnable = Load(gSwitch.pmuEnable);
    copy.pmuWithTrace = Load(gSwitch.pmuWithTrace);
    copy.debugLogEnable = Load(gSwitch.debugLogEnable);
    copy.dumpEnable = Load(gSwitch.dumpEnable);
    copy.encryptDisable = Load(gSwitch.encryptDisable);
    copy.gpuProfilingEnable = Load(gSwitch.gpuProfilingEnable);
    copy.openclBuildFromSource = Load(gSwitch.openclBuildFromSource);
    return copy;
}

}  // namespace vimora

extern "C" VIMORA_API const unsigned char* GetCommonInternalSwitch() {
    return reinterpret_cast<const unsigned char*>(&vimora::gSwitch);
}

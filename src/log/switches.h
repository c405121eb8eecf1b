// The process-wide debug switches, read from system properties once per
// initialisation. Each switch is one byte, written and read atomically
// without a lock, so that handles initialised at the same time do not race.
#pragma once

#include "vimora/vimora.h"

namespace vimora {

#pragma pack(push, 1)
struct CommonInternalSwitch {
    bool pmuEnable;              // "vendor.pmu.enable": timing line of every timed section
    bool pmuWithTrace;           // "vendor.pmu.with_trace": trace begin/end of every timed section
    bool debugLogEnable;         // "vendor.debug_log.enable": for callers only
    bool dumpEnable;             // "vendor.Vimora.dump.enable": debug dumps
    bool encryptDisable;         // "vendor.Vimora.encrypt.disable": read the tuning file plainly
    bool gpuProfilingEnable;     // "vendor.enable_gpu_profiling": OpenCL queue profiling
    bool openclBuildFromSource;  // "vendor.opencl_build_from_source": build kernels from source
};
#pragma pack(pop)
static_assert(sizeof(CommonInternalSwitch) == 7, "seven one-byte switches");

// Reads the seven properties in record order into the process-wide record.
void InitCommonInternalSwitch();

// A copy of the record as the library reads it, each byte loaded atomically.
CommonInternalSwitch Switches();

}  // namespace vimora

// Address of the record's first byte, for callers that index the bytes.
extern "C" VIMORA_API const unsigned char* GetCommonInternalSwitch();

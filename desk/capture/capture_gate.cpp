#include "capture_gate.h"

#include <hostprop.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace enhance {
namespace {

struct GateState {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool runningDumps = false;
    std::string vendor;              // of the running captures
    std::optional<bool> dumpsFixed;  // by the process's first capture
};

GateState& State() {
    static GateState s;
    return s;
}

}  // namespace

CaptureGate::CaptureGate(const std::string& vendor, bool dumps) : mDumps(dumps) {
    GateState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.dumpsFixed && *s.dumpsFixed != dumps)
        throw DumpModeError(std::string("this process's first capture ran with the library's dumps ") +
                            (*s.dumpsFixed ? "on" : "off") +
                            ", which the library keeps for the whole process; a capture " +
                            (dumps ? "reading" : "without") + " dumps needs a process of its own");
    s.changed.wait(lock, [&] {
        if (s.running == 0) return true;
        return !dumps && !s.runningDumps && (vendor.empty() || vendor == s.vendor);
    });
    if (s.running == 0) {
        // Nothing reads the switches now: set them for this capture and the
        // ones that join it.
        if (!vendor.empty()) setenv("VIMORA_CL_VENDOR", vendor.c_str(), 1);
        const char* env = std::getenv("VIMORA_CL_VENDOR");
        s.vendor = env ? env : "";
        if (dumps)
            hostprop::Set("vendor.Vimora.dump.enable", "1");
        else
            hostprop::Unset("vendor.Vimora.dump.enable");
        s.runningDumps = dumps;
    }
    s.dumpsFixed = dumps;
    ++s.running;
}

CaptureGate::~CaptureGate() {
    GateState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.running;
        if (s.running == 0) s.runningDumps = false;
    }
    s.changed.notify_all();
}

}  // namespace enhance

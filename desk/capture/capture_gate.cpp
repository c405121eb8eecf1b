#include "capture_gate.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace enhance {
namespace {

struct GateState {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    std::string vendor;  // of the running captures
};

GateState& State() {
    static GateState s;
    return s;
}

}  // namespace

CaptureGate::CaptureGate(const std::string& vendor) {
    GateState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&] { return s.running == 0 || vendor.empty() || vendor == s.vendor; });
    if (s.running == 0) {
        // Nothing reads the variable now: set it for this capture and the
        // ones that join it.
        if (!vendor.empty()) setenv("VIMORA_CL_VENDOR", vendor.c_str(), 1);
        const char* env = std::getenv("VIMORA_CL_VENDOR");
        s.vendor = env ? env : "";
    }
    ++s.running;
}

CaptureGate::~CaptureGate() {
    GateState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.running;
    }
    s.changed.notify_all();
}

}  // namespace enhance

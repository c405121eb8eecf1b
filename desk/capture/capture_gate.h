// Admission of captures that share one process. The library and the OpenCL
// layer read two switches process-wide: the layer's vendor (an environment
// variable) and the library's debug dumps, whose on/off state the library
// fixes at the process's first capture and whose session folder is one for
// the whole process. Captures of one vendor without dumps run side by side;
// a capture of another vendor waits until the running ones are done; a
// capture that reads dumps runs alone.
#pragma once

#include <stdexcept>
#include <string>

namespace enhance {

// Thrown for a capture whose dump choice differs from the one the process's
// first capture fixed.
struct DumpModeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CaptureGate {
public:
    // Blocks until the capture may start. An empty vendor keeps the one in
    // the environment. Throws DumpModeError as above.
    CaptureGate(const std::string& vendor, bool dumps);
    ~CaptureGate();
    CaptureGate(const CaptureGate&) = delete;
    CaptureGate& operator=(const CaptureGate&) = delete;

private:
    bool mDumps;
};

}  // namespace enhance

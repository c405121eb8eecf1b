// Admission of captures that share one process. The OpenCL layer reads its
// vendor from an environment variable, process-wide: captures of one vendor
// run side by side; a capture of another vendor waits until the running ones
// are done.
#pragma once

#include <string>

namespace enhance {

class CaptureGate {
public:
    // Blocks until the capture may start. An empty vendor keeps the one in
    // the environment.
    explicit CaptureGate(const std::string& vendor);
    ~CaptureGate();
    CaptureGate(const CaptureGate&) = delete;
    CaptureGate& operator=(const CaptureGate&) = delete;
};

}  // namespace enhance

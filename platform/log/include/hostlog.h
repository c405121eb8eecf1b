// Host stand-in of the platform log: the one entry point the library calls,
// and an in-memory capture for tests.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);

namespace hostlog {

struct Line {
    int priority;
    std::string tag;
    std::string text;  // the formatted message, exactly as the caller formatted it
};

// Starts capturing (clearing what was captured before). While capturing, lines
// are also kept in memory; standard error output continues unless quiet.
void StartCapture(bool quiet = true);
// Stops capturing and returns the captured lines.
std::vector<Line> StopCapture();
// The lines captured so far, without stopping.
std::vector<Line> Snapshot();

}  // namespace hostlog

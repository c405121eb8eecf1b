// Host stand-in of the platform log: the one entry point the library calls,
// and an in-memory capture for tests.
#pragma once

#include <cstdarg>
#include <memory>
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

// Where one capture's lines go; shared by the threads that log for it.
struct CaptureSink;
using SinkRef = std::shared_ptr<CaptureSink>;

// Captures the lines logged on the calling thread while it lives, apart from
// the process-wide capture above and from other threads' captures, so that
// threads running the library side by side each read their own lines. Work
// the thread hands to a task runtime's workers logs into the same capture
// (the runtime carries CurrentSink() to them). Lines are kept off standard
// error while captured quietly.
class ThreadCapture {
public:
    explicit ThreadCapture(bool quiet = true);
    ~ThreadCapture();
    ThreadCapture(const ThreadCapture&) = delete;
    ThreadCapture& operator=(const ThreadCapture&) = delete;
    // The lines captured so far (taken out of the capture).
    std::vector<Line> Take();

private:
    SinkRef mSink;
    SinkRef mOuter;  // the capture this one replaced on its thread
};

// The calling thread's capture, null when it has none.
SinkRef CurrentSink();

// Lines logged on the calling thread go to sink while this lives (a task
// runtime's worker running a task for the thread that owns the capture).
class SinkScope {
public:
    explicit SinkScope(SinkRef sink);
    ~SinkScope();
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    SinkRef mOuter;
};

}  // namespace hostlog

// A timed section measures and traces one stage.
//
//   VIMORA_TIMED_BEGIN(sec, "ReadXml");
//   if (ReadXml(...) != 0) { VLOGE(...); return RC_Error; }  // early return: no end lines
//   VIMORA_TIMED_END(sec);
//
// The start time is always taken; the trace begin is emitted only with the
// trace switch and the tracer's always-on tag. The end, reached only when the
// stage completed, logs the "[ALGOTIME]" line with the timing switch and
// closes the trace section with the trace switch. Switches are read afresh
// at each step.
#pragma once

#include <sys/time.h>

namespace vimora {

// Receives the timed sections that end on a thread, whatever the switches
// say (the desk's inspection of a capture); context is the receiver's.
struct TimingListener {
    void (*onEnd)(void* context, const char* name, float ms) = nullptr;
    void* context = nullptr;
};

// The calling thread's listener (none when onEnd is null).
void SetThreadTimingListener(TimingListener listener);
TimingListener ThreadTimingListener();

// Sets the calling thread's listener while it lives (work handed to another
// thread carries its owner's listener there), then restores the one before.
class TimingListenerScope {
public:
    explicit TimingListenerScope(TimingListener listener) : mOuter(ThreadTimingListener()) {
        SetThreadTimingListener(listener);
    }
    ~TimingListenerScope() { SetThreadTimingListener(mOuter); }
    TimingListenerScope(const TimingListenerScope&) = delete;
    TimingListenerScope& operator=(const TimingListenerScope&) = delete;

private:
    TimingListener mOuter;
};

class TimedSection {
public:
    explicit TimedSection(const char* name);
    TimedSection(const TimedSection&) = delete;
    TimedSection& operator=(const TimedSection&) = delete;

    // func and line name the statement that ends the section in the timing line.
    void End(const char* func, int line);
    // Milliseconds since the start, as the timing line computes them.
    float ElapsedMs() const;

private:
    const char* mName;
    struct timeval mStart;
};

}  // namespace vimora

#define VIMORA_TIMED_BEGIN(var, name) ::vimora::TimedSection var(name)
#define VIMORA_TIMED_END(var) (var).End(__func__, __LINE__)

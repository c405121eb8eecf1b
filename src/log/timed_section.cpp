/*
 * Times a stage from construction to End and reports it to up to three receivers: the thread's
 * listener, the timing log line and the platform trace. The listener is called regardless of the
 * switches, the other two only when theirs are on.
 */
#include "log/timed_section.h"

#include "cutils_trace.h"
#include "log/log.h"
#include "log/switches.h"

namespace vimora {
namespace {

// Bit 0 of the tracer's enabled tags is its always-on tag.
bool TraceTagEnabled() {
    if (!atrace_is_ready) {
        atrace_setup();
    }
    return (atrace_enabled_tags & 1u) != 0;
}

// Each thread starts with no listener, so one set here is not seen by work running on another
// thread.
thread_local TimingListener tListener;

}  // namespace

void SetThreadTimingListener(TimingListener listener) { tListener = listener; }

TimingListener ThreadTimingListener() { return tListener; }

TimedSection::TimedSection(const char* name) : mName(name) {
    gettimeofday(&mStart, nullptr);
    if (Switches().pmuWithTrace && TraceTagEnabled()) {
        atrace_begin_body(mName);
    }
}

float TimedSection::ElapsedMs() const {
    struct timeval end;
    gettimeofday(&end, nullptr);
    // The microsecond difference may be negative and the seconds make up for it: 10.9 s to 11.1 s
    // is 1000000 - 800000 = 200000 us, or 200 ms.
    const long long us = (static_cast<long long>(end.tv_sec) - mStart.tv_sec) * 1000000LL +
                         (static_cast<long long>(end.tv_usec) - mStart.tv_usec);
    return static_cast<float>(us) / 1000.0f;
}

void TimedSection::End(const char* func, int line) {
    if (tListener.onEnd != nullptr) {
        tListener.onEnd(tListener.context, mName, ElapsedMs());
    }
    if (Switches().pmuEnable) {
        const float cost = ElapsedMs();
        Quvio_Print(kLogInfo, kLogTag, VIMORA_LOG_PREFIX "[ALGOTIME] %36s cost: %8.2f ms\n", func, line, mName,
                    static_cast<double>(cost));
    }
    if (Switches().pmuWithTrace && TraceTagEnabled()) {
        atrace_end_body();
    }
}

}  // namespace vimora

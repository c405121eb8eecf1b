// Small helpers the benchmark programs share (caller buffers come from the
// test support: support/caller_buffer.h).
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <thread>

namespace bench_support {

// The thread count of a run: POCL_MAX_PTHREAD_COUNT when set (PoCL's own
// limit, which the peers get too), otherwise every core.
inline int Threads() {
    const char* v = std::getenv("POCL_MAX_PTHREAD_COUNT");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : static_cast<int>(std::thread::hardware_concurrency());
}

// CPU time of the whole process (every thread, user and system) in
// milliseconds. On a shared machine the wall time of a run follows the load;
// the CPU time its threads spend follows the work, so the benchmarks report
// it per iteration beside the wall time ("cpu_ms").
inline double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return 1e3 * static_cast<double>(t.tv_sec) + 1e-3 * t.tv_usec; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Counts the process's CPU time from construction; Report puts the time per
// iteration into the state's "cpu_ms" counter. Paused parts of the loop are
// counted too, so it fits loops that pause nothing.
class CpuTimer {
public:
    CpuTimer() : mStart(ProcessCpuMs()) {}
    template <typename State>
    void Report(State& state) const {
        if (state.iterations() > 0) {
            state.counters["cpu_ms"] = (ProcessCpuMs() - mStart) / static_cast<double>(state.iterations());
        }
    }

private:
    double mStart;
};

}  // namespace bench_support

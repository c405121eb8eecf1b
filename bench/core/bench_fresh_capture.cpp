// Fresh-process captures beside warm ones and the ffmpeg peer, at one photo
// size and thread count in one run:
//   fresh: the program runs itself again as a child for each of N runs; the
//          child does one VimoraInit + VimoraProcess + VimoraDeInit, as a
//          one-shot tool does, and reports each call's wall and CPU time,
//          its page faults and Init's bring-up sections; the parent also
//          times the whole child from spawn to exit;
//   warm:  the third and later captures of the parent process;
//   peer:  ffmpeg's NV12 -> rgb24 -> lut3d (one 33^3 table) -> NV12 graph
//          in process (bench/core/ffmpeg_peer.h), after one warm-up frame.
// Medians per section, the fastest and slowest fresh Process beside them.
// Run with the vendor layer and the build's kernel cache, for example
//   OPENCL_LAYERS=build/platform/opencl_layer/libvimora_cl_layer.so POCL_CACHE_DIR=build/pocl-cache
//   POCL_MAX_PTHREAD_COUNT=2 taskset -c 0,1 build/bench/core/bench_fresh_capture [runs] [width height]
// (default 5 runs of a 3000 x 3516 portrait, the sample portrait scaled
// 5.86 times: 10.5 MP).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_capture.h"
#include "ffmpeg_peer.h"
#include "hostlog.h"
#include "hostprop.h"
#include "support/bench_support.h"
#include "vimora_build_paths.h"

// Passed unchanged to posix_spawn, so each child inherits OPENCL_LAYERS, the POCL_ settings and
// VIMORA_DATA_DIR and is measured under the same settings as the parent.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* DataDir() {
    const char* d = std::getenv("VIMORA_DATA_DIR");
    return d != nullptr ? d : VIMORA_DATA_DIR;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The time of the first "[ALGOTIME]" line of a section, or -1.
double SectionMs(const std::vector<hostlog::Line>& lines, const char* section) {
    // The space in front keeps a section name from matching the tail of a longer one: "GpuInit" is
    // not found in " MyGpuInit cost:".
    const std::string key = std::string(" ") + section + " cost:";
    for (const auto& l : lines) {
        const size_t at = l.text.find("[ALGOTIME]");
        // The key is searched for only from the tag onwards, so text ahead of "[ALGOTIME]" cannot
        // match.
        const size_t k = at == std::string::npos ? std::string::npos : l.text.find(key, at);
        if (k != std::string::npos) {
            return std::atof(l.text.c_str() + k + key.size());
        }
    }
    return -1.0;
}

// Takes a copy, so sorting leaves the caller's order alone. With {4, 1, 3, 2}, h is 2 and the
// result is 0.5 * (2 + 3) = 2.5; with three values it is the middle one. An empty list gives -1,
// which main relies on to tell that the peer did not run.
double Median(std::vector<double> v) {
    if (v.empty()) {
        return -1.0;
    }
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// A running total for the whole process, so only the difference of two readings means something.
long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// What one capture reports.
struct Capture {
    // wholeMs runs from the start of Init to the end of DeInit, so it also holds the teardown,
    // which has no field of its own.
    double initMs = 0, initCpuMs = 0, procMs = 0, procCpuMs = 0, wholeMs = 0;
    // Taken from the log lines, not from the clock here; a section that logged no line is -1.
    double gpuInitMs = 0, fusionMs = 0, preMs = 0, postMs = 0;
    long initFaults = 0, procFaults = 0;
};
// Shared by printf in Child and sscanf in Spawn: %lf is needed to read a double and is equally
// valid for printing one. A new field has to be added here, in both argument lists and in the
// count of 11 that Spawn expects.
constexpr const char* kFormat = "%lf %lf %lf %lf %lf %lf %lf %lf %lf %ld %ld";

bool RunCapture(bench::BenchCapture& c, Capture* out) {
    c.Restore();
    hostlog::StartCapture(true);
    void* handle = nullptr;
    const double cpu0 = bench_support::ProcessCpuMs();
    const long f0 = MinorFaults();
    const auto t0 = Clock::now();
    if (VimoraInit(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput)) != 0) {
        return false;
    }
    // This one set of readings closes Init and opens Process. The CPU and fault counters are read
    // after t1, so their small cost lands in Process's wall time.
    const auto t1 = Clock::now();
    const double cpu1 = bench_support::ProcessCpuMs();
    const long f1 = MinorFaults();
    const int32_t ret = VimoraProcess(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
    const auto t2 = Clock::now();
    const double cpu2 = bench_support::ProcessCpuMs();
    const long f2 = MinorFaults();
    VimoraDeInit(&handle);
    const auto t3 = Clock::now();
    const auto lines = hostlog::StopCapture();
    // Checked only here so that a failed Process still gets its DeInit and the log capture is
    // stopped.
    if (ret != 0) {
        return false;
    }
    out->initMs = Ms(t0, t1);
    out->initCpuMs = cpu1 - cpu0;
    out->procMs = Ms(t1, t2);
    out->procCpuMs = cpu2 - cpu1;
    out->wholeMs = Ms(t0, t3);
    out->gpuInitMs = SectionMs(lines, "GpuInit");
    out->fusionMs = SectionMs(lines, "GenFusionMask");
    out->preMs = SectionMs(lines, "PreProssGpu");
    out->postMs = SectionMs(lines, "PostProcessGpu");
    out->initFaults = f1 - f0;
    out->procFaults = f2 - f1;
    return true;
}

// Standard output is the pipe to the parent, and sscanf there starts at the first byte, so nothing
// may be printed ahead of the result line. On failure nothing is printed and the exit code 1 tells
// the parent.
int Child(int w, int h) {
    hostprop::Set("vendor.pmu.enable", "1");  // the stages' timing lines
    bench::BenchCapture c(w, h, DataDir());
    Capture r;
    if (c.image == nullptr || !RunCapture(c, &r)) {
        return 1;
    }
    std::printf(kFormat, r.initMs, r.initCpuMs, r.procMs, r.procCpuMs, r.wholeMs, r.gpuInitMs, r.fusionMs, r.preMs,
                r.postMs, r.initFaults, r.procFaults);
    std::printf("\n");
    return 0;
}

// Runs this program as a child and reads its line; the spawn-to-exit time
// in *processMs.
bool Spawn(const char* self, int w, int h, Capture* out, double* processMs) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; the child's error messages still reach the parent's
    // standard error.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string ws = std::to_string(w), hs = std::to_string(h);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(ws.c_str()),
                    const_cast<char*>(hs.c_str()), nullptr};
    pid_t pid = 0;
    // The clock starts before the spawn and stops after waitpid, so the time also covers program
    // loading, building the synthetic capture and process exit, none of which is in wholeMs.
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the read loop: while it is open, read
    // never reports end of file and the loop would hang.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    char buf[512];
    ssize_t n = 0;
    // The pipe is drained before waitpid, so a child that writes more than the pipe holds cannot
    // block while the parent waits for it to exit.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *processMs = Ms(t0, Clock::now());
    // A run counts only when the child exited normally with code 0 and all 11 numbers were read; a
    // crash or a cut line is a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text.c_str(), kFormat, &out->initMs, &out->initCpuMs, &out->procMs, &out->procCpuMs,
                       &out->wholeMs, &out->gpuInitMs, &out->fusionMs, &out->preMs, &out->postMs, &out->initFaults,
                       &out->procFaults) == 11;
}

void PrintRow(const char* name, const Capture& r, double processMs) {
    std::printf("%-10s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8ld %8ld", name, r.initMs, r.initCpuMs,
                r.procMs, r.procCpuMs, r.wholeMs, r.gpuInitMs, r.fusionMs, r.preMs, r.postMs, r.initFaults,
                r.procFaults);
    // A negative time leaves the last column out, as for the warm and median rows.
    if (processMs >= 0) {
        std::printf(" %8.1f", processMs);
    }
    std::printf("\n");
}

// Each field gets its own median, so the row may mix values of different runs and its columns need
// not add up as those of a single capture do.
Capture MedianOf(const std::vector<Capture>& v) {
    auto med = [&](double Capture::*m) {
        std::vector<double> x;
        for (const auto& c : v) x.push_back(c.*m);
        return Median(x);
    };
    auto medl = [&](long Capture::*m) {
        std::vector<double> x;
        for (const auto& c : v) x.push_back(static_cast<double>(c.*m));
        // The cast drops a half: the median of 101 and 102 faults is 101.5 and is reported as 101.
        return static_cast<long>(Median(x));
    };
    Capture r;
    r.initMs = med(&Capture::initMs);
    r.initCpuMs = med(&Capture::initCpuMs);
    r.procMs = med(&Capture::procMs);
    r.procCpuMs = med(&Capture::procCpuMs);
    r.wholeMs = med(&Capture::wholeMs);
    r.gpuInitMs = med(&Capture::gpuInitMs);
    r.fusionMs = med(&Capture::fusionMs);
    r.preMs = med(&Capture::preMs);
    r.postMs = med(&Capture::postMs);
    r.initFaults = medl(&Capture::initFaults);
    r.procFaults = medl(&Capture::procFaults);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the normal argument parsing, which would otherwise read "--child" as the
    // number of runs and spawn children in turn.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        return Child(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    // Text that is not a number becomes 0 and is raised to 1, so fresh[0] below exists.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The size is taken only when both numbers are given; "5 4000" keeps 3000 x 3516.
    const int w = argc > 3 ? std::atoi(argv[2]) : 3000;
    const int h = argc > 3 ? std::atoi(argv[3]) : 3516;
    const char* spec = std::getenv("POCL_WORK_GROUP_SPECIALIZATION");
    std::printf("size %d x %d, threads=%d (POCL_MAX_PTHREAD_COUNT=%s), POCL_WORK_GROUP_SPECIALIZATION=%s\n", w, h,
                bench_support::Threads(),
                std::getenv("POCL_MAX_PTHREAD_COUNT") != nullptr ? std::getenv("POCL_MAX_PTHREAD_COUNT") : "(unset)",
                spec != nullptr ? spec : "(unset)");
    std::printf("%-10s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "capture", "init", "init_cpu", "process",
                "proc_cpu", "whole", "gpuinit", "fusion", "pre", "post", "i_faults", "p_faults", "spawn..exit");

    // The children run before this process allocates its capture or calls the library, so the
    // parent only waits while they are timed.
    std::vector<Capture> fresh;
    for (int i = 0; i < runs; ++i) {
        Capture r;
        double processMs = 0;
        if (!Spawn("/proc/self/exe", w, h, &r, &processMs)) {
            std::printf("fresh run %d failed (is OPENCL_LAYERS set?)\n", i + 1);
            return 1;
        }
        PrintRow(("fresh " + std::to_string(i + 1)).c_str(), r, processMs);
        fresh.push_back(r);
    }

    hostprop::Set("vendor.pmu.enable", "1");
    bench::BenchCapture c(w, h, DataDir());
    std::vector<Capture> warm;
    // The two extra rounds are run but not kept: with 5 runs there are 7 captures, printed as
    // "warm 3" to "warm 7".
    for (int i = 0; i < runs + 2; ++i) {
        Capture r;
        if (!RunCapture(c, &r)) {
            std::printf("capture failed\n");
            return 1;
        }
        if (i >= 2) {  // the third capture on
            PrintRow(("warm " + std::to_string(i + 1)).c_str(), r, -1);
            warm.push_back(r);
        }
    }

    std::vector<double> peer;
    const std::string cube = "/tmp/vimora_bench_fresh_" + std::to_string(getpid()) + ".cube";
    if (bench::WriteCube(cube)) {
        // Must precede the graph, whose constructor copies the photo out of c.image once.
        c.Restore();
        bench::FfmpegLut3d graph(w, h, c.in.wStride, c.image, cube, bench_support::Threads());
        if (graph.Ok() && graph.Run()) {
            // A failure part way keeps the times already taken; the summary prints how many there
            // were.
            for (int i = 0; i < runs; ++i) {
                const auto t0 = Clock::now();
                if (!graph.Run()) {
                    break;
                }
                peer.push_back(Ms(t0, Clock::now()));
            }
        }
        unlink(cube.c_str());
    }

    const Capture f = MedianOf(fresh), m = MedianOf(warm);
    PrintRow("fresh med", f, -1);
    PrintRow("warm med", m, -1);
    double fast = fresh[0].procMs, slow = fresh[0].procMs;
    for (const auto& r : fresh) {
        fast = std::min(fast, r.procMs);
        slow = std::max(slow, r.procMs);
    }
    std::printf("fresh Process: fastest %.1f ms, slowest %.1f ms, slowest / fastest %.2f\n", fast, slow, slow / fast);
    const double p = Median(peer);
    // The median is -1 when no peer run succeeded, so this test also guards the divisions below.
    if (p > 0) {
        std::printf("ffmpeg NV12 -> rgb24 -> lut3d -> NV12, warm, median of %zu: %.1f ms\n", peer.size(), p);
        // A capture here is the Init median plus the Process median, without DeInit: 40 ms and 60
        // ms against a peer of 50 ms give 2.00.
        std::printf("ratios to the peer: warm capture %.2f, warm Process %.2f, fresh capture %.2f\n",
                    (m.initMs + m.procMs) / p, m.procMs / p, (f.initMs + f.procMs) / p);
    } else {
        std::printf("ffmpeg peer unavailable\n");
    }
    return 0;
}

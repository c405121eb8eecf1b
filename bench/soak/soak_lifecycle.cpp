// Resident memory over a long life: VimoraInit, VimoraProcess and
// VimoraDeInit repeated in one process on a synthetic capture. After the
// warm-up cycles (first kernel builds, pools, allocator arenas) resident
// memory must stay within the limit; the program prints its course and exits
// 1 when it does not. `ctest --test-dir build -L soak` runs it with the
// vendor layer; by hand, from the build directory:
//   OPENCL_LAYERS=$PWD/platform/opencl_layer/libvimora_cl_layer.so
//   POCL_CACHE_DIR=$PWD/pocl-cache bench/soak/soak_lifecycle --cycles 5000
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bench_capture.h"
#include "hostlog.h"
#include "vimora_build_paths.h"

namespace {

struct Options {
    int cycles = 5000;
    int warmUp = 200;
    int width = 1280;
    int height = 960;
    long limitKb = 1024;
};

bool ParseInt(const char* text, long min, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min) {
        return false;
    }
    *out = v;
    return true;
}

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        long v = 0;
        if (!ParseInt(argv[i + 1], 1, &v)) {
            return false;
        }
        if (strcmp(argv[i], "--cycles") == 0) {
            o->cycles = static_cast<int>(v);
        } else if (strcmp(argv[i], "--warm-up") == 0) {
            o->warmUp = static_cast<int>(v);
        } else if (strcmp(argv[i], "--width") == 0) {
            o->width = static_cast<int>(v);
        } else if (strcmp(argv[i], "--height") == 0) {
            o->height = static_cast<int>(v);
        } else if (strcmp(argv[i], "--limit-kb") == 0) {
            o->limitKb = v;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && o->warmUp < o->cycles;
}

// Resident set size in KiB, from /proc/self/statm.
long ResidentKb() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return -1;
    }
    long size = 0;
    long resident = -1;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) {
        resident = -1;
    }
    fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* DataDir() {
    const char* d = std::getenv("VIMORA_DATA_DIR");
    return d != nullptr ? d : VIMORA_DATA_DIR;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        fprintf(stderr, "usage: %s [--cycles N] [--warm-up N] [--width W] [--height H] [--limit-kb K]\n", argv[0]);
        return 2;
    }
    bench::BenchCapture capture(o.width, o.height, DataDir());
    if (capture.image == nullptr || capture.mask == nullptr) {
        fprintf(stderr, "cannot allocate the capture\n");
        return 2;
    }
    printf("soak: %d cycles of %dx%d, warm-up %d, limit %ld KiB\n", o.cycles, o.width, o.height, o.warmUp, o.limitKb);
    const int every = o.cycles / 20 > 0 ? o.cycles / 20 : 1;
    std::vector<long> rss;
    rss.reserve(static_cast<size_t>(o.cycles));
    for (int i = 0; i < o.cycles; ++i) {
        capture.Restore();
        hostlog::StartCapture(true);  // the library's lines stay off the terminal, dropped every cycle
        void* handle = nullptr;
        int rc = VimoraInit(&handle, &capture.in, sizeof(AiLutInput), &capture.out, sizeof(AiLutOutput));
        if (rc == 0) {
            rc = VimoraProcess(&handle, &capture.in, sizeof(AiLutInput), &capture.out, sizeof(AiLutOutput));
            const int deinit = VimoraDeInit(&handle);
            rc = rc != 0 ? rc : deinit;
        }
        const std::vector<hostlog::Line> lines = hostlog::StopCapture();
        if (rc != 0) {
            for (const hostlog::Line& l : lines) {
                fprintf(stderr, "%s\n", l.text.c_str());
            }
            fprintf(stderr, "cycle %d failed: %d\n", i, rc);
            return 2;
        }
        rss.push_back(ResidentKb());
        if (i % every == 0 || i + 1 == o.cycles) {
            printf("cycle %5d  resident %8ld KiB\n", i, rss.back());
            fflush(stdout);
        }
    }
    // Growth after warm-up: the level of the last cycles against the level
    // of the first ones after the warm-up, each the median over a window of
    // 5% of the measured cycles (a cycle whose freed memory the allocator has
    // not yet given back is not growth), with the lowest and highest sizes
    // and the least-squares slope over the same cycles.
    const size_t first = static_cast<size_t>(o.warmUp);
    const size_t n = rss.size() - first;
    const size_t window = std::max<size_t>(1, n / 20);
    auto median = [&](size_t from) {
        std::vector<long> w(rss.begin() + static_cast<std::ptrdiff_t>(from),
                            rss.begin() + static_cast<std::ptrdiff_t>(from + window));
        std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(w.size() / 2), w.end());
        return w[w.size() / 2];
    };
    const long startLevel = median(first);
    const long endLevel = median(rss.size() - window);
    const auto [lo, hi] = std::minmax_element(rss.begin() + static_cast<std::ptrdiff_t>(first), rss.end());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = first; i < rss.size(); ++i) {
        const double x = static_cast<double>(i);
        const double y = static_cast<double>(rss[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double m = static_cast<double>(n);
    const double slope = n > 1 ? (m * sxy - sx * sy) / (m * sxx - sx * sx) : 0.0;
    const long growth = endLevel - startLevel;
    printf(
        "after warm-up (%zu cycles, windows of %zu): level %ld -> %ld KiB, growth %ld KiB (%.1f B/cycle), "
        "range %ld..%ld KiB, slope %.3f KiB/cycle: %s (limit %ld KiB)\n",
        n, window, startLevel, endLevel, growth, 1024.0 * static_cast<double>(growth) / m, *lo, *hi, slope,
        growth <= o.limitKb ? "flat" : "GROWS", o.limitKb);
    return growth <= o.limitKb ? 0 : 1;
}

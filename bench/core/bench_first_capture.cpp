// The first capture at a photo size the kernel cache has not seen beside the
// second capture at that size: VimoraInit + VimoraProcess + VimoraDeInit at
// ten sizes, each timed twice in a row. The program points PoCL's cache at
// a fresh folder of its own (POCL_CACHE_DIR) and runs one capture at a base
// size first, so every listed size is unseen by construction while the
// program itself is already compiled. Run with the vendor layer, e.g.
//   OPENCL_LAYERS=build/platform/opencl_layer/libvimora_cl_layer.so POCL_MAX_PTHREAD_COUNT=2
//   taskset -c 2,3 build/bench/core/bench_first_capture
// The layer asks PoCL for work-group functions that serve every launch size
// (POCL_WORK_GROUP_SPECIALIZATION=0) unless the environment sets it; run
// with POCL_WORK_GROUP_SPECIALIZATION=1 for PoCL's per-size compiles.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "bench_capture.h"
#include "hostlog.h"
#include "support/bench_support.h"
#include "vimora_build_paths.h"

namespace {

const char* DataDir() {
    const char* d = std::getenv("VIMORA_DATA_DIR");
    return d != nullptr ? d : VIMORA_DATA_DIR;
}

// Milliseconds of one whole capture, or a negative value when a call failed.
double CaptureMs(int w, int h) {
    bench::BenchCapture c(w, h, DataDir());
    if (c.image == nullptr || c.mask == nullptr) {
        return -1.0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    void* handle = nullptr;
    if (VimoraInit(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput)) != 0) {
        return -1.0;
    }
    const int32_t ret = VimoraProcess(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
    VimoraDeInit(&handle);
    const auto t1 = std::chrono::steady_clock::now();
    return ret == 0 ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -2.0;
}

}  // namespace

int main() {
    char cacheDir[] = "/tmp/vimora_first_capture_XXXXXX";
    if (mkdtemp(cacheDir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("POCL_CACHE_DIR", cacheDir, 1);
    hostlog::StartCapture(true);  // the library's lines stay off the terminal

    const double base = CaptureMs(1000, 750);
    const char* spec = std::getenv("POCL_WORK_GROUP_SPECIALIZATION");
    std::printf("threads=%d POCL_WORK_GROUP_SPECIALIZATION=%s cache=%s\n", bench_support::Threads(),
                spec != nullptr ? spec : "(unset)", cacheDir);
    std::printf("base capture 1000 x 750 (program compile): %.1f ms\n", base);
    if (base < 0) {
        std::printf("capture failed (is OPENCL_LAYERS set?)\n");
        return 1;
    }
    const int sizes[10][2] = {{700, 822},   {782, 918},   {1203, 901},  {1599, 1201}, {1920, 1080},
                              {1080, 1920}, {2001, 1499}, {2448, 3264}, {3001, 2251}, {4032, 3024}};
    std::printf("%-12s %10s %10s %8s\n", "size", "first_ms", "second_ms", "ratio");
    double worst = 0.0, firstSum = 0.0, secondSum = 0.0;
    for (const auto& s : sizes) {
        const double first = CaptureMs(s[0], s[1]);
        const double second = CaptureMs(s[0], s[1]);
        if (first < 0 || second < 0) {
            std::printf("%d x %d: capture failed\n", s[0], s[1]);
            return 1;
        }
        const double ratio = first / second;
        worst = ratio > worst ? ratio : worst;
        firstSum += first;
        secondSum += second;
        std::printf("%4d x %-5d %10.1f %10.1f %8.2f\n", s[0], s[1], first, second, ratio);
    }
    std::printf("all ten: first %.1f ms, second %.1f ms, ratio %.2f; largest ratio %.2f\n", firstSum, secondSum,
                firstSum / secondSum, worst);
    std::error_code ec;
    std::filesystem::remove_all(cacheDir, ec);
    return 0;
}

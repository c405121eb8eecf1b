// The formatting engine against the C library's vsnprintf on the library's
// own log formats: the "[%-25s - %-4d] " prefix followed by integers, floats,
// pointers and strings. Each format runs through both with the same
// arguments into a 512-byte buffer; compare the pairs of timings.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>

#include "bounded/securec.h"

namespace {

// Both formatters write here, each call over the last one's text.
char gBuffer[512];

// The variadic wrapper has the same shape as Libc, so both sides carry the same forwarding cost
// and one benchmark body can serve either.
int Engine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = SecVsnprintfImpl(gBuffer, sizeof(gBuffer), format, args);
    va_end(args);
    return rc;
}

int Libc(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = vsnprintf(gBuffer, sizeof(gBuffer), format, args);
    va_end(args);
    return rc;
}

using Formatter = int (*)(const char*, ...);

// The last argument prints as eleven characters, as long as a 32-bit int gets. In the prefix, 412
// is padded on the right to four characters.
void Integers(benchmark::State& state, Formatter f) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(f("[%-25s - %-4d] frame %d size %dx%d stride %d faces %u ret %d", "VimoraProcess", 412,
                                   17, 4000, 3000, 4032, 3u, -2147483647));
        // DoNotOptimize keeps only the return value alive; this makes the text written to the
        // buffer count as used too.
        benchmark::ClobberMemory();
    }
}

void Floats(benchmark::State& state, Formatter f) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            f("[%-25s - %-4d] strength fg %f bg %f skin %.3f lux %.1f", "CheckScene", 233, 0.85, 0.4, 0.123456, 312.5));
        benchmark::ClobberMemory();
    }
}

// The casts matter in a variadic call: %p needs a void pointer and %zu a size_t, since nothing
// converts them on the way.
void Pointers(benchmark::State& state, Formatter f) {
    int a = 0;
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f("[%-25s - %-4d] Error! buffer failed, maskBlurUnq %p, skinBlurUnq %p, size %zu",
                                   "GenFusionMask", 97, static_cast<void*>(&a), static_cast<void*>(&b),
                                   size_t{12000000}));
        benchmark::ClobberMemory();
    }
}

void Timing(benchmark::State& state, Formatter f) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            f("[%-25s - %-4d] [ALGOTIME] %s cost %.2f ms", "~CTimedSection", 58, "PreProssGpu", 3.75));
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Each capture binds one formatter to a body, so results appear in neighbouring pairs such as
// Integers/engine and Integers/libc.
BENCHMARK_CAPTURE(Integers, engine, Engine);
BENCHMARK_CAPTURE(Integers, libc, Libc);
BENCHMARK_CAPTURE(Floats, engine, Engine);
BENCHMARK_CAPTURE(Floats, libc, Libc);
BENCHMARK_CAPTURE(Pointers, engine, Engine);
BENCHMARK_CAPTURE(Pointers, libc, Libc);
BENCHMARK_CAPTURE(Timing, engine, Engine);
BENCHMARK_CAPTURE(Timing, libc, Libc);

BENCHMARK_MAIN();

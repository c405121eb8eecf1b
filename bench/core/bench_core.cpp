// VimoraInit and VimoraProcess on a 4000 x 3000 NV12 capture, with the
// stage split from TestInfos and the allocator's peak pool use beside the
// sum of the buffers that the pipeline keeps at once; beside them, in the
// same run and at the same thread count, the two halves of Init measured
// alone and the ffmpeg pipeline with one table.
//
// The thread count is POCL_MAX_PTHREAD_COUNT (the GPU stand-in's workers)
// when set, else the machine's; OpenCV (the network stand-in) and ffmpeg get
// the same count.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "bench_capture.h"
#include "camalloc.h"
#include "support/bench_support.h"
#include "diag/bundle_check.h"
#include "diag/file_utils.h"
#include "ffmpeg_peer.h"
#include "gpu/gpu_bringup.h"
#include "hostlog.h"
#include "hostprop.h"
#include "model/lut_geometry.h"
#include "model/net_handle.h"
#include "stages/masks/fusion_mask.h"
#include "vimora_build_paths.h"

namespace {

using bench_support::Threads;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const char* DataDir() {
    const char* d = std::getenv("VIMORA_DATA_DIR");
    return d != nullptr ? d : VIMORA_DATA_DIR;
}

bench::BenchCapture& Capture() {
    static bench::BenchCapture capture(kWidth, kHeight, DataDir());
    return capture;
}

// Milliseconds of the "[ALGOTIME]" line of a section in the captured log, or -1.
// The time of a timed section from its timing line. A stage's own section
// may carry the name of the core's section around it and ends first: with
// last true the outer one (the last line of that name) is taken.
double SectionMs(const std::vector<hostlog::Line>& lines, const char* section, bool last = false) {
    const std::string key = std::string(section) + " cost:";
    double ms = -1.0;
    for (const auto& l : lines) {
        const size_t at = l.text.find("[ALGOTIME]");
        if (at == std::string::npos) {
            continue;
        }
        const size_t k = l.text.find(key, at);
        if (k != std::string::npos && l.text[k - 1] == ' ') {
            ms = std::atof(l.text.c_str() + k + key.size());
            if (!last) {
                break;
            }
        }
    }
    return ms;
}

// Bytes of the buffers the pipeline keeps at once: the core's
// (blurred and cropped masks, blending table, basis tables) with the
// processing call's at its fullest (the RGB copy, merged tables, weights and
// interval values while merging; or the network input and histograms before
// inference).
double CoexistingBytes(const bench::BenchCapture& c) {
    const double pixels = static_cast<double>(kWidth) * kHeight;
    const double core = 2 * pixels + 2.0 * c.maskW * c.maskH + 256 * 4 + 2.0 * vimora::kBasisFileBytes;
    const double merging = core + 3 * pixels + 3.0 * vimora::kMergedLutFloats * 4 + 3 * 5 * 4 + 3 * 96 * 4;
    const double before = core + 3 * pixels + vimora::kNetImageElements * 2.0 + 2 * 768 * 4 + 3 * 5 * 4 + 3 * 96 * 4;
    return std::max(merging, before);
}

bool Init(bench::BenchCapture& c, void** handle) {
    return VimoraInit(handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput)) == 0;
}

// Init's timed sections, each reported as the median over the iterations.
// "GenFusionMask" runs on the task's worker beside "ReadFile" and
// "CreateNetHandle"; "morvexGenFusionMask" is the wait for it.
const char* const kInitSections[] = {"Init",
                                     "ReadXml",
                                     "GpuInit",
                                     "WakeUpGpu",
                                     "CropImage",
                                     "ReadFile",
                                     "CreateNetHandle",
                                     "NNModelLoadFromBuffer",
                                     "GenFusionMask",
                                     "morvexGenFusionMask"};

double Median(std::vector<double> v) {
    if (v.empty()) {
        return -1.0;
    }
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// Section name with "_ms" for a counter.
std::string CounterName(const char* section) { return std::string(section) + "_ms"; }

// Init of the first capture in the process (the warm-up), by section.
std::vector<hostlog::Line>& FirstInitLines() {
    static std::vector<hostlog::Line> lines;
    return lines;
}

// Argument 1: the allocator reuses released memory, as a camera pipeline's
// pool does between captures; 0: every buffer is fresh pages, first touched
// inside Init.
void BM_VimoraInit(benchmark::State& state) {
    bench::BenchCapture& c = Capture();
    camalloc::SetRecycling(state.range(0) != 0);
    std::map<std::string, std::vector<double>> sections;
    std::vector<double> beforeTask;
    for (auto _ : state) {
        state.PauseTiming();
        c.Restore();
        hostlog::StartCapture(true);  // from this capture's lines only
        state.ResumeTiming();
        void* handle = nullptr;
        const bool ok = Init(c, &handle);
        state.PauseTiming();
        const auto lines = hostlog::Snapshot();
        if (!ok) {
            state.SkipWithError("VimoraInit failed (is OPENCL_LAYERS set?)");
            break;
        }
        for (const char* name : kInitSections) {
            sections[name].push_back(SectionMs(lines, name, std::strcmp(name, "Init") == 0));
        }
        // Init's serial part before the task starts: tuning file, checks, GPU
        // bring-up, the masks' split and crop.
        beforeTask.push_back(SectionMs(lines, "Init", true) - SectionMs(lines, "ReadFile") -
                             SectionMs(lines, "CreateNetHandle") - SectionMs(lines, "morvexGenFusionMask"));
        VimoraDeInit(&handle);
        state.ResumeTiming();
    }
    camalloc::SetRecycling(true);
    state.counters["threads"] = Threads();
    for (const char* name : kInitSections) {
        state.counters[CounterName(name)] = Median(sections[name]);
        state.counters["first_" + CounterName(name)] =
            SectionMs(FirstInitLines(), name, std::strcmp(name, "Init") == 0);
    }
    state.counters["before_task_ms"] = Median(beforeTask);
}

// The two halves of Init alone: reading both basis tables and creating the
// network; and the fusion-mask task on a brought-up GPU.
void BM_TablesAndNetworkAlone(benchmark::State& state) {
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    const std::string root = DataDir();
    for (auto _ : state) {
        auto f = vimora::MakeMemPoolUniquePtr<float>(vimora::kBasisFileFloats, a, "Init", vimora::MallocParam());
        auto b = vimora::MakeMemPoolUniquePtr<float>(vimora::kBasisFileFloats, a, "Init", vimora::MallocParam());
        ALGO_IPU_HANDLE* net = nullptr;
        if (vimora::ReadFile((root + "/lutf.raw").c_str(), f.get(), vimora::kBasisFileBytes) != 0 ||
            vimora::ReadFile((root + "/lutb.raw").c_str(), b.get(), vimora::kBasisFileBytes) != 0 ||
            CreateNetHandle(&net, (root + "/Vimora.bin").c_str()) != 0) {
            state.SkipWithError("tables or model missing");
            break;
        }
        state.PauseTiming();
        DestroyNetHandle(&net);
        state.ResumeTiming();
    }
    state.counters["threads"] = Threads();
}

void BM_FusionMaskAlone(benchmark::State& state) {
    bench::BenchCapture& c = Capture();
    c.Restore();
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    vimora::OpenCLHandle gpu;
    int pitch = 0;
    TRetCode ret = 1;
    vimora::InitGPU(&gpu, a, DataDir(), &pitch, ret);
    if (ret != 0) {
        state.SkipWithError("InitGPU failed (is OPENCL_LAYERS set?)");
        return;
    }
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    const size_t maskBytes = static_cast<size_t>(c.maskW) * c.maskH;
    auto mask = vimora::MakeMemPoolUniquePtr<uint8_t>(maskBytes, a, "Init", vimora::MallocParam());
    auto skin = vimora::MakeMemPoolUniquePtr<uint8_t>(maskBytes, a, "Init", vimora::MallocParam());
    memcpy(mask.get(), c.mask, maskBytes);
    memcpy(skin.get(), c.mask + maskBytes, maskBytes);
    vimora::FaceDetection faces{};
    faces.faceNum = 1;
    faces.faces[0] = c.in.faceInfo[0];
    FaceInfo first{};
    for (auto _ : state) {
        // Output buffers from the allocator, as every Init allocates them
        // (the allocator reuses released memory, so after the first iteration
        // their pages are in place); their imports are made inside the task.
        state.PauseTiming();
        auto blur = vimora::MakeMemPoolUniquePtr<uint8_t>(pixels, a, "Init", vimora::MallocParam());
        auto skinBlur = vimora::MakeMemPoolUniquePtr<uint8_t>(pixels, a, "Init", vimora::MallocParam());
        state.ResumeTiming();
        int status = -1;
        int reason = -1;
        vimora::GenFusionMask(&gpu, &c.in, &faces, mask.get(), c.maskW, c.maskH, skin.get(), c.maskW, c.maskH, 8,
                              blur.get(), skinBlur.get(), &status, &reason, &first);
        state.PauseTiming();
        blur.reset();
        skinBlur.reset();
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("GenFusionMask failed");
            break;
        }
    }
    vimora::DeinitGPU(&gpu);
    state.counters["threads"] = Threads();
}

void BM_VimoraProcess(benchmark::State& state) {
    bench::BenchCapture& c = Capture();
    double pre = 0, net = 0, post = 0, postSetup = 0, postKernel = 0, proc = 0, cpuMs = 0, faults = 0;
    size_t peakProcess = 0, peakCapture = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.Restore();
        camalloc::ResetStats();
        void* handle = nullptr;
        if (!Init(c, &handle)) {
            state.SkipWithError("VimoraInit failed (is OPENCL_LAYERS set?)");
            break;
        }
        const size_t peakInit = camalloc::GetStats().peakLiveBytes;
        camalloc::ResetStats();
        hostlog::StartCapture(true);  // from this call's lines only
        // CPU time of every thread and the page faults of the call: the
        // table kernel's CPU time is the stage benchmark's, so a longer wall
        // time is time its PoCL workers did not run.
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        const double cpu0 = bench_support::ProcessCpuMs();
        state.ResumeTiming();
        const int32_t ret = VimoraProcess(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
        state.PauseTiming();
        cpuMs += bench_support::ProcessCpuMs() - cpu0;
        getrusage(RUSAGE_SELF, &r1);
        faults += static_cast<double>(r1.ru_minflt - r0.ru_minflt);
        const auto lines = hostlog::Snapshot();
        if (ret != 0) {
            state.SkipWithError("VimoraProcess failed");
            VimoraDeInit(&handle);
            break;
        }
        // The stage split from the core's timed sections.
        pre += SectionMs(lines, "PreProssGpu", true);
        net += SectionMs(lines, "ProcessNetHandle");
        post += SectionMs(lines, "PostProcessGpu", true);
        postSetup += SectionMs(lines, "PostProcessGpu0");
        postKernel += SectionMs(lines, "PostProcessGpu");  // the stage's own section, inside the core's
        proc += SectionMs(lines, "VimoraProcess");
        peakProcess = std::max(peakProcess, camalloc::GetStats().peakLiveBytes);
        peakCapture = std::max({peakCapture, peakProcess, peakInit});
        VimoraDeInit(&handle);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    const double sum = CoexistingBytes(c);
    state.counters["threads"] = Threads();
    state.counters["pre_ms"] = pre / n;
    state.counters["net_ms"] = net / n;
    state.counters["post_ms"] = post / n;
    state.counters["post_setup_ms"] = postSetup / n;
    state.counters["cpu_ms"] = cpuMs / n;
    state.counters["page_faults"] = faults / n;
    state.counters["post_kernel_ms"] = postKernel / n;
    state.counters["proc_ms"] = proc / n;
    state.counters["peak_pool_MB"] = static_cast<double>(peakCapture) / 1e6;
    state.counters["coexisting_MB"] = sum / 1e6;
    state.counters["peak_over_sum"] = static_cast<double>(peakCapture) / sum;
}

// A whole capture as the camera waits for it: Init, Process and DeInit, with
// the allocator reusing memory (argument 1) or handing out fresh pages (0).
void BM_WholeCapture(benchmark::State& state) {
    bench::BenchCapture& c = Capture();
    camalloc::SetRecycling(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        c.Restore();
        state.ResumeTiming();
        void* handle = nullptr;
        if (!Init(c, &handle)) {
            state.SkipWithError("VimoraInit failed (is OPENCL_LAYERS set?)");
            break;
        }
        const int32_t ret = VimoraProcess(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
        VimoraDeInit(&handle);
        if (ret != 0) {
            state.SkipWithError("VimoraProcess failed");
            break;
        }
    }
    camalloc::SetRecycling(true);
    state.counters["threads"] = Threads();
}

void BM_FfmpegLut3d(benchmark::State& state) {
    bench::BenchCapture& c = Capture();
    c.Restore();
    const std::string cube = "/tmp/vimora_bench_" + std::to_string(getpid()) + ".cube";
    if (!bench::WriteCube(cube)) {
        state.SkipWithError("cannot write the .cube table");
        return;
    }
    bench::FfmpegLut3d peer(kWidth, kHeight, c.in.wStride, c.image, cube, Threads());
    if (!peer.Ok()) {
        state.SkipWithError("libavfilter graph failed");
        unlink(cube.c_str());
        return;
    }
    for (auto _ : state) {
        if (!peer.Run()) {
            state.SkipWithError("libavfilter run failed");
            break;
        }
    }
    unlink(cube.c_str());
    state.counters["threads"] = Threads();
}

// One capture before timing compiles the kernels of every launch size into
// PoCL's cache and fills the pools.
void WarmUp() {
    bench::BenchCapture& c = Capture();
    c.Restore();
    void* handle = nullptr;
    hostlog::StartCapture(true);
    const bool ok = Init(c, &handle);
    FirstInitLines() = hostlog::Snapshot();
    if (ok) {
        VimoraProcess(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
        VimoraDeInit(&handle);
    }
}

}  // namespace

BENCHMARK(BM_VimoraInit)->Unit(benchmark::kMillisecond)->Iterations(9)->Arg(1)->Arg(0);
// The check of a capture's bundle files against the manifest (day tables,
// model and kernel binary: 4.9 MB of BLAKE2b from the page cache), which
// Init runs before the GPU.
void BM_CheckBundleFiles(benchmark::State& state) {
    const std::string dir = DataDir();
    for (auto _ : state) {
        const TRetCode ret =
            vimora::CheckBundleFiles(dir, {"lutf.raw", "lutb.raw", "Vimora.bin", "VimoraClKernel.bin"});
        if (ret != RC_OK) {
            state.SkipWithError("the bundle does not match its manifest");
            return;
        }
    }
}
BENCHMARK(BM_CheckBundleFiles)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TablesAndNetworkAlone)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FusionMaskAlone)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_VimoraProcess)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_WholeCapture)->Unit(benchmark::kMillisecond)->Iterations(8)->Arg(1)->Arg(0);
BENCHMARK(BM_FfmpegLut3d)->Unit(benchmark::kMillisecond)->Iterations(8);

int main(int argc, char** argv) {
    cv::setNumThreads(Threads());
    hostprop::Set("vendor.pmu.enable", "1");  // the timing lines of the stages
    hostlog::StartCapture(true);              // the library's lines stay off the terminal
    WarmUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

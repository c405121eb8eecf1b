// The GPU resize, colour conversion and fusion masks at 4000 x 3000 beside
// their CPU forms and OpenCV on the same images, in one run. The GPU is the
// host's PoCL behind the vendor layer; its thread count (and OpenCV's) is
// POCL_MAX_PTHREAD_COUNT, printed with every figure. The CPU forms are
// single-threaded.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shared/records.h"
#include "camalloc.h"
#include "support/bench_support.h"
#include "support/caller_buffer.h"
#include "gpu/gpu_bringup.h"
#include "model/byte_to_float.h"
#include "stages/bilinear/bilinear_cpu.h"
#include "stages/bilinear/bilinear_gpu.h"
#include "stages/masks/fusion_mask.h"
#include "stages/masks/mean_blur_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "stages/colour/yuv_rgb_convert_gpu.h"
#include "vimora_build_paths.h"

namespace {

using vimora_test::CallerBuffer;
using bench_support::Threads;
using bench_support::CpuTimer;

// Times mask shrinking, mask enlarging, NV21 to RGB, a box blur and the complete fusion-mask
// chain, on the CPU, in OpenCV and, except for the blur alone, on the GPU. All of them share the
// one Fixture behind F(), and each calls Ready() first, which builds it and skips the benchmark if
// the GPU or a mask is unavailable. GPU runs make one checked launch before the CpuTimer starts,
// so one-time work stays out of the figures. The output buffers are scratch that benchmarks
// overwrite in turn; the inputs are filled only in the constructor.
constexpr int kW = 4000, kH = 3000, kWLR = 500, kHLR = 375;
// The CPU and OpenCV chains take these windows directly, while GenFusionMask is given the
// landmarks set in Fixture. Change one and the other must follow, or the three chains blur by
// different amounts.
constexpr int kBlurLR = 25, kSkinLR = 13;  // of the fixture's face

// Returns an empty Mat when the file cannot be read, which the Fixture constructor tests; resizing
// an empty image would throw instead. Otherwise the result is one byte per pixel without row
// padding, as the memcpy calls there need.
cv::Mat Sample(const char* name, int w, int h) {
    cv::Mat m = cv::imread(std::string(VIMORA_SOURCE_DIR) + "/samples/" + name, cv::IMREAD_GRAYSCALE);
    cv::Mat out;
    if (!m.empty()) {
        cv::resize(m, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    }
    return out;
}

// Everything the benchmarks share: the GPU, the portrait's masks at full and
// at low resolution, an NV21 photo and the outputs.
struct Fixture {
    Fixture() {
        cv::setNumThreads(Threads());
        int pitch = 0;
        // Starts non-zero, so bring-up counts as successful only if InitGPU writes 0.
        TRetCode ret = 1;
        vimora::InitGPU(&handle, camalloc::Allocator(), VIMORA_DATA_DIR, &pitch, ret);
        ok = ret == 0;
        mask = Sample("portrait.mask.png", kW, kH);
        skin = Sample("portrait.skin.png", kW, kH);
        ok = ok && !mask.empty() && !skin.empty();
        // Leaves the low-resolution masks, the photo, param and faces unfilled. That is harmless
        // only as long as every benchmark returns when Ready() is false.
        if (!ok) {
            return;
        }
        // cv::resize allocated these Mats itself, so their rows are contiguous and a single copy
        // of 12,000,000 bytes takes the whole image.
        std::memcpy(maskBuf.data(), mask.data, maskBuf.size());
        std::memcpy(skinBuf.data(), skin.data, skinBuf.size());
        cv::resize(mask, maskLR, cv::Size(kWLR, kHLR), 0, 0, cv::INTER_LINEAR);
        cv::resize(skin, skinLR, cv::Size(kWLR, kHLR), 0, 0, cv::INTER_LINEAR);
        std::memcpy(maskLRBuf.data(), maskLR.data, maskLRBuf.size());
        std::memcpy(skinLRBuf.data(), skinLR.data, skinLRBuf.size());
        cv::Mat bgr = cv::imread(std::string(VIMORA_SOURCE_DIR) + "/samples/portrait.jpg", cv::IMREAD_COLOR);
        cv::Mat big, rgb;
        cv::resize(bgr, big, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(big, rgb, cv::COLOR_BGR2RGB);
        RGBToNV21AddStride(yuv.data(), rgb.data, kW, kH, kW, 0);
        // A header on the memory of yuv, not a copy: OpenCV converts the very bytes that the GPU
        // and CPU forms read. It does not own them, so yuv has to stay allocated while nv21 is in
        // use.
        nv21 = cv::Mat(kH * 3 / 2, kW, CV_8UC1, yuv.data());
        param.width = kW;
        param.height = kH;
        param.faceNum = 1;
        param.allocator = camalloc::Allocator();
        // Eyes 200 apart: R = 480, windows 25 (portrait) and 13 (skin) at low resolution.
        const float lm[12] = {1800, 1000, 2000, 1000, 1900, 1080, 1840, 1150, 1960, 1150, 1900, 1250};
        // Copies 12 floats, 48 bytes, which are six x, y pairs in full-resolution pixels.
        std::memcpy(faces.faces[0].landmarks, lm, sizeof(lm));
        faces.faceNum = 1;
    }
    // The destructor body runs before the members are destroyed, so the GPU is shut down while the
    // caller buffers still exist.
    ~Fixture() { vimora::DeinitGPU(&handle); }

    vimora::OpenCLHandle handle;
    bool ok = false;
    // The OpenCV runs read these Mats and the GPU runs read the CallerBuffers below, which hold
    // the same pixels.
    cv::Mat mask, skin, maskLR, skinLR, nv21;
    CallerBuffer maskBuf{size_t{kW} * kH}, skinBuf{size_t{kW} * kH};
    CallerBuffer maskLRBuf{size_t{kWLR} * kHLR}, skinLRBuf{size_t{kWLR} * kHLR};
    CallerBuffer outLR1{size_t{kWLR} * kHLR}, outLR2{size_t{kWLR} * kHLR};
    CallerBuffer out1{size_t{kW} * kH}, out2{size_t{kW} * kH};
    // For 12,000,000 pixels these are 18,000,000 bytes of NV21, 36,000,000 of RGB and 144,000,000
    // for three 4-byte floats per pixel.
    CallerBuffer yuv{size_t{kW} * kH * 3 / 2}, rgbOut{size_t{kW} * kH * 3}, normOut{size_t{kW} * kH * 3 * 4};
    AiLutInput param{};
    vimora::FaceDetection faces{};
};

Fixture& F() {
    // Constructed on the first call, which comes from Ready() and so before any timer starts.
    static Fixture f;
    return f;
}

// On false the caller must return at once: SkipWithError only stops the timing loop, and a warm-up
// launch placed before that loop would still run on an unfilled fixture.
bool Ready(benchmark::State& state) {
    state.SetLabel("threads=" + std::to_string(Threads()));
    if (!F().ok) {
        state.SkipWithError("no GPU or samples (is OPENCL_LAYERS set?)");
        return false;
    }
    return true;
}

// ---- two masks 4000 x 3000 -> 500 x 375 ----
void RunShrinkGpu(benchmark::State& state, vimora::ResizeForm form) {
    if (!Ready(state)) return;
    Fixture& f = F();
    // Warm-up and timed launches share this lambda so that their arguments are identical; a
    // warm-up with other sizes could leave a kernel compilation inside the loop.
    auto run = [&] {
        return vimora::BilinearChlUint8Gpu(&f.handle, camalloc::Allocator(), f.outLR1.data(), f.maskBuf.data(),
                                           f.outLR2.data(), f.skinBuf.data(), kWLR, kHLR, kWLR, kW, kH, kW, form);
    };
    if (run() != 0) {  // warm-up: the first launch of a work-group size compiles
        state.SkipWithError("launch failed");
        return;
    }
    // Created after the warm-up, so the CPU time of that first launch is not reported.
    const CpuTimer cpu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
    }
    cpu.Report(state);
}
// The kernel the library runs (16 pixels of a row per work item) and the
// scalar form it replaced (one pixel per work item), same process.
void BM_Shrink_Gpu(benchmark::State& state) { RunShrinkGpu(state, vimora::ResizeForm::kVector); }
void BM_Shrink_GpuScalar(benchmark::State& state) { RunShrinkGpu(state, vimora::ResizeForm::kScalar); }
void BM_Shrink_Cpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    const CpuTimer cpu;
    for (auto _ : state) {
        // Two calls, because one GPU call handles the portrait and the skin mask together; an
        // iteration then covers the same work in each form.
        BilinearChlUint8(f.outLR1.data(), f.maskBuf.data(), kWLR, kHLR, kWLR, kW, kH, kW, 1);
        BilinearChlUint8(f.outLR2.data(), f.skinBuf.data(), kWLR, kHLR, kWLR, kW, kH, kW, 1);
    }
    cpu.Report(state);
}
void BM_Shrink_OpenCV(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    // Declared outside the loop: the first iteration allocates them, and later ones reuse the
    // memory because size and type stay the same.
    cv::Mat a, b;
    const CpuTimer cpu;
    for (auto _ : state) {
        cv::resize(f.mask, a, cv::Size(kWLR, kHLR), 0, 0, cv::INTER_LINEAR);
        cv::resize(f.skin, b, cv::Size(kWLR, kHLR), 0, 0, cv::INTER_LINEAR);
    }
    cpu.Report(state);
}

// ---- two masks 500 x 375 -> 4000 x 3000 ----
void RunEnlargeGpu(benchmark::State& state, vimora::ResizeForm form) {
    if (!Ready(state)) return;
    Fixture& f = F();
    auto run = [&] {
        return vimora::BilinearChlUint8Gpu(&f.handle, camalloc::Allocator(), f.out1.data(), f.maskLRBuf.data(),
                                           f.out2.data(), f.skinLRBuf.data(), kW, kH, kW, kWLR, kHLR, kWLR, form);
    };
    // The target size differs from the shrink's, so that benchmark's warm-up cannot stand in for
    // this one.
    if (run() != 0) {
        state.SkipWithError("launch failed");
        return;
    }
    const CpuTimer cpu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
    }
    cpu.Report(state);
}
void BM_Enlarge_Gpu(benchmark::State& state) { RunEnlargeGpu(state, vimora::ResizeForm::kVector); }
void BM_Enlarge_GpuScalar(benchmark::State& state) { RunEnlargeGpu(state, vimora::ResizeForm::kScalar); }
void BM_Enlarge_Cpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    const CpuTimer cpu;
    for (auto _ : state) {
        BilinearChlUint8(f.out1.data(), f.maskLRBuf.data(), kW, kH, kW, kWLR, kHLR, kWLR, 1);
        BilinearChlUint8(f.out2.data(), f.skinLRBuf.data(), kW, kH, kW, kWLR, kHLR, kWLR, 1);
    }
    cpu.Report(state);
}
void BM_Enlarge_OpenCV(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    cv::Mat a, b;
    const CpuTimer cpu;
    for (auto _ : state) {
        cv::resize(f.maskLR, a, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        cv::resize(f.skinLR, b, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    }
    cpu.Report(state);
}

// ---- NV21 4000 x 3000 -> RGB bytes and RGB / 255 ----
void BM_Nv21ToRgb_Gpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    auto run = [&] {
        // One call fills both outputs, the RGB bytes and the normalised floats, where the CPU and
        // OpenCV forms below need two steps.
        return vimora::Yuv2RgbGpu(&f.handle, camalloc::Allocator(), f.yuv.data(), f.rgbOut.data(),
                                  reinterpret_cast<float*>(f.normOut.data()), NV21, kH, kW, kW);
    };
    if (run() != 0) {
        state.SkipWithError("launch failed");
        return;
    }
    const CpuTimer cpu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
    }
    cpu.Report(state);
}
void BM_Nv21ToRgb_Cpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    const CpuTimer cpu;
    for (auto _ : state) {
        NV21ToRGBRemoveStride(f.rgbOut.data(), f.yuv.data(), kW, kH, kW, 0);
        // Reads the bytes the line above has just written, so the order matters. The count is of
        // channel values, not pixels: 4000 * 3000 * 3 = 36,000,000, which fits an int.
        UsChar2FloatMaxMin(reinterpret_cast<float*>(f.normOut.data()), f.rgbOut.data(), kW * kH * 3);
    }
    cpu.Report(state);
}
void BM_Nv21ToRgb_OpenCV(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    cv::Mat rgb, norm;
    const CpuTimer cpu;
    for (auto _ : state) {
        cv::cvtColor(f.nv21, rgb, cv::COLOR_YUV2RGB_NV21);
        // CV_32F sets only the depth and the three channels are kept; the scale maps 255 to 1.0.
        rgb.convertTo(norm, CV_32F, 1.0 / 255.0);
    }
    cpu.Report(state);
}

// ---- box filter 500 x 375, the portrait's window ----
void BM_MeanBlur_Cpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    const CpuTimer cpu;
    for (auto _ : state) {
        vimora::ImgMeanBlur(f.maskLR.data, f.maskLR.data, f.outLR1.data(), kWLR, kHLR, kBlurLR, camalloc::Allocator());
    }
    cpu.Report(state);
}
void BM_MeanBlur_OpenCV(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    cv::Mat out;
    const CpuTimer cpu;
    for (auto _ : state) {
        // The point (-1, -1) centres the window, so 25 pixels reach 12 to each side. At the border
        // the image is mirrored without repeating the edge pixel: position -1 reads pixel 1.
        cv::blur(f.maskLR, out, cv::Size(kBlurLR, kBlurLR), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    }
    cpu.Report(state);
}

// ---- the fusion masks of a 4000 x 3000 photo ----
void BM_FusionMask_Gpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    // Starts at -1, so a call that leaves status untouched fails the warm-up check.
    int status = -1, reason = -1;
    FaceInfo first{};
    // GenFusionMask reports through pointers; returning status lets the warm-up test it like the
    // other GPU launches.
    auto run = [&] {
        vimora::GenFusionMask(&f.handle, &f.param, &f.faces, f.maskBuf.data(), kW, kH, f.skinBuf.data(), kW, kH, 8,
                              f.out1.data(), f.out2.data(), &status, &reason, &first);
        return status;
    };
    if (run() != 0) {
        state.SkipWithError("GenFusionMask failed");
        return;
    }
    const CpuTimer cpu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
    }
    cpu.Report(state);
}
// The same chain from the CPU forms, with the fixture face's windows.
void BM_FusionMask_Cpu(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    // The blurred masks get their own buffers, allocated before the timer, since outLR1 and outLR2
    // hold the blur's input.
    std::vector<uint8_t> blur1(size_t{kWLR} * kHLR), blur2(size_t{kWLR} * kHLR);
    const CpuTimer cpu;
    for (auto _ : state) {
        BilinearChlUint8(f.outLR1.data(), f.maskBuf.data(), kWLR, kHLR, kWLR, kW, kH, kW, 1);
        BilinearChlUint8(f.outLR2.data(), f.skinBuf.data(), kWLR, kHLR, kWLR, kW, kH, kW, 1);
        // Blurring at 500 x 375 is what keeps the window small: 25 pixels here span 25 * 8 = 200
        // of the full-size photo, and the skin's 13 span 104.
        vimora::ImgMeanBlur(f.outLR1.data(), f.outLR1.data(), blur1.data(), kWLR, kHLR, kBlurLR, camalloc::Allocator());
        vimora::ImgMeanBlur(f.outLR2.data(), f.outLR2.data(), blur2.data(), kWLR, kHLR, kSkinLR, camalloc::Allocator());
        BilinearChlUint8(f.out1.data(), blur1.data(), kW, kH, kW, kWLR, kHLR, kWLR, 1);
        BilinearChlUint8(f.out2.data(), blur2.data(), kW, kH, kW, kWLR, kHLR, kWLR, 1);
    }
    cpu.Report(state);
}
// The same shrink, blur and enlarge steps; each stage has its own Mat, so the buffers are reused
// from the second iteration on.
void BM_FusionMask_OpenCV(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    cv::Mat a, b, ba, bb, oa, ob;
    const CpuTimer cpu;
    for (auto _ : state) {
        cv::resize(f.mask, a, cv::Size(kWLR, kHLR), 0, 0, cv::INTER_LINEAR);
        cv::resize(f.skin, b, cv::Size(kWLR, kHLR), 0, 0, cv::INTER_LINEAR);
        cv::blur(a, ba, cv::Size(kBlurLR, kBlurLR), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        cv::blur(b, bb, cv::Size(kSkinLR, kSkinLR), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        cv::resize(ba, oa, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        cv::resize(bb, ob, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    }
    cpu.Report(state);
}

// UseRealTime makes wall-clock time decide the iteration count. GPU and OpenCV work runs partly on
// other threads, and the benchmark thread's CPU time would miss it.
#define VIMORA_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
VIMORA_BENCH(BM_Shrink_Gpu);
VIMORA_BENCH(BM_Shrink_GpuScalar);
VIMORA_BENCH(BM_Shrink_Cpu);
VIMORA_BENCH(BM_Shrink_OpenCV);
VIMORA_BENCH(BM_Enlarge_Gpu);
VIMORA_BENCH(BM_Enlarge_GpuScalar);
VIMORA_BENCH(BM_Enlarge_Cpu);
VIMORA_BENCH(BM_Enlarge_OpenCV);
VIMORA_BENCH(BM_Nv21ToRgb_Gpu);
VIMORA_BENCH(BM_Nv21ToRgb_Cpu);
VIMORA_BENCH(BM_Nv21ToRgb_OpenCV);
VIMORA_BENCH(BM_MeanBlur_Cpu);
VIMORA_BENCH(BM_MeanBlur_OpenCV);
VIMORA_BENCH(BM_FusionMask_Gpu);
VIMORA_BENCH(BM_FusionMask_Cpu);
VIMORA_BENCH(BM_FusionMask_OpenCV);

}  // namespace

// The stock main suffices because the first Ready() call sets OpenCV's thread count and brings up
// the GPU through the fixture.
BENCHMARK_MAIN();

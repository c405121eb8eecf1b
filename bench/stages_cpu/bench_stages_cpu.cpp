// The CPU stages beside OpenCV on the same input, both single-threaded.
// Inputs are made from the sample photo enlarged to 4000 x 3000.
//
//   build-release/bench/stages_cpu/bench_stages_cpu
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <vector>

#include "stages/bilinear/bilinear_cpu.h"
#include "stages/masks/erode_dilate_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"

namespace {

// Times four image operations, each once through the library's own function and once through
// OpenCV: NV12 to RGB, a shrink to 448 x 448, an 8x mask enlargement and an erosion. Both sides
// read one shared Inputs object, built on the first call of In() and const from then on, so the
// figures of a pair compare the same pixels. Each benchmark prepares its output before the loop,
// so the timed part is the call itself.
constexpr int kW = 4000, kH = 3000, kStride = 4032;
// One eighth of kW and kH, so the mask enlargement is exactly 8x in both directions.
constexpr int kLowW = 500, kLowH = 375;

struct Inputs {
    cv::Mat rgb;      // kW x kH packed RGB
    cv::Mat nv12;     // kH * 3 / 2 rows of kStride bytes
    cv::Mat lowMask;  // kLowW x kLowH, 0/255
    Inputs() {
        cv::Mat bgr = cv::imread(VIMORA_SAMPLE_PHOTO, cv::IMREAD_COLOR);
        // imread reports an unreadable file with an empty Mat, not an exception; cvtColor below
        // would then fail with a less telling error.
        if (bgr.empty()) {
            throw std::runtime_error("sample photo missing");
        }
        cv::Mat small;
        cv::cvtColor(bgr, small, cv::COLOR_BGR2RGB);
        cv::resize(small, rgb, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        // 4500 rows: 3000 of luma, then 1500 of interleaved chroma. The zero fill gives a defined
        // value to the 32 bytes past the 4000 pixels of a row.
        nv12 = cv::Mat(kH * 3 / 2, kStride, CV_8UC1, cv::Scalar(0));
        RGBToNV12AddStride(nv12.data, rgb.data, kW, kH, kStride, 0);
        // A portrait-like mask: a thresholded, enlarged copy of the photo's
        // green channel with salt noise.
        cv::Mat grey, lowGrey;
        cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
        cv::resize(grey, lowGrey, cv::Size(kLowW, kLowH), 0, 0, cv::INTER_LINEAR);
        cv::threshold(lowGrey, lowMask, 100, 255, cv::THRESH_BINARY);
        // The constant seed lets repeated runs of one build erode the same noise, which keeps
        // their timings comparable.
        std::mt19937 rng(1);
        for (int k = 0; k < 2000; ++k) {
            // XOR with 255 swaps 0 and 255, so the mask stays binary. A position drawn twice flips
            // back, so at most 2000 of the 187500 pixels change.
            lowMask.at<uint8_t>(static_cast<int>(rng() % kLowH), static_cast<int>(rng() % kLowW)) ^= 255;
        }
    }
};

const Inputs& In() {
    // Built by whichever benchmark runs first, ahead of its loop, so decoding and resizing the
    // photo are not timed.
    static const Inputs inputs;
    return inputs;
}

void BM_Nv12ToRgb_Vimora(benchmark::State& state) {
    const Inputs& in = In();
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
    for (auto _ : state) {
        NV12ToRGBRemoveStride(out.data(), in.nv12.data, kW, kH, kStride, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_Nv12ToRgb_OpenCV(benchmark::State& state) {
    const Inputs& in = In();
    // A header over the same bytes, without a copy; the step of kStride makes OpenCV skip the row
    // padding.
    const cv::Mat src(kH * 3 / 2, kW, CV_8UC1, in.nv12.data, kStride);
    // Already has the size and type cvtColor produces, so OpenCV keeps this buffer and no
    // allocation falls into the loop.
    cv::Mat out(kH, kW, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(src, out, cv::COLOR_YUV2RGB_NV12);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_ResizeRgbTo448_Vimora(benchmark::State& state) {
    const Inputs& in = In();
    std::vector<uint8_t> out(448 * 448 * 3);
    for (auto _ : state) {
        BilinearChl_uint8(out.data(), in.rgb.data, 448, 448, 448, kW, kH, kW, 3);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_ResizeRgbTo448_OpenCV(benchmark::State& state) {
    const Inputs& in = In();
    cv::Mat out(448, 448, CV_8UC3);
    for (auto _ : state) {
        cv::resize(in.rgb, out, cv::Size(448, 448), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_ResizeMaskUp_Vimora(benchmark::State& state) {
    const Inputs& in = In();
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        BilinearChlUint8(out.data(), in.lowMask.data, kW, kH, kW, kLowW, kLowH, kLowW, 1);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_ResizeMaskUp_OpenCV(benchmark::State& state) {
    const Inputs& in = In();
    cv::Mat out(kH, kW, CV_8UC1);
    for (auto _ : state) {
        cv::resize(in.lowMask, out, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
}

// Argument: the radius (both directions).
void BM_Erode_Vimora(benchmark::State& state) {
    const Inputs& in = In();
    const int r = static_cast<int>(state.range(0));
    std::vector<uint8_t> out(static_cast<size_t>(kLowW) * kLowH);
    for (auto _ : state) {
        ImgErodeDilate(out.data(), in.lowMask.data, kLowW, kLowH, kLowW, kLowW, r, r, 0, 1);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_Erode_OpenCV(benchmark::State& state) {
    const Inputs& in = In();
    const int r = static_cast<int>(state.range(0));
    // A square of side 2r + 1 with its anchor in the centre reaches r pixels each way: radius 1
    // gives 3 x 3, radius 15 gives 31 x 31.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
    cv::Mat out(kLowH, kLowW, CV_8UC1);
    for (auto _ : state) {
        cv::erode(in.lowMask, out, kernel);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

BENCHMARK(BM_Nv12ToRgb_Vimora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12ToRgb_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeRgbTo448_Vimora)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeRgbTo448_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeMaskUp_Vimora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeMaskUp_OpenCV)->Unit(benchmark::kMillisecond);
// Keep these radii equal to those of the OpenCV line below, or the rows no longer pair up.
BENCHMARK(BM_Erode_Vimora)->Arg(1)->Arg(2)->Arg(5)->Arg(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Erode_OpenCV)->Arg(1)->Arg(2)->Arg(5)->Arg(15)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The setting is process-wide and has to precede the runs; otherwise OpenCV would spread its
    // work over its default number of threads.
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv; what is left is a mistyped option, and
    // stopping here avoids a full run with the wrong settings.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

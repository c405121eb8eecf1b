// The automatic masks of --auto on the sample enlarged to 3.3 and 12
// megapixels: the whole call and each stage alone. --threads=N sets
// OpenCV's thread count (default: every core); pin the process with taskset.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <map>

#include "auto/auto_faces.h"
#include "auto/auto_masks.h"
#include "bench_photos.h"

namespace {

// Times the full mask search and its stages separately with Google Benchmark. Each benchmark takes
// its photo from a cache shared by the whole process, prepares its inputs outside the timed loop
// and labels the result with the photo's size. The thread count is set before any benchmark runs,
// so it holds for all of them.
const cv::Mat& Photo(int64_t tenthsOfMegapixel) {
    static std::map<int64_t, cv::Mat> photos;
    // The first request for a size inserts an empty matrix, which is then filled; later ones reuse
    // it. References into a std::map survive further inserts, so callers may keep theirs.
    cv::Mat& m = photos[tenthsOfMegapixel];
    if (m.empty()) m = automask_bench::SampleAt(static_cast<double>(tenthsOfMegapixel) / 10.0);
    return m;
}

void Label(benchmark::State& state, const cv::Mat& bgr) {
    state.SetLabel(std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows));
}

void BM_Faces(benchmark::State& state) {
    const cv::Mat& bgr = Photo(state.range(0));
    std::vector<enhance::CheekRegions> cheeks;
    enhance::DetectFaces(bgr, &cheeks);  // model load outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(enhance::DetectFaces(bgr, &cheeks));
    Label(state, bgr);
}

void BM_Segmentation(benchmark::State& state) {
    const cv::Mat& bgr = Photo(state.range(0));
    const std::string model = automask_bench::PersonModel();
    // An empty path means the model file does not exist; this benchmark is then reported as an
    // error while the others still run.
    if (model.empty()) {
        state.SkipWithError("the person model was not built");
        return;
    }
    // Detected once before the loop, so the timing holds segmentation alone.
    const enhance::FaceList faces = enhance::DetectFaces(bgr);
    // An untimed first call keeps one-time costs out of the measurement.
    enhance::PersonMaskSelfie(bgr, faces, model);
    for (auto _ : state) benchmark::DoNotOptimize(enhance::PersonMaskSelfie(bgr, faces, model));
    Label(state, bgr);
}

void BM_Skin(benchmark::State& state) {
    const cv::Mat& bgr = Photo(state.range(0));
    std::vector<enhance::CheekRegions> cheeks;
    const std::string model = automask_bench::PersonModel();
    if (model.empty()) {
        state.SkipWithError("the person model was not built");
        return;
    }
    // The inputs must be made in this order: detection fills the cheek regions and the faces, and
    // the faces go into the portrait mask that SkinMask takes.
    const enhance::FaceList faces = enhance::DetectFaces(bgr, &cheeks);
    const cv::Mat portrait = enhance::PersonMaskSelfie(bgr, faces, model);
    for (auto _ : state) benchmark::DoNotOptimize(enhance::SkinMask(bgr, portrait, cheeks));
    Label(state, bgr);
}

// What --auto runs, with each stage's milliseconds as counters (the
// network runs beside detection and landmarks, so they overlap).
void BM_AutoMasks(benchmark::State& state) {
    const cv::Mat& bgr = Photo(state.range(0));
    const std::string model = automask_bench::PersonModel();
    if (model.empty()) {
        state.SkipWithError("the person model was not built");
        return;
    }
    enhance::FindAutoMasks(bgr, enhance::ChannelOrder::kBgr, model);
    enhance::AutoMaskTimes sum;
    for (auto _ : state) {
        // A fresh record for each iteration, added to the sums below.
        enhance::AutoMaskTimes t;
        benchmark::DoNotOptimize(enhance::FindAutoMasks(bgr, enhance::ChannelOrder::kBgr, model, &t));
        sum.detection += t.detection;
        sum.landmarks += t.landmarks;
        sum.segmentation += t.segmentation;
        sum.skin += t.skin;
    }
    // Divides each sum by the iteration count when reporting: 300 ms summed over 10 iterations
    // shows as 30.
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["detect_ms"] = benchmark::Counter(sum.detection, avg);
    state.counters["landmarks_ms"] = benchmark::Counter(sum.landmarks, avg);
    state.counters["segment_ms"] = benchmark::Counter(sum.segmentation, avg);
    state.counters["skin_ms"] = benchmark::Counter(sum.skin, avg);
    Label(state, bgr);
}

}  // namespace

// The argument is in tenths of a megapixel, so 33 asks for 3.3. Wall time is used because the main
// thread's CPU time would miss work done on other threads.
BENCHMARK(BM_AutoMasks)->Arg(33)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Faces)->Arg(33)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Segmentation)->Arg(33)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Skin)->Arg(33)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // The prefix is 10 characters long, so the number starts at offset 10. Benchmark's own parser
    // leaves this flag in argv, and nothing here rejects leftovers.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--threads=", 10) == 0) cv::setNumThreads(std::atoi(argv[i] + 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

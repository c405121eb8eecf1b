// The enhancer's capture step timed in one process: the sample capture
// (samples/portrait.jpg with its masks and faces) enlarged to 12 MP and held
// in memory, then, after one warm-up capture that builds the kernels for the
// size, --runs times each of:
//   rgb:  RunCaptureRgb from the RGB photo into a fresh output buffer (the
//         shared capture code the Python package calls; the package, too,
//         hands back a new array per call),
//   reused: the same into one buffer kept across the runs (its pages mapped
//         already): the bound no caller that needs a new photo reaches,
//   tool: what vimora-enhance runs between decoding the files and encoding
//         the result: the tuning file's values checked, RunCapture from the
//         BGR photo (its conversions to RGB and back included),
//   report: the JSON report of a capture built and dumped (the package
//         builds one for every call, the tool with --report).
// Prints one JSON line: the photo's size, each run's milliseconds of each,
// and the library's own time (VimoraInit + VimoraProcess + VimoraDeInit from
// its timing lines) of the rgb runs.
//
//   build/bench/enhance/bench_enhance_capture [--runs N] [--scale S] [--data DIR]
//
// POCL_MAX_PTHREAD_COUNT sets PoCL's threads; OPENCL_LAYERS, when unset, is
// pointed at the build's vendor layer as the enhancer does.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "capture/faces_file.h"
#include "capture/run_capture.h"
#include "capture/tuning_values.h"
#include "report/report.h"

namespace {

struct Args {
    int runs = 5;
    double scale = 6.25;  // 512 x 600 -> 3200 x 3750, 12.0 MP
    std::string data = VIMORA_BENCH_DATA_DIR;
};

bool ParseArgs(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (k == "--runs")
            a->runs = std::atoi(v);
        else if (k == "--scale")
            a->scale = std::atof(v);
        else if (k == "--data")
            a->data = v;
        else
            return false;
    }
    return a->runs > 0 && a->scale > 0;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double LibraryMs(const enhance::RunResult& r) {
    double ms = 0;
    for (const auto& [name, t] : r.stageMs)
        if (name == "VimoraInit" || name == "VimoraProcess" || name == "VimoraDeInit") ms += t;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!ParseArgs(argc, argv, &args)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--scale S] [--data DIR]\n", argv[0]);
        return 1;
    }
    setenv("OPENCL_LAYERS", VIMORA_BENCH_CL_LAYER, 0);
    enhance::PrepareProcess("ARM", false);

    const std::string samples = VIMORA_BENCH_SAMPLES;
    cv::Mat bgr = cv::imread(samples + "/portrait.jpg", cv::IMREAD_COLOR);
    cv::Mat portrait = cv::imread(samples + "/portrait.mask.png", cv::IMREAD_GRAYSCALE);
    cv::Mat skin = cv::imread(samples + "/portrait.skin.png", cv::IMREAD_GRAYSCALE);
    if (bgr.empty() || portrait.empty() || skin.empty()) {
        std::fprintf(stderr, "bench_enhance_capture: cannot read the sample capture in %s\n", samples.c_str());
        return 1;
    }
    // The same enlargement as bench/python/bench_binding.py gives the package.
    const cv::Size size(static_cast<int>(bgr.cols * args.scale), static_cast<int>(bgr.rows * args.scale));
    cv::Mat big, rgb;
    cv::resize(bgr, big, size, 0, 0, cv::INTER_CUBIC);
    cv::cvtColor(big, rgb, cv::COLOR_BGR2RGB);
    enhance::CaptureImage image;
    image.rgb = rgb.data;
    image.width = rgb.cols;
    image.height = rgb.rows;
    cv::resize(portrait, image.portrait, size, 0, 0, cv::INTER_NEAREST);
    cv::resize(skin, image.skin, size, 0, 0, cv::INTER_NEAREST);
    image.faces = enhance::ReadFacesFile(samples + "/portrait.faces.json");
    const auto s = static_cast<float>(args.scale);
    for (enhance::FaceRecord& f : image.faces) {
        f.left *= s;
        f.top *= s;
        f.right *= s;
        f.bottom *= s;
        for (float& v : f.landmarks) v *= s;
    }

    enhance::CaptureFiles files;  // the tool's form of the same capture
    files.bgr = big;
    files.portrait = image.portrait;
    files.skin = image.skin;
    files.faces = image.faces;

    enhance::RunSettings settings;
    settings.dataDir = args.data;
    enhance::ReportContext ctx;
    ctx.width = image.width;
    ctx.height = image.height;
    ctx.faces = static_cast<int>(image.faces.size());
    ctx.settings = settings;
    ctx.vendor = "ARM";
    ctx.masksFrom = "arrays";
    std::vector<double> rgbMs, reusedMs, toolMs, reportMs, library;
    std::vector<uint8_t> kept(rgb.total() * 3);
    size_t reportBytes = 0;
    for (int i = 0; i <= args.runs; ++i) {
        // A fresh buffer each call, as the package's result and the tool's
        // RunCapture get (uninitialised, as numpy.empty and cv::Mat are).
        auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<uint8_t[]> out(new uint8_t[rgb.total() * 3]);
        const enhance::RunResult r = enhance::RunCaptureRgb(image, settings, out.get());
        const double rgbRun = MsSince(t0);
        if (r.outcome != enhance::Outcome::Enhanced) {
            std::fprintf(stderr, "bench_enhance_capture: the capture was not enhanced: %s\n", r.reason.c_str());
            return 1;
        }
        out.reset();
        t0 = std::chrono::steady_clock::now();
        const enhance::RunResult again = enhance::RunCaptureRgb(image, settings, kept.data());
        const double reusedRun = MsSince(t0);
        t0 = std::chrono::steady_clock::now();
        ctx.tuningWarnings = enhance::NonNumericTuningValues(settings.dataDir);
        const enhance::RunResult tool = enhance::RunCapture(files, settings);
        const double toolRun = MsSince(t0);
        t0 = std::chrono::steady_clock::now();
        reportBytes = enhance::BuildReport(r, ctx).dump().size();
        const double reportRun = MsSince(t0);
        if (tool.outcome != enhance::Outcome::Enhanced || again.outcome != enhance::Outcome::Enhanced) {
            std::fprintf(stderr, "bench_enhance_capture: the tool's capture was not enhanced: %s\n",
                         tool.reason.c_str());
            return 1;
        }
        if (i == 0) continue;  // warm-up: kernels built for this size
        rgbMs.push_back(rgbRun);
        reusedMs.push_back(reusedRun);
        toolMs.push_back(toolRun);
        reportMs.push_back(reportRun);
        library.push_back(LibraryMs(r));
    }
    const char* threads = std::getenv("POCL_MAX_PTHREAD_COUNT");
    const nlohmann::json line = {
        {"width", image.width},  {"height", image.height},      {"pocl_threads", threads != nullptr ? threads : ""},
        {"capture_ms", rgbMs},   {"reused_ms", reusedMs},       {"tool_ms", toolMs},
        {"report_ms", reportMs}, {"report_bytes", reportBytes}, {"library_ms", library}};
    std::printf("%s\n", line.dump().c_str());
    return 0;
}

// The GPU pre-processing and table application at 4000 x 3000 NV12 beside
// their CPU chains and the peers, on the same frame in one run:
//   PostProcessGpu (three tables, two masks, YUV and blend)  vs  ffmpeg's
//     lut3d filter (trilinear, one 33^3 table, rgb24, libavfilter in process;
//     and tetrahedral on planar float, its SIMD path, conversion included)
//     and the CPU chain of the library's reference forms;
//   PreProssGpu (RGB, 448 x 448 network input, histograms)  vs  OpenCV
//     cv::cvtColor NV12 -> RGB plus cv::resize to 448 x 448, and PreProssCpu.
// The GPU is the host's PoCL behind the vendor layer. Its thread count
// (POCL_MAX_PTHREAD_COUNT, default every core) is also given to OpenCV and
// ffmpeg and printed with every figure; the CPU chains are single-threaded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if VIMORA_HAVE_AVFILTER
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}
#endif

#include "camalloc.h"
#include "support/bench_support.h"
#include "support/caller_buffer.h"
#include "gpu/gpu_bringup.h"
#include "model/adaptive_intervals.h"
#include "model/blending_table.h"
#include "model/byte_to_float.h"
#include "model/float_to_byte.h"
#include "model/lut_geometry.h"
#include "model/lut_merge.h"
#include "model/output_blend_cpu.h"
#include "model/trilinear_cpu.h"
#include "stages/tables/postprocess_gpu.h"
#include "stages/tables/preprocess_cpu.h"
#include "stages/tables/preprocess_gpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "vimora_build_paths.h"

namespace {

using vimora_test::CallerBuffer;
using bench_support::Threads;

using namespace vimora;

// Measures how long the post-processing and pre-processing of one 4000 x 3000 frame take on the
// GPU, on the CPU and in other libraries. The benchmarks share a single Fixture holding the frame,
// masks, tables and GPU handle. It is built on the first call of F(), which Ready makes before any
// timing starts, and its constructor runs Pre and then Post once as a warm-up. Post works on the
// photo in yuv in place, so the CPU and OpenCV runs that need the untouched frame read yuvCopy
// instead. If setup fails, ok stays false and the benchmarks are skipped with the text in why.
constexpr int kW = 4000, kH = 3000, kNet = 448;
constexpr size_t kPixels = static_cast<size_t>(kW) * kH;

// Returns exactly n floats or an empty vector, so callers need to test only empty(). A file longer
// than n floats is accepted and its tail ignored. The bytes are taken as they are, in the byte
// order of the host.
std::vector<float> ReadFloats(const std::string& path, size_t n) {
    std::vector<float> v(n, 0.0f);
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fread(v.data(), sizeof(float), n, f) != n) {
            // A short read drops the part already read, since a half-filled table would otherwise
            // pass for a good one with zeros at its end.
            v.clear();
        }
        std::fclose(f);
    } else {
        v.clear();
    }
    return v;
}

// The sample portrait and its masks at 4000 x 3000 (upscaled), NV12 with a
// packed stride, its RGB colours, three merged tables of the day bundle and
// the day blending table, all in caller buffers.
struct Fixture {
    CallerBuffer yuv{kPixels * 3 / 2}, yuvCopy{kPixels * 3 / 2}, rgb{kPixels * 3}, mask{kPixels}, skin{kPixels};
    CallerBuffer maskBlur{kPixels}, skinBlur{kPixels}, net{static_cast<size_t>(kNet) * kNet * 5 * 2};
    CallerBuffer histF{768 * 4}, histB{768 * 4}, blend{256 * 4};
    CallerBuffer maps[3] = {CallerBuffer(768 * 4), CallerBuffer(768 * 4), CallerBuffer(768 * 4)};
    CallerBuffer luts[3] = {CallerBuffer(kMergedLutFloats * 4), CallerBuffer(kMergedLutFloats * 4),
                            CallerBuffer(kMergedLutFloats * 4)};
    CallerBuffer coords[3] = {CallerBuffer(kLutCoordFloats * 4), CallerBuffer(kLutCoordFloats * 4),
                              CallerBuffer(kLutCoordFloats * 4)};
    OpenCLHandle handle;
    bool ok = false;
    std::string why;

    Fixture() {
        cv::setNumThreads(Threads());
        const std::string samples = std::string(VIMORA_SOURCE_DIR) + "/samples/";
        cv::Mat bgr = cv::imread(samples + "portrait.jpg", cv::IMREAD_COLOR);
        cv::Mat m = cv::imread(samples + "portrait.mask.png", cv::IMREAD_GRAYSCALE);
        cv::Mat s = cv::imread(samples + "portrait.skin.png", cv::IMREAD_GRAYSCALE);
        if (bgr.empty() || m.empty() || s.empty()) {
            why = "samples/portrait.* missing";
            return;
        }
        cv::Mat big, rgbMat, mBig, sBig;
        cv::resize(bgr, big, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
        cv::cvtColor(big, rgbMat, cv::COLOR_BGR2RGB);
        cv::resize(m, mBig, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        cv::resize(s, sBig, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        RGBToNV12AddStride(yuv.data(), rgbMat.data, kW, kH, kW, 0);
        std::memcpy(yuvCopy.data(), yuv.data(), yuv.size());
        NV12ToRGBRemoveStride(rgb.data(), yuv.data(), kW, kH, kW, 0);
        std::memcpy(mask.data(), mBig.data, kPixels);
        std::memcpy(skin.data(), sBig.data, kPixels);
        cv::Mat mb(kH, kW, CV_8UC1, maskBlur.data()), sb(kH, kW, CV_8UC1, skinBlur.data());
        cv::blur(mBig, mb, cv::Size(101, 101));
        cv::blur(sBig, sb, cv::Size(101, 101));

        const std::vector<float> lutsF = ReadFloats(std::string(VIMORA_DATA_DIR) + "/lutf.raw", kBasisFileFloats);
        const std::vector<float> lutsB = ReadFloats(std::string(VIMORA_DATA_DIR) + "/lutb.raw", kBasisFileFloats);
        if (lutsF.empty() || lutsB.empty()) {
            why = "basis tables missing in the data bundle";
            return;
        }
        const float wF[5] = {0.6f, 0.2f, 0.15f, 0.05f, 0.1f};
        const float wB[5] = {0.7f, 0.1f, 0.05f, 0.1f, 0.05f};
        const float wS[5] = {0.8f, 0.15f, 0.0f, 0.05f, 0.0f};
        MegerLuts(lutsF.data(), wF, wS, luts[0].as<float>(), luts[2].as<float>(), lutsB.data(), wB,
                  luts[1].as<float>());
        for (int r = 0; r < 3; ++r) {
            std::vector<float> logits(kNetLogits);
            for (int i = 0; i < kNetLogits; ++i) {
                logits[i] = 0.5f * static_cast<float>((i * 7 + r * 3) % 11) / 11.0f;
            }
            IntervalsPostProc(logits.data(), coords[r].as<float>());
        }
        BuildLutCoordMaps(coords[0].as<float>(), coords[1].as<float>(), coords[2].as<float>(), maps[0].as<int32_t>(),
                          maps[1].as<int32_t>(), maps[2].as<int32_t>());
        CalcBlendingTable(blend.as<float>(), 256, 70, 30);

        int pitch = 0;
        TRetCode ret = 1;
        InitGPU(&handle, camalloc::Allocator(), VIMORA_DATA_DIR, &pitch, ret);
        if (ret != 0) {
            why = "GPU bring-up failed (is OPENCL_LAYERS set?)";
            return;
        }
        // Warm-up: PoCL compiles each kernel at its first launch per local size.
        ok = Pre() == 0 && Pre(PreProcessForm::kScalar) == 0 && Post() == 0 && Post(PostProcessForm::kScalar) == 0;
        if (!ok) {
            why = "GPU stage failed";
        }
    }
    ~Fixture() { DeinitGPU(&handle); }

    TRetCode Pre(PreProcessForm form = PreProcessForm::kVector) {
        FaceInfo face{};
        face.left = 1260, face.top = 685, face.right = 2945, face.bottom = 1765;
        return PreProssGpu(&handle, camalloc::Allocator(), yuv.data(), rgb.data(), net.as<uint16_t>(), NV12, kH, kW, kW,
                           kNet, 0, histF.as<float>(), histB.as<float>(), mask.data(), kW, kH, skin.data(), kW, kH,
                           face, form);
    }
    // Runs on the photo as the previous run left it: the cost is the same.
    TRetCode Post(PostProcessForm form = PostProcessForm::kVector) {
        return PostProcessGpu(&handle, camalloc::Allocator(), rgb.data(), maps[0].as<int32_t>(), maps[1].as<int32_t>(),
                              maps[2].as<int32_t>(), luts[0].as<float>(), luts[1].as<float>(), luts[2].as<float>(),
                              coords[0].as<float>(), coords[1].as<float>(), coords[2].as<float>(), maskBlur.data(),
                              skinBlur.data(), yuv.data(), NV12, 0.62f, 0.71f, 0.35f, 0.42f, 0.55f, 0.8f,
                              blend.as<float>(), kW, kH, kW, form);
    }
};

Fixture& F() {
    // Built once, on the first call. A failed setup is kept as well, so later benchmarks are
    // skipped at once without another attempt.
    static Fixture* f = new Fixture();  // torn down with the process
    return *f;
}

// Must be called before the timing loop: the first call pays for the whole setup. On false the
// benchmark is already marked as skipped and the caller has to return without entering the loop.
bool Ready(benchmark::State& state) {
    if (!F().ok) {
        state.SkipWithError(F().why.c_str());
        return false;
    }
    state.SetLabel("threads=" + std::to_string(Threads()));
    return true;
}

void RunPost(benchmark::State& state, PostProcessForm form) {
    if (!Ready(state)) {
        return;
    }
    const bench_support::CpuTimer cpu;
    for (auto _ : state) {
        if (F().Post(form) != 0) {
            state.SkipWithError("PostProcessGpu failed");
            break;
        }
    }
    cpu.Report(state);
}
// The kernel the library runs: eight blocks of a row per work item.
void BM_PostProcessGpu(benchmark::State& state) { RunPost(state, PostProcessForm::kVector); }
// The scalar form it replaced (one block per work item), same process.
void BM_PostProcessGpuScalar(benchmark::State& state) { RunPost(state, PostProcessForm::kScalar); }

// The CPU chain of the same work (reference forms, one thread).
void BM_PostProcessCpuChain(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    Fixture& f = F();
    std::vector<float> x(kPixels * 3), out[3], mixed(kPixels * 3);
    std::vector<float> channelMajor[3];
    for (int r = 0; r < 3; ++r) {
        out[r].resize(kPixels * 3);
        channelMajor[r].resize(static_cast<size_t>(kLutChannels) * kLutVertices);
        for (int v = 0; v < kLutVertices; ++v) {
            for (int k = 0; k < 3; ++k) {
                channelMajor[r][static_cast<size_t>(k) * kLutVertices + v] = f.luts[r].as<float>()[24 * v + 8 * k];
            }
        }
    }
    std::vector<uint8_t> rgb8(kPixels * 3), enhanced(kPixels * 3 / 2), photo(kPixels * 3 / 2);
    for (auto _ : state) {
        std::memcpy(photo.data(), f.yuvCopy.data(), photo.size());
        UsChar2FloatMaxMin(x.data(), f.rgb.data(), static_cast<int>(kPixels * 3));
        for (int r = 0; r < 3; ++r) {
            AdaintTriLinearForwardCpu(x.data(), channelMajor[r].data(), f.coords[r].as<float>(), kW, kH, kLutDim, 3,
                                      out[r].data());
        }
        MergeFBSkin(out[0].data(), out[1].data(), out[2].data(), f.maskBlur.data(), f.skinBlur.data(), mixed.data(), kW,
                    kH);
        UnitFloatToByte(rgb8.data(), mixed.data(), static_cast<int>(kPixels * 3));
        RGBToNV12AddStride(enhanced.data(), rgb8.data(), kW, kH, kW, 0);
        YUVPostProcess(photo.data(), enhanced.data(), kW, kH, kW, f.maskBlur.data(), f.skinBlur.data(), 0.62f, 0.71f,
                       0.35f, 0.42f, 0.55f, 0.8f, f.blend.as<float>());
        benchmark::DoNotOptimize(photo.data());
    }
}

#if VIMORA_HAVE_AVFILTER
// ffmpeg's lut3d filter (trilinear) with one 33^3 table (the foreground
// table, in its .cube form) on the frame's RGB colours, rgb24, with the same
// thread count; only the graph's run is timed (with the conversion to planar
// float, in the graph, for the tetrahedral form).
struct Lut3dGraph {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* in = nullptr;
    AVFrame* out = nullptr;
    bool ok = false;

    // planarFloat: the frame is converted to planar float (gbrpf32le) inside
    // the graph and the table applied with tetrahedral interpolation, the
    // filter's SIMD path; otherwise trilinear on rgb24.
    Lut3dGraph(const std::string& cube, int threads, bool planarFloat) {
        graph = avfilter_graph_alloc();
        in = av_frame_alloc();
        out = av_frame_alloc();
        if (graph == nullptr || in == nullptr || out == nullptr) {
            return;
        }
        graph->nb_threads = threads;
        char args[256];
        std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                      AV_PIX_FMT_RGB24);
        const std::string lut = "file=" + cube + (planarFloat ? ":interp=tetrahedral" : ":interp=trilinear");
        AVFilterContext* lut3d = nullptr;
        AVFilterContext* format = nullptr;
        if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&lut3d, avfilter_get_by_name("lut3d"), "lut", lut.c_str(), nullptr, graph) <
                0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) <
                0) {
            return;
        }
        if (planarFloat && avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "float",
                                                        "pix_fmts=gbrpf32le", nullptr, graph) < 0) {
            return;
        }
        AVFilterContext* first = format != nullptr ? format : lut3d;
        if (avfilter_link(src, 0, first, 0) < 0 || (format != nullptr && avfilter_link(format, 0, lut3d, 0) < 0) ||
            avfilter_link(lut3d, 0, sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0) {
            return;
        }
        in->format = AV_PIX_FMT_RGB24;
        in->width = kW;
        in->height = kH;
        ok = av_frame_get_buffer(in, 64) >= 0;
    }
    ~Lut3dGraph() {
        av_frame_free(&in);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    bool Run(int64_t pts) {
        in->pts = pts;
        if (av_buffersrc_add_frame_flags(src, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
            av_buffersink_get_frame(sink, out) < 0) {
            return false;
        }
        av_frame_unref(out);
        return true;
    }
};

std::string WriteCube(const float* merged) {
    // The process id keeps runs in parallel from overwriting each other's table. The caller
    // deletes the file.
    const std::string path = "/tmp/vimora_bench_lut3d_" + std::to_string(getpid()) + ".cube";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return "";
    }
    std::fprintf(f, "LUT_3D_SIZE 33\n");
    for (int v = 0; v < kLutVertices; ++v) {  // red fastest, as in the .cube order
        const float* p = merged + 24 * v;
        // Picks the three channels at offsets 0, 8 and 16 of the vertex, the same layout the CPU
        // chain reorders.
        std::fprintf(f, "%.6f %.6f %.6f\n", p[0], p[8], p[16]);
    }
    std::fclose(f);
    return path;
}

void RunLut3d(benchmark::State& state, bool planarFloat) {
    if (!Ready(state)) {
        return;
    }
    Fixture& f = F();
    const std::string cube = WriteCube(f.luts[0].as<float>());
    Lut3dGraph g(cube, Threads(), planarFloat);
    std::remove(cube.c_str());
    if (!g.ok) {
        state.SkipWithError("lut3d filter graph failed");
        return;
    }
    for (int y = 0; y < kH; ++y) {
        std::memcpy(g.in->data[0] + static_cast<size_t>(y) * g.in->linesize[0],
                    f.rgb.data() + static_cast<size_t>(y) * kW * 3, static_cast<size_t>(kW) * 3);
    }
    int64_t pts = 0;
    g.Run(pts++);  // warm-up
    const bench_support::CpuTimer cpu;
    for (auto _ : state) {
        if (!g.Run(pts++)) {
            state.SkipWithError("lut3d filtering failed");
            break;
        }
    }
    cpu.Report(state);
}
void BM_FfmpegLut3d(benchmark::State& state) { RunLut3d(state, false); }

// The fastest one-table path ffmpeg has here: tetrahedral interpolation on
// planar float frames (its SIMD code), the conversion from rgb24 included.
void BM_FfmpegLut3dTetrahedralFloat(benchmark::State& state) { RunLut3d(state, true); }

BENCHMARK(BM_FfmpegLut3d)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegLut3dTetrahedralFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void RunPre(benchmark::State& state, PreProcessForm form) {
    if (!Ready(state)) {
        return;
    }
    const bench_support::CpuTimer cpu;
    for (auto _ : state) {
        if (F().Pre(form) != 0) {
            state.SkipWithError("PreProssGpu failed");
            break;
        }
    }
    cpu.Report(state);
}
// The stage the library runs (its colour conversion eight blocks of a row
// per work item) and the same with the scalar conversion it replaced.
void BM_PreProssGpu(benchmark::State& state) { RunPre(state, PreProcessForm::kVector); }
void BM_PreProssGpuScalar(benchmark::State& state) { RunPre(state, PreProcessForm::kScalar); }

// OpenCV's pair: NV12 -> RGB, then a bilinear resize to 448 x 448.
void BM_OpenCvCvtColorResize(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    Fixture& f = F();
    cv::Mat nv12(kH * 3 / 2, kW, CV_8UC1, f.yuvCopy.data());
    cv::Mat rgb, small;
    const bench_support::CpuTimer cpu;
    for (auto _ : state) {
        cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
        cv::resize(rgb, small, cv::Size(kNet, kNet), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(small.data);
    }
    cpu.Report(state);
}

// PreProssCpu (one thread) on the same frame.
void BM_PreProssCpu(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    Fixture& f = F();
    AiLutInput param{};
    param.inputType = NV12;
    param.phoneAngle = 0;
    std::vector<uint8_t> netIn(static_cast<size_t>(kNet) * kNet * 5), rgb(kPixels * 3);
    std::vector<float> hf(768), hb(768);
    FaceInfo face{};
    for (auto _ : state) {
        PreProssCpu(&param, hf.data(), hb.data(), netIn.data(), f.yuvCopy.data(), rgb.data(), kW, kH, kW, f.mask.data(),
                    kW, kH, f.skin.data(), kW, kH, kNet, face);
        benchmark::DoNotOptimize(netIn.data());
    }
}

BENCHMARK(BM_PostProcessGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostProcessGpuScalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostProcessCpuChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PreProssGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreProssGpuScalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvCvtColorResize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreProssCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

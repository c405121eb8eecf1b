/*
 * Runs one NV12 photo through a libavfilter graph that converts it to RGB, applies a 3D table and
 * converts it back, so that a benchmark can time the same work repeatedly. The table file has to
 * be written before the graph is constructed, because its path is part of the filter chain. The
 * constructor copies the photo into a frame it keeps and sets mOk only at its very end, so Ok()
 * must be checked before Run() pushes that frame and pulls one result.
 */
#include "ffmpeg_peer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace bench {

bool WriteCube(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    fprintf(f, "LUT_3D_SIZE 33\n");
    // Red varies fastest and blue slowest, the order a .cube file requires.
    for (int b = 0; b < 33; ++b) {
        for (int g = 0; g < 33; ++g) {
            for (int r = 0; r < 33; ++r) {
                const float fr = r / 32.0f, fg = g / 32.0f, fb = b / 32.0f;
                fprintf(f, "%.6f %.6f %.6f\n", std::pow(fr, 0.9f), std::pow(fg, 0.95f), 0.95f * fb);
            }
        }
    }
    // Buffered data is written out here, so a full disk may show only in this result.
    return fclose(f) == 0;
}

FfmpegLut3d::FfmpegLut3d(int width, int height, int stride, const uint8_t* nv12, const std::string& cubePath,
                         int threads) {
    av_log_set_level(AV_LOG_ERROR);
    mGraph = avfilter_graph_alloc();
    if (mGraph == nullptr) {
        return;
    }
    mGraph->nb_threads = threads;
    char args[256];
    snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", width, height,
             static_cast<int>(AV_PIX_FMT_NV12));
    if (avfilter_graph_create_filter(&mSrc, avfilter_get_by_name("buffer"), "in", args, nullptr, mGraph) < 0 ||
        avfilter_graph_create_filter(&mSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, mGraph) < 0) {
        return;
    }
    // Named from the caller's side: "outputs" is the source's open end, which feeds the chain's
    // input.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = mSrc;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = mSink;
    const std::string chain = "format=rgb24,lut3d=file=" + cubePath + ":interp=trilinear,format=nv12";
    const int parsed = avfilter_graph_parse_ptr(mGraph, chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(mGraph, nullptr) < 0) {
        return;
    }
    mIn = av_frame_alloc();
    mOut = av_frame_alloc();
    mIn->format = AV_PIX_FMT_NV12;
    mIn->width = width;
    mIn->height = height;
    if (av_frame_get_buffer(mIn, 64) < 0) {
        return;
    }
    // Copied row by row because the frame's aligned line size may differ from the photo's stride.
    for (int y = 0; y < height; ++y) {
        memcpy(mIn->data[0] + static_cast<size_t>(y) * mIn->linesize[0], nv12 + static_cast<size_t>(y) * stride, width);
    }
    const uint8_t* uv = nv12 + static_cast<size_t>(stride) * height;
    for (int y = 0; y < height / 2; ++y) {
        memcpy(mIn->data[1] + static_cast<size_t>(y) * mIn->linesize[1], uv + static_cast<size_t>(y) * stride, width);
    }
    mOk = true;
}

FfmpegLut3d::~FfmpegLut3d() {
    // These calls accept null, so a half-built object is freed too; the graph owns both filter
    // contexts.
    av_frame_free(&mIn);
    av_frame_free(&mOut);
    avfilter_graph_free(&mGraph);
}

bool FfmpegLut3d::Run() {
    // KEEP_REF leaves mIn its own reference; without it the first run would empty the frame.
    if (av_buffersrc_add_frame_flags(mSrc, mIn, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        return false;
    }
    const int got = av_buffersink_get_frame(mSink, mOut);
    av_frame_unref(mOut);
    return got >= 0;
}

}  // namespace bench

// The peer pipeline in-process through libavfilter: an NV12 frame to RGB,
// one 33^3 table with lut3d (trilinear), back to NV12.
#pragma once

#include <cstdint>
#include <string>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace bench {

class FfmpegLut3d {
public:
    // cubePath: a .cube file of one 33^3 table; threads: the filter graph's.
    FfmpegLut3d(int width, int height, int stride, const uint8_t* nv12, const std::string& cubePath, int threads);
    ~FfmpegLut3d();
    FfmpegLut3d(const FfmpegLut3d&) = delete;
    FfmpegLut3d& operator=(const FfmpegLut3d&) = delete;

    bool Ok() const { return mOk; }
    // Runs the frame through the graph; false on failure.
    bool Run();

private:
    AVFilterGraph* mGraph = nullptr;
    AVFilterContext* mSrc = nullptr;
    AVFilterContext* mSink = nullptr;
    AVFrame* mIn = nullptr;
    AVFrame* mOut = nullptr;
    bool mOk = false;
};

// Writes a 33^3 .cube table (a warm, slightly brightened look).
bool WriteCube(const std::string& path);

}  // namespace bench

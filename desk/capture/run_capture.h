// One capture through the library: the photo converted to NV12/NV21 in the
// allocator stand-in's shared memory, the masks stacked as the pipeline
// stacks them, VimoraInit / VimoraProcess / VimoraDeInit, and what the
// library said about it: TestInfos, and what the capture decided, handed
// over by the library as data (scene, strengths, the network's outputs,
// blurred masks, merged tables); its error and timing lines.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_controls.h"
#include "capture_files.h"
#include "vimora/vimora.h"

namespace enhance {

// The capture settings, with the defaults the enhancer's command line shows.
struct RunSettings {
    std::string dataDir;      // the data bundle
    std::string vendor;       // the OpenCL layer's vendor for this capture; empty: the one already set
    bool nv21 = false;        // NV21 instead of NV12
    int angle = 0;            // phone angle in degrees
    int lux = kLuxFromScene;  // scene lux index (day below the tuning's threshold); kLuxFromScene: from scene
    // "day", "night" or "auto" (see ChooseLux). Auto by default: on the
    // held-out photos it gained over day by day (+0.31 dB) and at night
    // (+1.35 dB), with no case worse than its input by more than 0.5 dB.
    std::string scene = "auto";
    double strength = 1.0;  // the tuning's six region strengths scaled together, 0 to 2
    int dr = 0;             // scene dynamic-range value
    bool inspect = false;   // keep the blurred masks and the merged tables the library hands over
};

enum class Outcome { Enhanced, Refused, Failed };

// Network outputs of one capture, regions in the order foreground,
// background, skin.
struct NetOutputs {
    std::array<std::array<float, 5>, 3> weights{};
    bool haveWeights = false;
    std::array<std::array<float, 96>, 3> intervals{};
    bool haveIntervals = false;
};

// One region's merged table, channel-major (value of output channel k at
// vertex (r, g, b) at k*33^3 + r + 33 g + 1089 b), with its 99 vertex
// positions (three rows of 33 rising from 0 to 1).
struct RegionTable {
    std::vector<float> lut;
    std::array<float, 99> positions{};
};

struct RunResult {
    Outcome outcome = Outcome::Failed;
    std::string reason;               // refusal or failure, in words
    int initRet = 0, processRet = 0;  // results of the entry points
    TestInfos infos{};                // as the library left them
    bool paddingUntouched = true;     // stride padding and chroma tail bytes as written
    int wStride = 0, hStride = 0;
    cv::Mat enhancedBgr;             // RunCapture: the photo after processing (the input when not enhanced)
    cv::Mat maskBlur, skinMaskBlur;  // the library's blurred masks, with RunSettings::inspect
    NetOutputs net;
    std::array<RegionTable, 3> tables;  // the library's merged tables, with RunSettings::inspect
    bool haveTables = false;
    std::vector<std::pair<std::string, float>> stageMs;  // timed sections in the order they ended
    std::optional<bool> night;                           // scene as the library chose it
    std::optional<float> drWeight;
    std::vector<float> strengths;     // six strengths after attenuation, when not negligible
    std::vector<std::string> errors;  // the library's error lines
    std::string version;              // TestInfos.VMversion
    LuxChoice lux;                    // the lux index handed to the library and what chose it
};

// Prepares the process for the library: data-independent settings (plain
// tuning file, timing lines), the OpenCL layer and its vendor, the trace.
// Must run before the first capture.
void PrepareProcess(const std::string& vendor, bool trace);

// A photo as a caller holds it in memory: 8-bit RGB, rows of width * 3
// bytes one after the other; masks and faces as the files give them.
struct CaptureImage {
    const uint8_t* rgb = nullptr;
    int width = 0, height = 0;
    cv::Mat portrait, skin;  // 8-bit, the photo's size or smaller (see ReadMask)
    FaceList faces;
    std::optional<Exposure> exposure;  // the photo's EXIF exposure, for scene "auto"
};

// Runs one capture. The photo is converted once, into the allocator
// stand-in's memory; a photo of odd width or height reaches the library one
// column and/or row larger, the last one repeated (in the photo and in masks
// of the photo's size), and the result is cropped back. When enhanced, the
// photo is written into outRgb (RGB, width * 3 bytes a row); otherwise
// outRgb is left as it was. At strength 0 the library is not run and the
// photo comes back as it was given, enhanced by nothing. Waits at the
// CaptureGate.
RunResult RunCaptureRgb(const CaptureImage& image, const RunSettings& settings, uint8_t* outRgb);

// The enhancer's form: the photo read from files (BGR), the result in
// RunResult::enhancedBgr.
RunResult RunCapture(const CaptureFiles& files, const RunSettings& settings);

// The refusal reason for a TestInfos record, empty when it records none.
std::string RefusalReason(const TestInfos& infos);
// The same with what was found and the limit it missed ("faces too small:
// largest face 142 px; the tuning's minFaceSize is 160 px"), from the
// capture's faces and masks and the tuning file of its scene.
std::string RefusalReason(const TestInfos& infos, const CaptureImage& image, const RunSettings& settings,
                          std::optional<bool> night);

}  // namespace enhance

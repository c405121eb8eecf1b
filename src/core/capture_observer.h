// What one capture decided, handed as data to an observer at the points
// where the capture decides it: the desk tools read the scene, the
// strengths, the network's outputs, the blurred masks and the merged tables
// from here instead of from log lines and debug dumps.
//
// Internal to the library: nothing of it is exported from the shared
// library, so only code linked with the library's static form reaches it.
// Without an observer every call point is a null test.
#pragma once

#include <cstdint>

namespace vimora {

class CaptureObserver {
public:
    virtual ~CaptureObserver() = default;

    // Init, the tuning read: whether the night set was chosen.
    virtual void OnScene(bool /*night*/) {}
    // Init: the dynamic-range weight, when the tuning applies one.
    virtual void OnDynamicRangeWeight(float /*weight*/) {}
    // Init: the six strengths after the dynamic-range attenuation (ratioBright,
    // ratioColor, ratioBrightB, ratioColorB, ratioBrightSkin, ratioColorSkin);
    // negligible: they are too small to enhance and the capture is refused.
    virtual void OnStrengths(const float (&/*strengths*/)[6], bool /*negligible*/) {}
    // Init, once the fusion masks are made: the full-size blurred portrait and
    // skin masks, width x height bytes each, rows of width bytes.
    virtual void OnBlurredMasks(const uint8_t* /*portrait*/, const uint8_t* /*skin*/, int /*width*/, int /*height*/) {}
    // Process, after inference (also when it failed): per region (foreground,
    // background, skin) the 5 weights and the 96 interval logits.
    virtual void OnNetOutputs(const float* const (&/*weights*/)[3], const float* const (&/*logits*/)[3]) {}
    // Process: per region the merged table in the cell-corner layout
    // (kMergedLutFloats floats) and its 99 vertex positions.
    virtual void OnTables(const float* const (&/*merged*/)[3], const float* const (&/*positions*/)[3]) {}
};

// The observer of the handles this thread initialises from now on (nullptr:
// none). A handle keeps the observer it was initialised with, which must
// outlive the handle's VimoraDeInit.
void SetThreadCaptureObserver(CaptureObserver* observer);
CaptureObserver* ThreadCaptureObserver();

}  // namespace vimora

// CPU reference of the region mixing and of the final blending of the
// enhanced image into the photo.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// Exported with the library, in the global namespace.
// Per pixel and channel, with M = weightM / 255 and S = weightSkin / 255:
// (Skin*S + F*(M - S)) + B*(1 - M), clamped to [0, 1]. Three floats per
// pixel, one mask byte per pixel. 0, or -1 for a null argument.
// Training copy: mix_regions in tools/train/vimora_ops.py; tests/train checks
// the two copies against each other.
// GPU form: VimoraMixedColour in kernels/lut_apply.cl.
VIMORA_API int MergeFBSkin(const float* inRgbF, const float* inRgbB, const float* inRgbSkin, const uint8_t* weightM,
                           const uint8_t* weightSkin, float* outRgb, int width, int height);

// Blends outYuv into inYuv (NV12 or NV21, luma rows of `stride` bytes then
// the interleaved chroma rows) in place, with the region strengths chosen by
// the masks (`width` bytes per row) and faded by blendTable[level]. Width and
// height must be even. 0, or -1 for a null or unusable argument.
// Training copy: blend_output in tools/train/vimora_ops.py (chroma per
// pixel there); tests/train checks the two copies against each other.
VIMORA_API int YUVPostProcess(uint8_t* inYuv, const uint8_t* outYuv, int width, int height, int stride,
                              const uint8_t* portraitMask, const uint8_t* skinMask, float ratioBright, float ratioColor,
                              float ratioBrightB, float ratioColorB, float ratioBrightSkin, float ratioColorSkin,
                              const float* blendTable);

namespace vimora {

using ::MergeFBSkin;
using ::YUVPostProcess;

}  // namespace vimora

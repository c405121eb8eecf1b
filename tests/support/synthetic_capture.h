// The synthetic capture the entry-point tests and the core benchmark run:
// a colour gradient with a skin-toned face and a jacket, an elliptic
// portrait mask and a skin mask over the face, one face record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vimora/vimora.h"

namespace vimora_test {

constexpr uint8_t kImagePadByte = 0xA5;   // stride padding of the image rows
constexpr uint8_t kImageTailByte = 0x5A;  // rows below the image (hStride > height)
constexpr uint8_t kMaskPadByte = 0x33;    // stride padding of the mask rows

// Geometry of a synthetic capture.
struct SyntheticScene {
    int width = 640;
    int height = 480;
    int stridePad = 64;      // wStride = width + stridePad
    int hStridePad = 0;      // hStride = height + hStridePad (rows that exist in the buffer)
    int maskDiv = 4;         // each mask half is width / maskDiv x height / maskDiv
    int maskStridePad = 16;  // mask wStride = mask width + maskStridePad
    uint8_t rawType = NV12;
    float faceScale = 1.0f;  // face box side as a share of 0.45 x height
};

// Bytes of the image (wStride x hStride x 3 / 2) and of the stacked masks.
size_t SyntheticImageBytes(const SyntheticScene& s);
size_t SyntheticMaskBytes(const SyntheticScene& s);

// Draws the scene into image and mask (of the sizes above) and fills the
// caller's input block for it: photo, masks, face, allocator and the data
// bundle at dataDir (which must outlive the block).
void DrawSyntheticCapture(const SyntheticScene& s, uint8_t* image, uint8_t* mask, const char* dataDir, AiLutInput* in);

}  // namespace vimora_test

// Quarter-turn rotations of packed RGB images and masks, and the choice of
// rotation by phone angle for the network input.
//
// W and H are the input's width and height; a 90 or 270 turn gives an output
// H wide and W high. 90 turns clockwise: out(r, c) = in(H - 1 - c, r); 270
// turns counter-clockwise: out(r, c) = in(c, W - 1 - r); 180 reverses the
// pixel order. All return 0, or -1 for a null pointer.
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

VIMORA_API int RGBRot90(const uint8_t* iRGB, uint8_t* oRGB, int width, int height);
VIMORA_API int RGBRot180(const uint8_t* iRGB, uint8_t* oRGB, int width, int height);
VIMORA_API int RGBRot270(const uint8_t* iRGB, uint8_t* oRGB, int width, int height);
VIMORA_API int MaskRot90(const uint8_t* input, uint8_t* output, int width, int height);
VIMORA_API int MaskRot180(const uint8_t* input, uint8_t* output, int width, int height);
VIMORA_API int MaskRot270(const uint8_t* input, uint8_t* output, int width, int height);

// Angle 0 copies nothing and points oRGB at iRGB; 90, 180 and 270 write the
// rotation into oRGB; any other angle fails with -1.
VIMORA_API int netInRGBRotate(uint8_t*& iRGB, uint8_t*& oRGB, int phoneAngle, int width, int height);
VIMORA_API int netInMaskRotate(uint8_t*& iMask, uint8_t*& oMask, int phoneAngle, int width, int height);

// Pastes an enlarged copy of a small first face into a 448 x 448 network
// input of 3 values per pixel (channel k of pixel P at k + 3 * P).
#pragma once

#include <cstdint>

#include "vimora/vimora.h"

// 0 when done or when the face is already large (at least 150 pixels in the
// network grid); RC_NullPointer, RC_NoImplementation for a face rectangle
// with right or bottom 0 or a failed paste, RC_InvalidArgument for sizes
// that are not positive or a stride below the width.
VIMORA_API TRetCode AddFaceToNetInput(const uint8_t* iRgb, int width, int height, int stride, uint16_t* netInputImg,
                                      const FaceInfo* firstFaceInfo, int phoneAngle);

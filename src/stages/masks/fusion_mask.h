// The two soft weight masks of the table application: the portrait and the
// skin mask shrunk on the GPU to 1 / lowResFactor of the photo's size,
// checked for enough fully set pixels, box-filtered with a window that
// follows the first face's size, and enlarged back to the photo's size on
// the GPU. Also records a square around the face when the caller reports
// exactly one.
//
// It is the body of the background task the core starts during
// initialisation: it writes only its own pooled buffers, the two output
// masks, the two slots and the first-face rectangle, and uses the GPU handle
// alone while it runs.
#pragma once

#include <cstdint>

#include "shared/records.h"
#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

// iMask and skinMask: maskW x maskH, packed (the skin mask is read on the
// portrait mask's grid; skinMaskW and skinMaskH are not used). maskBlur and
// skinMaskBlur: iParam->width x iParam->height. *statusOut: 0 on success,
// -1 on any failure; *reasonOut (when given): 2 when a mask is not valid, 0
// on success, untouched otherwise. firstFaceInfo: only its rectangle may be
// written. Every pooled buffer (tag "GenFusionMask") is released on return.
void GenFusionMask(OpenCLHandle* clHandle, AiLutInput* iParam, FaceDetection* faceValid, uint8_t* iMask, int maskW,
                   int maskH, uint8_t* skinMask, int skinMaskW, int skinMaskH, int lowResFactor, uint8_t* maskBlur,
                   uint8_t* skinMaskBlur, int* statusOut, int* reasonOut, FaceInfo* firstFaceInfo);

}  // namespace vimora

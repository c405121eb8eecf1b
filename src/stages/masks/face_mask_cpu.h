// Soft elliptical face blobs screen-blended into the blurred portrait mask,
// so that usable faces keep the portrait treatment where the segmentation is
// weak. The full-size forms work on a mask of the photo's size; the LR forms
// on a mask reduced by lowResFactor (photo coordinates divided by it in
// integer division; a factor of 0 gives 0).
#pragma once

#include <cstdint>

#include "shared/records.h"
#include "vimora/vimora.h"

// For every face of faceValid whose landmarks all lie on set mask pixels and
// whose pose is moderate, blends its blob into the mask. 0, or -1 for a null
// argument or a failed blob.
VIMORA_API int AddFaceMaskToBlurredMask(const AiLutInput* iParam, const vimora::FaceDetection* faceValid,
                                        uint8_t* mask);
VIMORA_API int AddFaceMaskToBlurredMaskLR(const AiLutInput* iParam, const vimora::FaceDetection* faceValid,
                                          uint8_t* mask, int width, int height, int lowResFactor);

// Blends the blob of face faceIdx into the mask; faces near the photo's edge
// or with a degenerate blob are skipped (0). -1 for a null argument or a face
// index outside the record.
VIMORA_API int CalcFaceMaskRot(const AiLutInput* iParam, const vimora::FaceDetection* faceValid, uint8_t* mask,
                               int faceIdx);
VIMORA_API int CalcFaceMaskRotLR(const AiLutInput* iParam, const vimora::FaceDetection* faceValid, uint8_t* mask,
                                 int faceIdx, int width, int height, int lowResFactor);

// 1 when all six landmarks lie inside the width x height mask (index > 0)
// on non-zero pixels, else 0.
VIMORA_API int CheckLmInBlurMask(const FaceInfo* faceInfo, const uint8_t* mask, int width, int height);
VIMORA_API int CheckLmInBlurMaskLR(const FaceInfo* faceInfo, const uint8_t* mask, int width, int height,
                                   int lowResFactor);

/*
 * libVimora's exported CPU forms (C++ linkage): the colour conversions and
 * the table application the library's GPU stages mirror. Tools use them to
 * convert photos exactly as the pipeline does and to sample the tables.
 */
#ifndef VIMORA_VIMORA_CPU_FORMS_H
#define VIMORA_VIMORA_CPU_FORMS_H

#ifndef __cplusplus
#error "vimora_cpu_forms.h declares C++ functions"
#endif

#include <stdint.h>

#include "vimora/vimora.h"

/* NV12/NV21 (luma rows of `stride` bytes, chroma plane after height rows)
 * to packed RGB without row padding, and back. 0 on success, -1 on a bad
 * argument. The last argument is not used. */
VIMORA_API int NV12ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride,
                                     int unused);
VIMORA_API int NV21ToRGBRemoveStride(uint8_t* oRgb, const uint8_t* iNv21, int width, int height, int stride,
                                     int unused);
VIMORA_API int RGBToNV12AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride,
                                  uint16_t unused);
VIMORA_API int RGBToNV21AddStride(uint8_t* oYuv, const uint8_t* iRgb, uint16_t width, uint16_t height, uint16_t stride,
                                  uint16_t unused);

/* Trilinear interpolation in a channel-major dim^3 table (value of output
 * channel k at vertex (r, g, b) at k*dim^3 + r + dim*g + dim^2*b) whose
 * vertices lie at data_anc (3 rows of dim rising positions). Input and output
 * are three floats per pixel. 0 on success, -1 on a bad argument. */
VIMORA_API int AdaintTriLinearForwardCpu(const float* data_inp, const float* data_lut, const float* data_anc, int width,
                                         int height, int dim, int channels, float* data_col);

#endif /* VIMORA_VIMORA_CPU_FORMS_H */

// NV12/NV21 to packed RGB and back on the CPU: the reference conversion of
// the GPU pre-processing and post-processing kernels.
//
// The photo's luma plane has `height` rows of `stride` bytes; the chroma plane
// follows at byte stride * height with one pair per 2 x 2 block. RGB images
// are packed R, G, B rows of width * 3 bytes. Only whole 2 x 2 blocks are
// converted: with an odd width or height the last column or row is left
// untouched. All four return 0, or -1 for a null pointer or a stride below
// the width.
#pragma once

// The four functions are exported with the library; their declarations are
// the public header's.
#include "vimora/vimora_cpu_forms.h"

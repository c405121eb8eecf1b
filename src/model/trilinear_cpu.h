// CPU reference of the table application: trilinear interpolation in a 3D
// table whose vertices lie at adaptive positions along each axis.
#pragma once

// Exported with the library, in the global namespace; its declaration is the
// public header's (include/vimora/vimora_cpu_forms.h).
// data_inp: width x height pixels of three floats (R, G, B). data_lut:
// channel-major table, value of output channel k at vertex (r, g, b) at
// k*dim^3 + r + dim*g + dim^2*b. data_anc: 3 x dim rising positions, row c
// for input channel c. Writes `channels` values (at most 3) per pixel into
// data_col, three floats per pixel. 0, or -1 for a null or unusable argument.
// Training copy: apply_lut in tools/train/vimora_ops.py; tests/train checks
// the two copies against each other.
#include "vimora/vimora_cpu_forms.h"

namespace vimora {

using ::AdaintTriLinearForwardCpu;

}  // namespace vimora

// Records shared between the library's parts, beside the caller's records of
// the public header, and the compile-time check of the binary layout.
#pragma once

#include <cstddef>

#include "vimora/vimora.h"

namespace vimora {

// The faces that passed the checks (owned by the core).
struct FaceDetection {
    int32_t faceNum;
    int32_t phoneAngle;
    FaceInfo faces[VIMORA_MAX_FACES];
};

// The library's one parameter record for every allocation and release.
extern const malloc_param_v1 kMallocParam;
// The allocator wants a non-const pointer; it never writes the record.
inline malloc_param_v1* MallocParam() { return const_cast<malloc_param_v1*>(&kMallocParam); }

}  // namespace vimora

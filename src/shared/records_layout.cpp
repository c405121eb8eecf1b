// Compile-time check of the binary interface with the camera pipeline: every
// caller record field at its fixed offset, every record of its fixed size.
#include <cstddef>

#include "shared/records.h"

namespace vimora {

// The header's extern declaration gives this const object external linkage. Owners made by
// PooledOrLog keep its address until they release their buffer, and MallocParam() casts the const
// away, so writing through that pointer would be undefined behaviour.
const malloc_param_v1 kMallocParam = {0, 1};

// The # operator puts the names into the message, as in "MaskPlane.data must be at offset 16".
#define VIMORA_CHECK_FIELD(rec, field, off) \
    static_assert(offsetof(rec, field) == (off), #rec "." #field " must be at offset " #off)

// The offsets below count on this: in MaskPlane four 4-byte fields and one pointer make 24.
static_assert(sizeof(void*) == 8, "pointers are 8 bytes");

static_assert(sizeof(MaskPlane) == 24, "MaskPlane is 24 bytes");
VIMORA_CHECK_FIELD(MaskPlane, width, 0);
VIMORA_CHECK_FIELD(MaskPlane, height, 4);
VIMORA_CHECK_FIELD(MaskPlane, wStride, 8);
VIMORA_CHECK_FIELD(MaskPlane, hStride, 12);
VIMORA_CHECK_FIELD(MaskPlane, data, 16);

// Four 4-byte fields and one byte, with no tail padding; natural alignment would round the size up
// to 20.
static_assert(sizeof(CropRect) == 17, "CropRect is 17 bytes");
VIMORA_CHECK_FIELD(CropRect, x, 0);
VIMORA_CHECK_FIELD(CropRect, y, 4);
VIMORA_CHECK_FIELD(CropRect, w, 8);
VIMORA_CHECK_FIELD(CropRect, h, 12);
VIMORA_CHECK_FIELD(CropRect, valid, 16);

// Four box floats, twelve landmark floats (bytes 16 to 63) and three extra ones: 19 * 4 = 76.
static_assert(sizeof(FaceInfo) == 76, "FaceInfo is nineteen floats");
VIMORA_CHECK_FIELD(FaceInfo, left, 0);
VIMORA_CHECK_FIELD(FaceInfo, top, 4);
VIMORA_CHECK_FIELD(FaceInfo, right, 8);
VIMORA_CHECK_FIELD(FaceInfo, bottom, 12);
VIMORA_CHECK_FIELD(FaceInfo, landmarks, 16);
VIMORA_CHECK_FIELD(FaceInfo, extra, 64);

static_assert(sizeof(AiLutInput) == VIMORA_AILUT_INPUT_SIZE && VIMORA_AILUT_INPUT_SIZE == 1553,
              "AiLutInput is 1553 bytes");
VIMORA_CHECK_FIELD(AiLutInput, fileRootPath, 0);
VIMORA_CHECK_FIELD(AiLutInput, luxIdx, 8);
VIMORA_CHECK_FIELD(AiLutInput, DR, 12);
VIMORA_CHECK_FIELD(AiLutInput, mask, 16);
VIMORA_CHECK_FIELD(AiLutInput, faceNum, 40);
VIMORA_CHECK_FIELD(AiLutInput, phoneAngle, 44);
VIMORA_CHECK_FIELD(AiLutInput, faceInfo, 48);
// The face array starts at 48 and has room for sixteen records: 48 + 16 * 76 = 1264.
VIMORA_CHECK_FIELD(AiLutInput, allocator, 1264);
VIMORA_CHECK_FIELD(AiLutInput, width, 1272);
VIMORA_CHECK_FIELD(AiLutInput, height, 1276);
VIMORA_CHECK_FIELD(AiLutInput, wStride, 1280);
VIMORA_CHECK_FIELD(AiLutInput, hStride, 1284);
VIMORA_CHECK_FIELD(AiLutInput, yuvImg, 1288);
VIMORA_CHECK_FIELD(AiLutInput, inputType, 1296);
// From here on the fields are packed without padding: 1297 + 17 = 1314, + 24 = 1338, + 17 = 1355.
// The mask records therefore lie at unaligned addresses, which matters to code that takes pointers
// to their members.
VIMORA_CHECK_FIELD(AiLutInput, maskCropRect, 1297);
VIMORA_CHECK_FIELD(AiLutInput, skinMask, 1314);
VIMORA_CHECK_FIELD(AiLutInput, skinMaskCropRect, 1338);
// The reserved bytes fill the record up to 1553, which leaves 198 of them.
VIMORA_CHECK_FIELD(AiLutInput, reserved, 1355);

static_assert(sizeof(TestInfos) == 84, "TestInfos is 84 bytes");
VIMORA_CHECK_FIELD(TestInfos, VMversion, 0);
// The version field takes the first 40 bytes; eleven 4-byte fields follow, 40 + 44 = 84.
VIMORA_CHECK_FIELD(TestInfos, modelOutput0Offset, 40);
VIMORA_CHECK_FIELD(TestInfos, modelOutput0Scale, 44);
VIMORA_CHECK_FIELD(TestInfos, faceCheckRet, 48);
VIMORA_CHECK_FIELD(TestInfos, maskCheckRet, 52);
VIMORA_CHECK_FIELD(TestInfos, initRet, 56);
VIMORA_CHECK_FIELD(TestInfos, processRet, 60);
VIMORA_CHECK_FIELD(TestInfos, initCostTime, 64);
VIMORA_CHECK_FIELD(TestInfos, procCostTime, 68);
VIMORA_CHECK_FIELD(TestInfos, PreProcGpuCostTime, 72);
VIMORA_CHECK_FIELD(TestInfos, NetCostTime, 76);
VIMORA_CHECK_FIELD(TestInfos, PostProcGpuCostTime, 80);

static_assert(sizeof(AiLutOutput) == VIMORA_AILUT_OUTPUT_SIZE && VIMORA_AILUT_OUTPUT_SIZE == 257,
              "AiLutOutput is 257 bytes");
// Offset 1 leaves the 4-byte fields of testInfos unaligned; it ends at 1 + 84 = 85, where the
// reserved bytes begin.
VIMORA_CHECK_FIELD(AiLutOutput, testInfos, 1);
VIMORA_CHECK_FIELD(AiLutOutput, reserved, 85);

static_assert(sizeof(zla_algo_mem_allocator_t) == 24, "three operation pointers");
VIMORA_CHECK_FIELD(zla_algo_mem_allocator_t, malloc_buf, 0);
VIMORA_CHECK_FIELD(zla_algo_mem_allocator_t, free_buf, 8);
VIMORA_CHECK_FIELD(zla_algo_mem_allocator_t, get_ibuf, 16);

static_assert(sizeof(malloc_param_v1) == 8, "two int32 fields");

// For this record only the positions of the entries used by name are pinned, not its size; the
// gaps, such as 32 to 71, must keep their width.
VIMORA_CHECK_FIELD(zla_ibuf, get_vaddr, 0);
VIMORA_CHECK_FIELD(zla_ibuf, get_size, 16);
VIMORA_CHECK_FIELD(zla_ibuf, get_fd, 24);
VIMORA_CHECK_FIELD(zla_ibuf, get_offset, 72);
VIMORA_CHECK_FIELD(zla_ibuf, get_alloc_size, 80);

}  // namespace vimora

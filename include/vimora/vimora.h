/*
 * libVimora public interface: the records shared with the camera pipeline,
 * the result codes and the three entry points.
 *
 * Every record is packed and of fixed size; the entry points reject blocks
 * of any other size. All fields are little-endian, pointers are 8 bytes.
 */
#ifndef VIMORA_VIMORA_H
#define VIMORA_VIMORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VIMORA_API __attribute__((visibility("default")))
#else
#define VIMORA_API
#endif

/* ---- result codes ----------------------------------------------------- */

typedef int32_t TRetCode;

#define RC_OK ((TRetCode)0)
#define RC_NG ((TRetCode)1)
#define RC_Error ((TRetCode)0x80000000u)
#define RC_NoImplementation ((TRetCode)0x80000001u)
#define RC_NullPointer ((TRetCode)0x80000002u)
#define RC_OutOfMemory ((TRetCode)0x80000003u)
#define RC_NoEntity ((TRetCode)0x80000004u)
#define RC_NoInterface ((TRetCode)0x80000005u)
#define RC_Busy ((TRetCode)0x80000006u)
#define RC_InvalidArgument ((TRetCode)0x80000007u)
#define RC_IndexOutOfRange ((TRetCode)0x80000008u)
#define RC_OutOfTime ((TRetCode)0x80000009u)
#define RC_Retry ((TRetCode)0x8000000Au)
#define RC_OpenFailed ((TRetCode)0x8000000Cu)
#define RC_RWFailed ((TRetCode)0x8000000Du)
#define RC_InitFailed ((TRetCode)0x8000000Eu)

/* ---- pixel layout ----------------------------------------------------- */

typedef enum ImageRawType {
    NV12 = 3, /* luma plane, then interleaved U, V at half resolution */
    NV21 = 4  /* as NV12 with the chroma pairs in the order V, U */
} ImageRawType;

/* ---- caller's buffer descriptor and allocator -------------------------- */

typedef struct zla_ibuf zla_ibuf;

/* The platform's descriptor of a shared-memory buffer. The library reads it
 * only through these operations, each called with the descriptor itself.
 * Slots not named here are never touched. */
struct zla_ibuf {
    void* (*get_vaddr)(zla_ibuf* self);         /* 0: host address of the allocation */
    void* slot1;                                /* 1 */
    uint32_t (*get_size)(zla_ibuf* self);       /* 2: size of this buffer */
    int32_t (*get_fd)(zla_ibuf* self);          /* 3: shared-memory file descriptor */
    void* slot4;                                /* 4 */
    void* slot5;                                /* 5 */
    void* slot6;                                /* 6 */
    void* slot7;                                /* 7 */
    void* slot8;                                /* 8 */
    uint32_t (*get_offset)(zla_ibuf* self);     /* 9: offset inside the allocation */
    uint32_t (*get_alloc_size)(zla_ibuf* self); /* 10: size of the whole allocation */
};

typedef struct malloc_param_v1 {
    int32_t param0;
    int32_t param1;
} malloc_param_v1;

typedef struct zla_algo_mem_allocator_t {
    void* (*malloc_buf)(size_t bytes, const char* tag, malloc_param_v1* param);
    void (*free_buf)(void* ptr, const char* tag, malloc_param_v1* param);
    zla_ibuf* (*get_ibuf)(const void* ptr);
} zla_algo_mem_allocator_t;

/* ---- caller records ----------------------------------------------------- */

#pragma pack(push, 1)

typedef struct MaskPlane {
    int32_t width;
    int32_t height;
    int32_t wStride; /* bytes per row */
    int32_t hStride; /* height stride in rows */
    uint8_t* data;
} MaskPlane;

typedef struct CropRect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    uint8_t valid; /* non-zero when the rectangle is to be used */
} CropRect;

typedef struct FaceInfo {
    float left;
    float top;
    float right;
    float bottom;
    float landmarks[12]; /* six points, x then y */
    float extra[3];
} FaceInfo;

#define VIMORA_MAX_FACES 16

typedef struct AiLutInput {
    const char* fileRootPath;
    int32_t luxIdx;
    int32_t DR;
    MaskPlane mask;
    int32_t faceNum;
    int32_t phoneAngle;
    FaceInfo faceInfo[VIMORA_MAX_FACES];
    const zla_algo_mem_allocator_t* allocator;
    int32_t width;
    int32_t height;
    int32_t wStride;
    int32_t hStride;
    uint8_t* yuvImg;
    uint8_t inputType;
    CropRect maskCropRect;
    MaskPlane skinMask;
    CropRect skinMaskCropRect;
    uint8_t reserved[198];
} AiLutInput;

typedef struct TestInfos {
    char VMversion[40];
    int32_t modelOutput0Offset;
    float modelOutput0Scale;
    int32_t faceCheckRet;
    int32_t maskCheckRet;
    int32_t initRet;
    int32_t processRet;
    float initCostTime;
    float procCostTime;
    float PreProcGpuCostTime;
    float NetCostTime;
    float PostProcGpuCostTime;
} TestInfos;

typedef struct AiLutOutput {
    uint8_t reserved0;
    TestInfos testInfos;
    uint8_t reserved[172];
} AiLutOutput;

#pragma pack(pop)

#define VIMORA_AILUT_INPUT_SIZE 1553
#define VIMORA_AILUT_OUTPUT_SIZE 257

/* ---- entry points ------------------------------------------------------- */

VIMORA_API int32_t VimoraInit(void** handle, AiLutInput* iParam, size_t iParamSz, AiLutOutput* oParam, size_t oParamSz);
VIMORA_API int32_t VimoraProcess(void** handle, AiLutInput* iParam, size_t iParamSz, AiLutOutput* oParam,
                                 size_t oParamSz);
VIMORA_API int32_t VimoraDeInit(void** handle);

#ifdef __cplusplus
}
#endif

#endif /* VIMORA_VIMORA_H */

// Declarations of the ARM Mali and Qualcomm Adreno OpenCL extensions the GPU
// runtime uses. They live in namespace vimora so they never clash with the
// names of a Khronos or vendor extension header included elsewhere.
#pragma once

#include <CL/cl.h>

#include <cstdint>

namespace vimora {

// ---- ARM Mali ---------------------------------------------------------------
// Context properties of cl_arm_printf: the callback that receives kernel
// printf output and the size of the driver's printf buffer.
constexpr cl_context_properties kClPrintfCallbackArm = 0x40B0;    // CL_PRINTF_CALLBACK_ARM
constexpr cl_context_properties kClPrintfBufferSizeArm = 0x40B1;  // CL_PRINTF_BUFFERSIZE_ARM

// cl_arm_import_memory: import properties are (name, value) pairs ended by 0.
using ClImportPropertiesArm = intptr_t;
constexpr ClImportPropertiesArm kClImportTypeArm = 0x40B2;        // CL_IMPORT_TYPE_ARM
constexpr ClImportPropertiesArm kClImportTypeDmaBufArm = 0x40B4;  // CL_IMPORT_TYPE_DMA_BUF_ARM

// clImportMemoryARM(context, flags, properties, memory, size, errcode); for a
// dma-buf import, memory is the address of the int file descriptor.
using ClImportMemoryArmFn = cl_mem(CL_API_CALL*)(cl_context context, cl_mem_flags flags,
                                                 const ClImportPropertiesArm* properties, void* memory, size_t size,
                                                 cl_int* errcode);

// ---- Qualcomm Adreno --------------------------------------------------------
// Buffer and image flag: host_ptr points at an external host-pointer record.
constexpr cl_mem_flags kClMemExtHostPtrQcom = cl_mem_flags(1) << 29;  // CL_MEM_EXT_HOST_PTR_QCOM
constexpr cl_uint kClMemIonHostPtrQcom = 0x40A8;                      // CL_MEM_ION_HOST_PTR_QCOM
constexpr cl_uint kClMemDmaBufHostPtrQcom = 0x411D;                   // allocation type of a dma-buf
constexpr cl_uint kClMemHostIoCoherentQcom = 0x40A9;                  // CL_MEM_HOST_IOCOHERENT_QCOM
// Device query: bytes of padding an external allocation needs.
constexpr cl_device_info kClDeviceExtMemPaddingInBytesQcom = 0x40A0;
// The two-plane NV12 image channel order.
constexpr cl_channel_order kClQcomNv12 = 0x4133;
// Image type of a convolution weight image.
constexpr cl_mem_object_type kClMemObjectWeightImageQcom = 0x4110;

struct ClMemExtHostPtrQcom {
    cl_uint allocationType;
    cl_uint hostCachePolicy;
};

// cl_mem_ion_host_ptr: the record plus the ION file descriptor and the host
// address of its mapping.
struct ClMemIonHostPtrQcom {
    ClMemExtHostPtrQcom extHostPtr;
    int ionFiledesc;
    void* ionHostptr;
};

// The dma-buf record has the same layout with another allocation type.
struct ClMemDmaBufHostPtrQcom {
    ClMemExtHostPtrQcom extHostPtr;
    int dmabufFiledesc;
    void* dmabufHostptr;
};

// A weight image: an image descriptor followed by the weight description.
struct ClWeightDescQcom {
    size_t centerCoordX;
    size_t centerCoordY;
    cl_bitfield flags;
};
struct ClWeightImageDescQcom {
    cl_image_desc imageDesc;
    ClWeightDescQcom weightDesc;
};

// cl_qcom_perf_hint.
using ClPerfHintQcom = cl_uint;
constexpr ClPerfHintQcom kClPerfHintHighQcom = 0x40C3;    // CL_PERF_HINT_HIGH_QCOM
constexpr ClPerfHintQcom kClPerfHintNormalQcom = 0x40C4;  // CL_PERF_HINT_NORMAL_QCOM
constexpr ClPerfHintQcom kClPerfHintLowQcom = 0x40C5;     // CL_PERF_HINT_LOW_QCOM
using ClSetPerfHintQcomFn = cl_int(CL_API_CALL*)(cl_context context, ClPerfHintQcom hint);

}  // namespace vimora

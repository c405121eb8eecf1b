// The entries the layer puts in the dispatch table in place of the driver's,
// by the file that defines them, and what the files use of each other.
#pragma once

#include "layer_state.h"

// The Qualcomm performance hint, exported by name as the Adreno driver does.
LAYER_API cl_int CL_API_CALL clSetPerfHintQCOM(cl_context context, cl_uint hint);

namespace vimora_cl_layer {

// device_queries.cpp: the CPU device answers as a GPU.
cl_int CL_API_CALL GetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries, cl_device_id* devices,
                                cl_uint* numDevices);
cl_int CL_API_CALL GetDeviceInfo(cl_device_id device, cl_device_info param, size_t size, void* value, size_t* sizeRet);
cl_context CL_API_CALL CreateContextFromType(const cl_context_properties* props, cl_device_type type,
                                             void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                             void* userData, cl_int* errcode);

// vendor_arm.cpp: dma-buf import and the printf-callback context properties.
cl_mem CL_API_CALL ImportMemoryArm(cl_context context, cl_mem_flags flags, const intptr_t* properties, void* memory,
                                   size_t size, cl_int* errcode);
cl_context CL_API_CALL CreateContext(const cl_context_properties* props, cl_uint numDevices,
                                     const cl_device_id* devices,
                                     void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* userData,
                                     cl_int* errcode);

// vendor_qualcomm.cpp: the ION and dma-buf host-pointer records.
constexpr cl_mem_flags kExtHostPtrQcom = cl_mem_flags(1) << 29;
// Checks an external host-pointer record and gives the host address the
// buffer is to use; 0 or an error code.
cl_int ResolveExtHostPtr(cl_mem_flags flags, const void* hostPtr, size_t bytes, void** resolved);
// Counts a memory object over caller memory until the driver frees it.
void NoteHostPtrImport(cl_mem mem);
cl_mem CL_API_CALL CreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* hostPtr, cl_int* errcode);

// images.cpp: 2-D images over buffers in host memory.
cl_mem CL_API_CALL CreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                               const cl_image_desc* desc, void* hostPtr, cl_int* errcode);

// printf_capture.cpp: programs that may print, and their launches.
cl_program CL_API_CALL CreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                               const size_t* lengths, cl_int* errcode);
cl_program CL_API_CALL CreateProgramWithBinary(cl_context context, cl_uint numDevices, const cl_device_id* devices,
                                               const size_t* lengths, const unsigned char** binaries,
                                               cl_int* binaryStatus, cl_int* errcode);
// The printf sink of the queue's context when the kernel's program may print.
bool PrintfSinkFor(cl_command_queue queue, cl_kernel kernel, PrintfSink* sink);
// Runs one launch to completion with its printf output sent to the sink.
cl_int LaunchWithPrintf(const PrintfSink& sink, cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                        const size_t* offset, const size_t* global, const size_t* local, cl_uint numWait,
                        const cl_event* waitList, cl_event* out);

// launches.cpp: counted launches, split when a global size is not a multiple
// of its local size.
cl_int EnqueueLaunch(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset, const size_t* global,
                     const size_t* local, cl_uint numWait, const cl_event* waitList, cl_event* out);
cl_int CL_API_CALL EnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                                        const size_t* global, const size_t* local, cl_uint numWait,
                                        const cl_event* waitList, cl_event* event);

// call_counting.cpp: entries with fault injection or test-set answers.
cl_int CL_API_CALL CreateKernelsInProgram(cl_program program, cl_uint numKernels, cl_kernel* kernels, cl_uint* numRet);
cl_int CL_API_CALL Finish(cl_command_queue queue);
cl_sampler CL_API_CALL CreateSampler(cl_context context, cl_bool normalized, cl_addressing_mode addressing,
                                     cl_filter_mode filter, cl_int* errcode);
cl_int CL_API_CALL GetEventProfilingInfo(cl_event event, cl_profiling_info param, size_t size, void* value,
                                         size_t* sizeRet);

}  // namespace vimora_cl_layer

// Host stand-in for the phone GPU drivers: an OpenCL layer over PoCL.
//
// The ICD loader loads it when OPENCL_LAYERS names its file. The layer makes
// the CPU device answer as a GPU of the vendor named by the environment
// variable VIMORA_CL_VENDOR ("ARM" by default, "QUALCOMM", or any other text
// to test the refusal of unknown vendors) and provides that vendor's
// extensions:
//   ARM:      clImportMemoryARM for dma-buf (memfd) descriptors, zero-copy;
//             the printf-callback context properties (kernel printf output
//             goes to the callback instead of standard output).
//   QUALCOMM: the ION and dma-buf host-pointer records on clCreateBuffer and
//             clCreateImage (zero-copy over the caller's mapping);
//             clSetPerfHintQCOM, exported by this library.
//   both:     the external-memory padding query 0x40A0 and a non-zero image
//             pitch alignment; work-item limits of 1024; launches whose global
//             size is not a multiple of the local size run as several uniform
//             launches with offsets; 2-D images over buffers that lie in host
//             memory (PoCL has none), sharing the buffer's memory.
//
// The functions below let tests look inside. They are answered by the
// instance the loader uses when the test links this library.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIMORA_CL_VENDOR_ENV "VIMORA_CL_VENDOR"

// OpenCL objects (contexts, queues, memory objects, samplers, programs,
// kernels, events) created through the layer whose application references
// have not all been released.
size_t VimoraClLayerLiveObjects(void);
// Memory objects over caller memory (clImportMemoryARM, or the Qualcomm
// host-pointer records) that the driver has not freed yet.
size_t VimoraClLayerLiveImports(void);
// Calls of one intercepted entry since the last reset. Names are the OpenCL
// function names; clGetDeviceInfo is also counted per query as
// "clGetDeviceInfo:0x<param in hex>", every split launch as
// "NonUniformSplit", every launch whose printf output went to a context's
// callback as "PrintfCapture", and every accepted Qualcomm host-pointer
// record by its type as "IonHostPtr" or "DmaBufHostPtr", and every launch
// by its kernel and geometry as asked for, "Launch:<kernel> <global>/<local>"
// with the sizes of each joined by "x" and "-" for no local size (for
// example "Launch:PostProcessGpu 256x300/4x256"; not in the total).
size_t VimoraClLayerCallCount(const char* name);
// clSetPerfHintQCOM is also counted per hint as "clSetPerfHintQCOM:0x<hint in hex>".
// Calls of every intercepted entry since the last reset.
size_t VimoraClLayerTotalCalls(void);
void VimoraClLayerResetCounts(void);
// Makes the next `calls` calls of one entry fail with `status` (0 calls
// clears it). Entries: "clEnqueueNDRangeKernel", "clFinish" (the queued work
// still completes), "clCreateSampler".
void VimoraClLayerFailNext(const char* entry, size_t calls, int status);
// Overrides the vendor the device reports (null returns to the environment).
void VimoraClLayerSetVendor(const char* vendor);
// Makes clGetEventProfilingInfo answer these four times in nanoseconds
// (queued, submit, start, end) for every valid event; null returns to the
// driver's own times.
void VimoraClLayerSetProfilingTimes(const unsigned long long* times);

#ifdef __cplusplus
}
#endif

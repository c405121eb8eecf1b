// OpenCL layer that makes PoCL's CPU device answer as a phone GPU (see
// vimora_cl_layer.h). The loader hands us its dispatch table; we copy it,
// replace the entries we emulate or watch, and forward everything else.
#include <cstdlib>
#include <cstring>

#include "call_counting.h"
#include "layer_entries.h"

namespace vimora_cl_layer {
namespace {

cl_icd_dispatch gDispatch;

void* LayerExtension(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    Vendor v = CurrentVendor();
    if (v == Vendor::Arm && strcmp(name, "clImportMemoryARM") == 0) {
        return reinterpret_cast<void*>(&ImportMemoryArm);
    }
    if (v == Vendor::Qualcomm && strcmp(name, "clSetPerfHintQCOM") == 0) {
        return reinterpret_cast<void*>(&clSetPerfHintQCOM);
    }
    return nullptr;
}

void* CL_API_CALL GetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* name) {
    Count("clGetExtensionFunctionAddressForPlatform");
    void* own = LayerExtension(name);
    return own != nullptr ? own : gTarget->clGetExtensionFunctionAddressForPlatform(platform, name);
}

void* CL_API_CALL GetExtensionFunctionAddress(const char* name) {
    Count("clGetExtensionFunctionAddress");
    void* own = LayerExtension(name);
    return own != nullptr ? own : gTarget->clGetExtensionFunctionAddress(name);
}

void InstallOverrides(cl_icd_dispatch& d) {
    using D = cl_icd_dispatch;
    d.clGetDeviceIDs = GetDeviceIDs;
    d.clGetDeviceInfo = GetDeviceInfo;
    d.clGetExtensionFunctionAddressForPlatform = GetExtensionFunctionAddressForPlatform;
    d.clGetExtensionFunctionAddress = GetExtensionFunctionAddress;

    d.clCreateContext = CreateContext;
    d.clCreateContextFromType = CreateContextFromType;
    d.clRetainContext = Retainer<&D::clRetainContext>::Call;
    d.clReleaseContext = Releaser<&D::clReleaseContext>::Call;

    d.clCreateCommandQueue = Creator<&D::clCreateCommandQueue, Kind::Queue>::Call;
    d.clCreateCommandQueueWithProperties = Creator<&D::clCreateCommandQueueWithProperties, Kind::Queue>::Call;
    d.clRetainCommandQueue = Retainer<&D::clRetainCommandQueue>::Call;
    d.clReleaseCommandQueue = Releaser<&D::clReleaseCommandQueue>::Call;

    d.clCreateBuffer = CreateBuffer;
    d.clCreateBufferWithProperties = Creator<&D::clCreateBufferWithProperties, Kind::Mem>::Call;
    d.clCreateSubBuffer = Creator<&D::clCreateSubBuffer, Kind::Mem>::Call;
    d.clCreateImage = CreateImage;
    d.clCreateImage2D = Creator<&D::clCreateImage2D, Kind::Mem>::Call;
    d.clCreateImage3D = Creator<&D::clCreateImage3D, Kind::Mem>::Call;
    d.clCreateImageWithProperties = Creator<&D::clCreateImageWithProperties, Kind::Mem>::Call;
    d.clRetainMemObject = Retainer<&D::clRetainMemObject>::Call;
    d.clReleaseMemObject = Releaser<&D::clReleaseMemObject>::Call;

    d.clCreateSampler = CreateSampler;
    d.clFinish = Finish;
    d.clCreateSamplerWithProperties = Creator<&D::clCreateSamplerWithProperties, Kind::Sampler>::Call;
    d.clRetainSampler = Retainer<&D::clRetainSampler>::Call;
    d.clReleaseSampler = Releaser<&D::clReleaseSampler>::Call;

    d.clCreateProgramWithSource = CreateProgramWithSource;
    d.clCreateProgramWithBinary = CreateProgramWithBinary;
    d.clCreateProgramWithIL = Creator<&D::clCreateProgramWithIL, Kind::Program>::Call;
    d.clCreateProgramWithBuiltInKernels = Creator<&D::clCreateProgramWithBuiltInKernels, Kind::Program>::Call;
    d.clLinkProgram = Creator<&D::clLinkProgram, Kind::Program>::Call;
    d.clRetainProgram = Retainer<&D::clRetainProgram>::Call;
    d.clReleaseProgram = Releaser<&D::clReleaseProgram>::Call;

    d.clCreateKernel = Creator<&D::clCreateKernel, Kind::Kernel>::Call;
    d.clCreateKernelsInProgram = CreateKernelsInProgram;
    d.clCloneKernel = Creator<&D::clCloneKernel, Kind::Kernel>::Call;
    d.clRetainKernel = Retainer<&D::clRetainKernel>::Call;
    d.clReleaseKernel = Releaser<&D::clReleaseKernel>::Call;

    d.clCreateUserEvent = Creator<&D::clCreateUserEvent, Kind::Event>::Call;
    d.clRetainEvent = Retainer<&D::clRetainEvent>::Call;
    d.clReleaseEvent = Releaser<&D::clReleaseEvent>::Call;

    d.clEnqueueNDRangeKernel = EnqueueNDRangeKernel;
    d.clGetEventProfilingInfo = GetEventProfilingInfo;
    d.clEnqueueReadBuffer = EventOut<&D::clEnqueueReadBuffer, 8>::Call;
    d.clEnqueueWriteBuffer = EventOut<&D::clEnqueueWriteBuffer, 8>::Call;
    d.clEnqueueReadBufferRect = EventOut<&D::clEnqueueReadBufferRect, 13>::Call;
    d.clEnqueueWriteBufferRect = EventOut<&D::clEnqueueWriteBufferRect, 13>::Call;
    d.clEnqueueCopyBuffer = EventOut<&D::clEnqueueCopyBuffer, 8>::Call;
    d.clEnqueueCopyBufferRect = EventOut<&D::clEnqueueCopyBufferRect, 12>::Call;
    d.clEnqueueFillBuffer = EventOut<&D::clEnqueueFillBuffer, 8>::Call;
    d.clEnqueueReadImage = EventOut<&D::clEnqueueReadImage, 10>::Call;
    d.clEnqueueWriteImage = EventOut<&D::clEnqueueWriteImage, 10>::Call;
    d.clEnqueueCopyImage = EventOut<&D::clEnqueueCopyImage, 8>::Call;
    d.clEnqueueFillImage = EventOut<&D::clEnqueueFillImage, 7>::Call;
    d.clEnqueueCopyImageToBuffer = EventOut<&D::clEnqueueCopyImageToBuffer, 8>::Call;
    d.clEnqueueCopyBufferToImage = EventOut<&D::clEnqueueCopyBufferToImage, 8>::Call;
    d.clEnqueueMapBuffer = EventOut<&D::clEnqueueMapBuffer, 8>::Call;
    d.clEnqueueMapImage = EventOut<&D::clEnqueueMapImage, 10>::Call;
    d.clEnqueueUnmapMemObject = EventOut<&D::clEnqueueUnmapMemObject, 5>::Call;
    d.clEnqueueMigrateMemObjects = EventOut<&D::clEnqueueMigrateMemObjects, 6>::Call;
    d.clEnqueueTask = EventOut<&D::clEnqueueTask, 4>::Call;
    d.clEnqueueMarker = EventOut<&D::clEnqueueMarker, 1>::Call;
    d.clEnqueueMarkerWithWaitList = EventOut<&D::clEnqueueMarkerWithWaitList, 3>::Call;
    d.clEnqueueBarrierWithWaitList = EventOut<&D::clEnqueueBarrierWithWaitList, 3>::Call;
}

}  // namespace
}  // namespace vimora_cl_layer

using namespace vimora_cl_layer;

LAYER_API cl_int CL_API_CALL clGetLayerInfo(cl_layer_info param, size_t size, void* value, size_t* sizeRet) {
    switch (param) {
        case CL_LAYER_API_VERSION: {
            cl_layer_api_version version = CL_LAYER_API_VERSION_100;
            return Answer(&version, sizeof(version), size, value, sizeRet);
        }
        case CL_LAYER_NAME: {
            static const char kName[] = "vimora_cl_layer";
            return Answer(kName, sizeof(kName), size, value, sizeRet);
        }
        default:
            return CL_INVALID_VALUE;
    }
}

LAYER_API cl_int CL_API_CALL clInitLayer(cl_uint numEntries, const cl_icd_dispatch* target, cl_uint* numEntriesRet,
                                         const cl_icd_dispatch** layerDispatch) {
    const cl_uint ours = sizeof(cl_icd_dispatch) / sizeof(void*);
    if (target == nullptr || numEntriesRet == nullptr || layerDispatch == nullptr || numEntries < ours) {
        return CL_INVALID_VALUE;
    }
    gTarget = target;
    memcpy(&gDispatch, target, sizeof(gDispatch));
    InstallOverrides(gDispatch);
    // A phone driver compiles a kernel once; PoCL compiles its work-group
    // function again for every new launch size unless told to build one
    // that serves all sizes. The environment's own choice wins.
    setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
    *numEntriesRet = ours;
    *layerDispatch = &gDispatch;
    return CL_SUCCESS;
}

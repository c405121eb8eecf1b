// clCreateImage: Qualcomm host-pointer records, and 2-D images over buffers,
// which PoCL does not have.
#include "call_counting.h"
#include "layer_entries.h"

namespace vimora_cl_layer {
namespace {

void CL_CALLBACK ReleaseBackingBuffer(cl_mem, void* buffer) {
    gTarget->clReleaseMemObject(static_cast<cl_mem>(buffer));
}

size_t ImageElementBytes(const cl_image_format* format) {
    size_t channels = 1;
    switch (format->image_channel_order) {
        case CL_RG:
        case CL_RA:
        case CL_Rx:
            channels = 2;
            break;
        case CL_RGB:
        case CL_RGx:
            channels = 3;
            break;
        case CL_RGBA:
        case CL_BGRA:
        case CL_ARGB:
        case CL_RGBx:
        case CL_ABGR:
        case CL_sRGBA:
        case CL_sBGRA:
            channels = 4;
            break;
        default:
            break;
    }
    switch (format->image_channel_data_type) {
        case CL_UNORM_SHORT_565:
        case CL_UNORM_SHORT_555:
            return 2;
        case CL_UNORM_INT_101010:
            return 4;
        case CL_SNORM_INT16:
        case CL_UNORM_INT16:
        case CL_SIGNED_INT16:
        case CL_UNSIGNED_INT16:
        case CL_HALF_FLOAT:
            return 2 * channels;
        case CL_SIGNED_INT32:
        case CL_UNSIGNED_INT32:
        case CL_FLOAT:
            return 4 * channels;
        default:
            return channels;
    }
}

// PoCL has no 2-D images over buffers, which the phone drivers offer. For a
// buffer over host memory (every imported buffer) the image is made over the
// same memory, and keeps the buffer alive while it exists.
cl_mem ImageOverBuffer(cl_context context, cl_mem_flags flags, const cl_image_format* format, const cl_image_desc* desc,
                       cl_int* errcode) {
    void* host = nullptr;
    size_t bytes = 0;
    cl_int status = gTarget->clGetMemObjectInfo(desc->mem_object, CL_MEM_HOST_PTR, sizeof(host), &host, nullptr);
    if (status == CL_SUCCESS) {
        status = gTarget->clGetMemObjectInfo(desc->mem_object, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
    }
    if (status != CL_SUCCESS) {
        SetError(errcode, status);
        return nullptr;
    }
    if (host == nullptr) {
        SetError(errcode, CL_INVALID_OPERATION);  // a device-side buffer: not emulated
        return nullptr;
    }
    const size_t minPitch = desc->image_width * ImageElementBytes(format);
    const size_t pitch = desc->image_row_pitch != 0 ? desc->image_row_pitch : minPitch;
    if (desc->image_width == 0 || desc->image_height == 0 || pitch < minPitch || pitch * desc->image_height > bytes) {
        SetError(errcode, CL_INVALID_IMAGE_DESCRIPTOR);
        return nullptr;
    }
    cl_image_desc own = *desc;
    own.image_row_pitch = pitch;
    own.mem_object = nullptr;
    const cl_mem_flags access = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY;
    cl_mem image = gTarget->clCreateImage(context, (flags & access) | CL_MEM_USE_HOST_PTR, format, &own, host, errcode);
    if (image != nullptr) {
        gTarget->clRetainMemObject(desc->mem_object);
        gTarget->clSetMemObjectDestructorCallback(image, ReleaseBackingBuffer, desc->mem_object);
    }
    return image;
}

}  // namespace

cl_mem CL_API_CALL CreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                               const cl_image_desc* desc, void* hostPtr, cl_int* errcode) {
    Count("clCreateImage");
    const bool external = (flags & kExtHostPtrQcom) != 0;
    if (external) {
        cl_int status = ResolveExtHostPtr(flags, hostPtr, 0, &hostPtr);
        if (status != CL_SUCCESS) {
            SetError(errcode, status);
            return nullptr;
        }
        flags &= ~kExtHostPtrQcom;
    }
    cl_mem mem = nullptr;
    if (desc != nullptr && format != nullptr && desc->image_type == CL_MEM_OBJECT_IMAGE2D &&
        desc->mem_object != nullptr && hostPtr == nullptr) {
        mem = ImageOverBuffer(context, flags, format, desc, errcode);
    } else {
        mem = gTarget->clCreateImage(context, flags, format, desc, hostPtr, errcode);
    }
    if (mem != nullptr) {
        Track(mem, Kind::Mem);
        if (external) {
            NoteHostPtrImport(mem);
        }
    }
    return mem;
}

}  // namespace vimora_cl_layer

// The manager's image, sampler and weight-image helpers and the size rules
// they share (channel counts, element sizes, aligned sizes). None of them
// caches anything.
#include "log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/cl_vendor_ext.h"

namespace vimora {

namespace {

constexpr size_t kMinAlignedWidth = 512;
static_assert(sizeof(size_t) == 8, "64-bit sizes");
constexpr double kSizeRange = 18446744073709551616.0;  // 2^64: the first double above size_t

// The descriptor's operations take a non-const self.
zla_ibuf* Self(const zla_ibuf* ibuf) { return const_cast<zla_ibuf*>(ibuf); }

ClMemDmaBufHostPtrQcom DmaBufHostPtr(const zla_ibuf* ibuf) {
    ClMemDmaBufHostPtrQcom record{};
    record.extHostPtr.allocationType = kClMemDmaBufHostPtrQcom;
    record.extHostPtr.hostCachePolicy = kClMemHostIoCoherentQcom;
    record.dmabufFiledesc = ibuf->get_fd(Self(ibuf));
    record.dmabufHostptr = ibuf->get_vaddr(Self(ibuf));
    return record;
}

}  // namespace

unsigned OpenCLClMemManager::GetChannel(unsigned order) {
    switch (order) {
        case CL_RG:
        case CL_RA:
        case CL_Rx:
        case CL_DEPTH_STENCIL:
            return 2;
        case CL_RGB:
        case CL_RGx:
            return 3;
        case CL_RGBA:
        case CL_BGRA:
        case CL_ARGB:
        case CL_RGBx:
        case CL_sRGB:
        case CL_ABGR:
            return 4;
        case CL_sRGBx:
        case CL_sRGBA:
        case CL_sBGRA:
            return 5;
        default:  // CL_R, CL_A, CL_INTENSITY, CL_LUMINANCE, CL_DEPTH and unknown orders
            return 1;
    }
}

size_t OpenCLClMemManager::GetElementSize(unsigned type) {
    switch (type) {
        case CL_SNORM_INT16:
        case CL_UNORM_INT16:
        case CL_UNORM_SHORT_565:
        case CL_UNORM_SHORT_555:
        case CL_SIGNED_INT16:
        case CL_UNSIGNED_INT16:
        case CL_HALF_FLOAT:
            return 2;
        case CL_UNORM_INT_101010:
        case CL_SIGNED_INT32:
        case CL_UNSIGNED_INT32:
        case CL_FLOAT:
            return 4;
        default:  // the 8-bit types, CL_SNORM_INT8 included, and unknown types
            return 1;
    }
}

ClMemSharedPtr OpenCLClMemManager::GetImage2DSharedPtrClMem(const ClMemSharedPtr& buffer, unsigned width,
                                                            unsigned height, unsigned stride, unsigned order,
                                                            unsigned type, cl_context context) {
    if (!buffer) {
        VLOGE("shardPtrClMem is NULL");
        return ClMemSharedPtr();
    }
    if (context == nullptr) {
        VLOGE("context is NULL");
        return ClMemSharedPtr();
    }
    const size_t rowPitch = GetChannel(order) * static_cast<size_t>(stride) * GetElementSize(type);
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    desc.image_row_pitch = rowPitch;
    desc.mem_object = buffer.get();
    const cl_image_format format{order, type};
    cl_int status = -1;
    ClMemSharedPtr image = MakeSharedClMem(clCreateImage(context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status));
    if (!image || status != CL_SUCCESS) {
        VLOGE(
            "clCreateImage failed! status = %s, width = %u, height = %u, stride = %u, row_pitch = %u, "
            "slice_pitch = %u",
            GetClErrorName(status), width, height, stride, static_cast<unsigned>(rowPitch), 0u);
        return ClMemSharedPtr();
    }
    return image;
}

int OpenCLClMemManager::AlignClSize(size_t width, size_t height, cl_image_format format, size_t alignment,
                                    size_t padding, size_t& alignedWidth, size_t& alignedHeight, size_t& totalSize) {
    const cl_channel_order order = format.image_channel_order;
    if (order != CL_RGBA && order != kClQcomNv12) {
        VLOGE("Please check the input format!");
        return -1;
    }
    // An alignment of 0 asks for no rounding (it would divide by zero).
    const size_t step = alignment == 0 ? 1 : alignment;
    // Sizes whose rounding or byte count leaves size_t are refused like a
    // wrong format: outputs untouched.
    size_t rounded = 0;
    size_t pixels = 0;
    size_t total = 0;
    bool overflow = __builtin_add_overflow(width, step - 1, &rounded);
    rounded = rounded / step * step;
    if (rounded < kMinAlignedWidth) {
        rounded = kMinAlignedWidth;
    }
    overflow = overflow || __builtin_mul_overflow(rounded, height, &pixels);
    if (!overflow && order == CL_RGBA) {
        overflow = __builtin_mul_overflow(pixels, size_t{4}, &total);
    } else if (!overflow) {
        const double bytes = static_cast<double>(pixels) * 1.5;
        overflow = !(bytes < kSizeRange);
        total = overflow ? 0 : static_cast<size_t>(bytes);
    }
    overflow = overflow || __builtin_add_overflow(total, padding, &total);
    if (overflow) {
        VLOGE("Please check the input size! width = %zu, height = %zu, alignment = %zu, padding = %zu", width, height,
              alignment, padding);
        return -1;
    }
    alignedWidth = rounded;
    alignedHeight = height;
    totalSize = total;
    return alignedWidth != width ? 1 : 0;
}

ClMemSharedPtr OpenCLClMemManager::CreatClMemFromIbuf(const zla_ibuf* ibuf, cl_mem_flags flags,
                                                      cl_context const& context) {
    if (ibuf == nullptr || context == nullptr) {
        VLOGE("Please the input ibuf = %p, clContext = %p", static_cast<const void*>(ibuf),
              static_cast<void*>(context));
        return ClMemSharedPtr();
    }
    ClMemDmaBufHostPtrQcom dmabuf = DmaBufHostPtr(ibuf);
    const uint32_t size = ibuf->get_size(Self(ibuf));
    cl_int status = -1;
    cl_mem mem = clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR | kClMemExtHostPtrQcom, size, &dmabuf, &status);
    ClMemSharedPtr owner = MakeSharedClMem(mem);
    if (!owner || status != CL_SUCCESS) {
        VLOGE("clCreateBuffer failed! clBuf = %p, status = %s, bufSize=%d, dmabuf = %p", static_cast<void*>(mem),
              GetClErrorName(status), static_cast<int>(size), static_cast<void*>(&dmabuf));
        return ClMemSharedPtr();
    }
    return owner;
}

ClMemSharedPtr OpenCLClMemManager::CreatClImgFromIbuf(const zla_ibuf* ibuf, cl_image_format format, cl_image_desc desc,
                                                      cl_mem_flags flags, cl_context& context) {
    if (ibuf == nullptr || context == nullptr) {
        VLOGE("Please the input ibuf = %p, clContext = %p", static_cast<const void*>(ibuf),
              static_cast<void*>(context));
        return ClMemSharedPtr();
    }
    ClMemDmaBufHostPtrQcom dmabuf = DmaBufHostPtr(ibuf);
    cl_int status = -1;
    cl_mem mem =
        clCreateImage(context, flags | CL_MEM_USE_HOST_PTR | kClMemExtHostPtrQcom, &format, &desc, &dmabuf, &status);
    ClMemSharedPtr owner = MakeSharedClMem(mem);
    if (!owner || status != CL_SUCCESS) {
        VLOGE("clCreateImage failed! status = %s, clImage = %p, width = %zu, height = %zu", GetClErrorName(status),
              static_cast<void*>(mem), desc.image_width, desc.image_height);
        return ClMemSharedPtr();
    }
    return owner;
}

ClMemSharedPtr OpenCLClMemManager::CreateClImgFromClMem(cl_mem source, unsigned order, unsigned type,
                                                        cl_mem_flags flags, cl_image_desc desc, cl_context context) {
    if (source == nullptr || context == nullptr) {
        VLOGE("Please the input srcClmem = %p, clContext = %p", static_cast<void*>(source),
              static_cast<void*>(context));
        return ClMemSharedPtr();
    }
    cl_image_desc imageDesc{};
    imageDesc.image_type = CL_MEM_OBJECT_IMAGE2D;
    imageDesc.image_width = desc.image_width;
    imageDesc.image_height = desc.image_height;
    imageDesc.mem_object = source;
    const cl_image_format format{order, type};
    cl_int status = -1;
    cl_mem mem = clCreateImage(context, flags, &format, &imageDesc, nullptr, &status);
    ClMemSharedPtr owner = MakeSharedClMem(mem);
    if (!owner || status != CL_SUCCESS) {
        VLOGE("clCreateImage failed! status = %s, clImg = %p, width = %zu, height = %zu", GetClErrorName(status),
              static_cast<void*>(mem), imageDesc.image_width, imageDesc.image_height);
        return ClMemSharedPtr();
    }
    return owner;
}

ClSamplerSharedPtr OpenCLClMemManager::CreatClSampler(unsigned normalizedCoords, unsigned addressingMode,
                                                      unsigned filterMode, cl_context context) {
    if (context == nullptr) {
        VLOGE("Please the input clHandle = %p", static_cast<void*>(context));
        return ClSamplerSharedPtr();
    }
    cl_int status = -1;
    cl_sampler sampler = clCreateSampler(context, normalizedCoords, addressingMode, filterMode, &status);
    ClSamplerSharedPtr owner = MakeSharedClSampler(sampler);
    if (!owner || status != CL_SUCCESS) {
        VLOGE("clCreateSampler failed! status = %s, clSampler = %p", GetClErrorName(status),
              static_cast<void*>(sampler));
        return ClSamplerSharedPtr();
    }
    return owner;
}

ClMemSharedPtr OpenCLClMemManager::CreatClConvKernel(unsigned short* weights, size_t size, size_t flags,
                                                     cl_context& context) {
    const cl_image_format format{CL_R, CL_HALF_FLOAT};
    ClWeightImageDescQcom desc{};
    desc.imageDesc.image_type = kClMemObjectWeightImageQcom;
    desc.imageDesc.image_width = size;
    desc.imageDesc.image_height = size;
    desc.imageDesc.image_depth = 0;
    desc.imageDesc.image_array_size = 1;
    desc.weightDesc.centerCoordX = size / 2;
    desc.weightDesc.centerCoordY = size / 2;
    desc.weightDesc.flags = flags;
    cl_int status = -1;
    cl_mem mem = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format,
                               reinterpret_cast<const cl_image_desc*>(&desc), weights, &status);
    ClMemSharedPtr owner = MakeSharedClMem(mem);
    if (!owner || status != CL_SUCCESS) {
        VLOGE("clCreateImage clConvKernel failed! status = %s, width = %u, height = %u", GetClErrorName(status),
              static_cast<unsigned>(size), static_cast<unsigned>(size));
        return ClMemSharedPtr();
    }
    return owner;
}

}  // namespace vimora

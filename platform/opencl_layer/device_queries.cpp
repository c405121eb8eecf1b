// The CPU device answers as a phone GPU: its type, the vendor's name and
// extensions, a non-zero image pitch alignment, the external-memory padding
// query and work-item limits of 1024.
#include <cstdio>
#include <string>
#include <vector>

#include "call_counting.h"
#include "layer_entries.h"

namespace vimora_cl_layer {
namespace {

// The external-memory padding query, as the Adreno driver defines it.
constexpr cl_device_info kExtMemPaddingInBytesQcom = 0x40A0;

// What the emulated GPUs report where PoCL's CPU answers differ.
constexpr cl_uint kImagePitchAlignment = 64;  // pixels
constexpr size_t kPaddingBytes = 4096;
constexpr size_t kMaxWorkItemSize = 1024;

std::string TargetDeviceString(cl_device_id device, cl_device_info param) {
    size_t n = 0;
    if (gTarget->clGetDeviceInfo(device, param, 0, nullptr, &n) != CL_SUCCESS || n == 0) {
        return std::string();
    }
    std::vector<char> text(n + 1, '\0');
    if (gTarget->clGetDeviceInfo(device, param, n, text.data(), nullptr) != CL_SUCCESS) {
        return std::string();
    }
    return std::string(text.data());
}

}  // namespace

cl_int CL_API_CALL GetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries, cl_device_id* devices,
                                cl_uint* numDevices) {
    Count("clGetDeviceIDs");
    if (type == CL_DEVICE_TYPE_ALL || (type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT)) != 0) {
        return gTarget->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, numEntries, devices, numDevices);
    }
    if ((type & (CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM)) != 0) {
        if (numDevices != nullptr) {
            *numDevices = 0;
        }
        return CL_DEVICE_NOT_FOUND;  // the one device is a GPU now
    }
    return gTarget->clGetDeviceIDs(platform, type, numEntries, devices, numDevices);
}

cl_int CL_API_CALL GetDeviceInfo(cl_device_id device, cl_device_info param, size_t size, void* value, size_t* sizeRet) {
    Count("clGetDeviceInfo");
    char perParam[48];
    snprintf(perParam, sizeof(perParam), "clGetDeviceInfo:0x%X", static_cast<unsigned>(param));
    Count(perParam);
    switch (param) {
        case CL_DEVICE_TYPE:
        case CL_DEVICE_VENDOR:
        case CL_DEVICE_IMAGE_PITCH_ALIGNMENT:
        case kExtMemPaddingInBytesQcom:
        case CL_DEVICE_MAX_WORK_GROUP_SIZE:
        case CL_DEVICE_MAX_WORK_ITEM_SIZES:
        case CL_DEVICE_EXTENSIONS:
            break;
        default:
            return gTarget->clGetDeviceInfo(device, param, size, value, sizeRet);
    }
    // The device must be valid before we answer for it.
    cl_device_type realType = 0;
    cl_int status = gTarget->clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(realType), &realType, nullptr);
    if (status != CL_SUCCESS) {
        return status;
    }
    switch (param) {
        case CL_DEVICE_TYPE: {
            cl_device_type gpu = CL_DEVICE_TYPE_GPU;
            return Answer(&gpu, sizeof(gpu), size, value, sizeRet);
        }
        case CL_DEVICE_VENDOR: {
            std::string name = VendorName();
            return Answer(name.c_str(), name.size() + 1, size, value, sizeRet);
        }
        case CL_DEVICE_IMAGE_PITCH_ALIGNMENT:
            return Answer(&kImagePitchAlignment, sizeof(kImagePitchAlignment), size, value, sizeRet);
        case kExtMemPaddingInBytesQcom:
            return Answer(&kPaddingBytes, sizeof(kPaddingBytes), size, value, sizeRet);
        case CL_DEVICE_MAX_WORK_GROUP_SIZE: {
            size_t real = 0;
            status = gTarget->clGetDeviceInfo(device, param, sizeof(real), &real, nullptr);
            size_t limited = real < kMaxWorkItemSize ? real : kMaxWorkItemSize;
            return status != CL_SUCCESS ? status : Answer(&limited, sizeof(limited), size, value, sizeRet);
        }
        case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
            size_t n = 0;
            status = gTarget->clGetDeviceInfo(device, param, 0, nullptr, &n);
            if (status != CL_SUCCESS) {
                return status;
            }
            std::vector<size_t> sizes(n / sizeof(size_t));
            status = gTarget->clGetDeviceInfo(device, param, n, sizes.data(), nullptr);
            if (status != CL_SUCCESS) {
                return status;
            }
            for (size_t& s : sizes) {
                s = s < kMaxWorkItemSize ? s : kMaxWorkItemSize;
            }
            return Answer(sizes.data(), sizes.size() * sizeof(size_t), size, value, sizeRet);
        }
        case CL_DEVICE_EXTENSIONS: {
            std::string ext = TargetDeviceString(device, param);
            switch (CurrentVendor()) {
                case Vendor::Arm:
                    ext += " cl_arm_import_memory cl_arm_import_memory_dma_buf cl_arm_printf";
                    break;
                case Vendor::Qualcomm:
                    ext += " cl_qcom_ext_host_ptr cl_qcom_ion_host_ptr cl_qcom_dmabuf_host_ptr cl_qcom_perf_hint";
                    break;
                case Vendor::Other:
                    break;
            }
            return Answer(ext.c_str(), ext.size() + 1, size, value, sizeRet);
        }
        default:
            return CL_INVALID_VALUE;
    }
}

cl_context CL_API_CALL CreateContextFromType(const cl_context_properties* props, cl_device_type type,
                                             void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                             void* userData, cl_int* errcode) {
    if ((type & CL_DEVICE_TYPE_GPU) != 0) {
        type = CL_DEVICE_TYPE_ALL;
    }
    return Creator<&cl_icd_dispatch::clCreateContextFromType, Kind::Context>::Call(props, type, notify, userData,
                                                                                   errcode);
}

}  // namespace vimora_cl_layer

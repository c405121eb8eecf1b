/*
 * Sets up and tears down the OpenCL state that launches rely on, and wraps shared memory as cl_mem
 * objects without copying. Init picks a GPU, reads its limits, chooses the import function by
 * vendor name, then creates the context and the queue; its order matters because each stage uses
 * results of the previous one. The chosen import function is kept in mCreateClMem, through which
 * callers reach the ARM or Qualcomm variant. The context is shared with the memory manager's
 * cache, so it is let go through ReleaseContext, which clears its imports first.
 */
#include "gpu/opencl_handle.h"

#include <cstring>
#include <vector>

#include "log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/cl_mem_manager.h"

namespace vimora {

namespace {

// One device query of Init; a failure is logged under Init's name.
bool QueryDevice(cl_device_id device, cl_device_info param, size_t bytes, void* out) {
    const cl_int status = clGetDeviceInfo(device, param, bytes, out, nullptr);
    if (status != CL_SUCCESS) {
        VLOG_AS(kLogError, "Init", "clGetDeviceInfo error = %s", GetClErrorName(status));
        return false;
    }
    return true;
}

// The result of a vendor import: the object, or null after the failure is
// logged under the factory's name and a half-made object released.
cl_mem CheckedImport(const char* func, cl_mem mem, cl_int status, cl_context context, int fd, const void* hostPtr,
                     size_t size) {
    // A non-null object with an error status counts as a failure too, so both results are tested.
    if (mem == nullptr || status != CL_SUCCESS) {
        VLOG_AS(kLogError, func,
                "create cl_mem failed! baseClMem = %p, status = %s, mContext = %p, fd = %d, ptr = %p, bufSize = %d\n",
                static_cast<void*>(mem), GetClErrorName(status), static_cast<void*>(context), fd, hostPtr,
                static_cast<int>(size));
        if (mem != nullptr) {
            clReleaseMemObject(mem);
        }
        return nullptr;
    }
    return mem;
}

constexpr size_t kVendorNameBytes = 128;
constexpr cl_context_properties kPrintfBufferBytes = 0x10000000;  // 256 MiB

}  // namespace

OpenCLHandle::OpenCLHandle()
    : mInited(false),
      mContextProps{},
      mProfiling(false),
      mMaxComputeUnits(0),
      mMaxWorkGroupSize(0),
      mMaxWorkItemDims(0),
      mImgClPitch(0),
      mPaddingBytes(0),
      mImportMemoryARM(nullptr),
      mVendor(0),
      mSetPerfHintQCOM(nullptr) {
    // The memory manager is made first so that it outlives every handle,
    // static ones included: a handle's release reaches into its cache.
    OpenCLClMemManager::GetInstance();
}

// Members are destroyed in reverse order of declaration: library handle,
// factory, strings, arrays, events, programs, queue, context, device. A
// context left by a failed Init is released here, and its cached imports
// with it.
OpenCLHandle::~OpenCLHandle() { ReleaseContext(); }

// The imports are dropped while the context is still alive, because OpenCL does not delete a
// context as long as memory objects are attached to it. Without a context this does nothing, so
// repeated calls are harmless.
void OpenCLHandle::ReleaseContext() {
    if (mContext) {
        OpenCLClMemManager::GetInstance().DropContext(mContext.get());
        mContext.reset();
    }
}

// Holds mMutex throughout. mInited is set at the very end, so a failed attempt can be repeated; on
// an initialised handle a different profiling flag has no effect.
TRetCode OpenCLHandle::Init(bool profiling) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mInited) {
        return 0;
    }

    cl_uint platformCount = 0;
    // The first call asks for the count alone, which sizes the array for the second.
    cl_int status = clGetPlatformIDs(0, nullptr, &platformCount);
    if (status != CL_SUCCESS || platformCount == 0) {
        VLOGE("clGetPlatformIDs error = %s", GetClErrorName(status));
        return RC_Error;
    }
    std::vector<cl_platform_id> platforms(platformCount, nullptr);
    status = clGetPlatformIDs(platformCount, platforms.data(), nullptr);
    if (status != CL_SUCCESS) {
        VLOGE("clGetPlatformIDs error = %s", GetClErrorName(status));
        return RC_Error;
    }

    // The first platform with a GPU wins; only its first GPU is used.
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    // A platform whose query fails, for instance one with no GPU, is skipped rather than ending
    // the search. If none is left, status still holds the last candidate's error for the log.
    for (cl_platform_id candidate : platforms) {
        cl_uint deviceCount = 0;
        status = clGetDeviceIDs(candidate, CL_DEVICE_TYPE_GPU, 0, nullptr, &deviceCount);
        if (status != CL_SUCCESS || deviceCount == 0) {
            continue;
        }
        status = clGetDeviceIDs(candidate, CL_DEVICE_TYPE_GPU, 1, &device, nullptr);
        if (status != CL_SUCCESS) {
            continue;
        }
        platform = candidate;
        break;
    }
    if (platform == nullptr) {
        VLOGE("clGetDeviceIDs error = %s", GetClErrorName(status));
        return RC_Error;
    }
    mDevice.reset(device);

    // OpenCL returns a 4-byte cl_uint for this and for the dimension count below, while the fields
    // are size_t. The upper bytes keep the zeros set by the constructor, which is what makes the
    // values read correctly on a little-endian device.
    if (!QueryDevice(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(size_t), &mMaxComputeUnits)) {
        return RC_Error;
    }
    if (!QueryDevice(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(size_t), &mMaxWorkGroupSize)) {
        return RC_Error;
    }
    if (!QueryDevice(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(size_t), &mMaxWorkItemDims)) {
        return RC_Error;
    }

    // The array has one entry per dimension, so the dimension count must be read first. The
    // nothrow form turns an allocation failure into the null tested below.
    mMaxWorkItemSizes.reset(new (std::nothrow) size_t[mMaxWorkItemDims]());
    if (!mMaxWorkItemSizes) {
        VLOGE("failed to alloc maxWorkItemSizes");
        return RC_Error;
    }
    if (!QueryDevice(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, mMaxWorkItemDims * sizeof(size_t),
                     mMaxWorkItemSizes.get())) {
        return RC_Error;
    }

    char vendorName[kVendorNameBytes] = {};
    if (!QueryDevice(device, CL_DEVICE_VENDOR, sizeof(vendorName), vendorName)) {
        return RC_Error;
    }
    vendorName[kVendorNameBytes - 1] = '\0';
    VLOGD("vendorName = %s", vendorName);

    // The whole name decides: "ARM Ltd" or "arm" are other vendors.
    if (strcmp(vendorName, "ARM") == 0) {
        mVendor = kVendorArm;
        // The lambda captures this, which stays valid because the handle can be neither copied nor
        // moved. Its parameters are in CreateClMemFn's order: context, host pointer, descriptor,
        // size.
        mCreateClMem = [this](cl_context context, const void* hostPtr, int fd, size_t size) {
            return CreateClMemARM(context, hostPtr, fd, size);
        };
        // The import entry point is an extension and has to be looked up for the chosen platform.
        // Without it no memory could be imported, so Init fails here rather than at the first
        // import.
        mImportMemoryARM = reinterpret_cast<ClImportMemoryArmFn>(
            clGetExtensionFunctionAddressForPlatform(platform, "clImportMemoryARM"));
        if (mImportMemoryARM == nullptr) {
            VLOGE("clImportMemoryARM failed!");
            return RC_Error;
        }
    } else if (strcmp(vendorName, "QUALCOMM") == 0) {
        mVendor = kVendorQualcomm;
        mCreateClMem = [this](cl_context context, const void* hostPtr, int fd, size_t size) {
            return CreateClMemQCOM(context, hostPtr, fd, size);
        };
    } else {
        // There is no import function for other vendors, so Init stops before a context is made.
        VLOGE("not support vendorName = %s", vendorName);
        return RC_NoImplementation;
    }

    // OpenCL reads key and value pairs up to a zero key. Clearing the array supplies that zero:
    // slot 2 ends the list on Qualcomm, slot 6 on ARM, where three pairs fill slots 0 to 5.
    mContextProps = {};
    mContextProps[0] = CL_CONTEXT_PLATFORM;
    mContextProps[1] = reinterpret_cast<cl_context_properties>(platform);
    if (mVendor == kVendorArm) {
        mContextProps[2] = kClPrintfCallbackArm;
        mContextProps[3] = reinterpret_cast<cl_context_properties>(&OpenCLHandle::PrintfCallback);
        mContextProps[4] = kClPrintfBufferSizeArm;
        mContextProps[5] = kPrintfBufferBytes;
    }

    // Going through ReleaseContext, instead of letting the reset below replace the old context,
    // also removes its imports from the cache.
    ReleaseContext();  // one left by an earlier failed Init
    mContext.reset(clCreateContext(mContextProps.data(), 1, &device, nullptr, nullptr, &status));
    if (status != CL_SUCCESS || !mContext) {
        VLOGE("clCreateContext error = %s", GetClErrorName(status));
        return RC_Error;
    }

    // The flag and the queue property must agree, since Call reads event times when mProfiling is
    // set and OpenCL supplies them only for a queue created with profiling. No out-of-order
    // property is passed, so commands run in order, as Call expects.
    mProfiling = profiling;
    mQueue.reset(clCreateCommandQueue(mContext.get(), device, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status));
    if (status != CL_SUCCESS || !mQueue) {
        VLOGE("clCreateCommandQueue error = %s", GetClErrorName(status));
        return RC_Error;
    }

    status = clGetDeviceInfo(device, CL_DEVICE_IMAGE_PITCH_ALIGNMENT, sizeof(uint32_t), &mImgClPitch, nullptr);
    if (status != CL_SUCCESS) {
        VLOGE("clGetDeviceInfo imgClPitch failed, error = %s", GetClErrorName(status));
        return RC_Error;
    }
    status = clGetDeviceInfo(device, kClDeviceExtMemPaddingInBytesQcom, sizeof(size_t), &mPaddingBytes, nullptr);
    if (status != CL_SUCCESS) {
        VLOGE("clGetDeviceInfo paddingBytes failed, error = %s", GetClErrorName(status));
        return RC_Error;
    }

    // The three image limits are used for the log line alone, yet a failed query still fails Init.
    size_t maxWidth = 0;
    size_t maxHeight = 0;
    size_t maxDepth = 0;
    if (!QueryDevice(device, CL_DEVICE_IMAGE3D_MAX_WIDTH, sizeof(size_t), &maxWidth)) {
        return RC_Error;
    }
    if (!QueryDevice(device, CL_DEVICE_IMAGE3D_MAX_HEIGHT, sizeof(size_t), &maxHeight)) {
        return RC_Error;
    }
    if (!QueryDevice(device, CL_DEVICE_IMAGE3D_MAX_DEPTH, sizeof(size_t), &maxDepth)) {
        return RC_Error;
    }

    VLOGI("maxWorkGroupSize = %d, maxWidth=%u, maxHeight=%u, maxDepth=%u", static_cast<int>(mMaxWorkGroupSize),
          static_cast<unsigned>(maxWidth), static_cast<unsigned>(maxHeight), static_cast<unsigned>(maxDepth));
    mInited = true;
    return 0;
}

// mBuiltFiles is emptied along with mPrograms, so that no file counts as built when its program is
// gone. The context may be released ahead of the queue, programs and events because OpenCL defers
// its deletion until the objects attached to it are released. Clearing mInited lets Init run
// again.
void OpenCLHandle::Deinit() {
    std::lock_guard<std::mutex> lock(mMutex);
    mBuiltFiles.clear();
    mDevice.reset();
    ReleaseContext();
    mQueue.reset();
    mPrograms.clear();
    mEvents.clear();
    mMaxWorkItemSizes.reset();
    mInited = false;
}

// The text is printed by its length, so it needs no terminating zero. The function is static
// because its address goes into the context properties as a plain function pointer.
void OpenCLHandle::PrintfCallback(const char* buffer, size_t length, size_t /*complete*/, void* /*userData*/) {
    VLOGI("\n%.*s", static_cast<int>(length), buffer);
}

// The descriptor is passed by address, as a dma-buf import requires; hostPtr serves only the
// failure message. status starts at -1, so a missing entry point is logged as a failure instead of
// as CL_SUCCESS.
cl_mem OpenCLHandle::CreateClMemARM(cl_context context, const void* hostPtr, int fd, size_t size) {
    const ClImportPropertiesArm props[3] = {kClImportTypeArm, kClImportTypeDmaBufArm, 0};
    cl_int status = -1;
    cl_mem mem = nullptr;
    if (mImportMemoryARM != nullptr) {
        mem = mImportMemoryARM(context, CL_MEM_READ_WRITE, props, &fd, size, &status);
    }
    return CheckedImport(__func__, mem, status, context, fd, hostPtr, size);
}

// The extension flag makes the driver read the host pointer argument as this descriptor record
// rather than as buffer contents. The record carries both the descriptor and the mapped address,
// and CL_MEM_USE_HOST_PTR makes the buffer use that memory instead of a copy.
cl_mem OpenCLHandle::CreateClMemQCOM(cl_context context, const void* hostPtr, int fd, size_t size) {
    ClMemIonHostPtrQcom ionHostPtr{};
    ionHostPtr.extHostPtr.allocationType = kClMemIonHostPtrQcom;
    ionHostPtr.extHostPtr.hostCachePolicy = kClMemHostIoCoherentQcom;
    ionHostPtr.ionFiledesc = fd;
    ionHostPtr.ionHostptr = const_cast<void*>(hostPtr);
    cl_int status = -1;
    cl_mem mem = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR | kClMemExtHostPtrQcom, size,
                                &ionHostPtr, &status);
    return CheckedImport(__func__, mem, status, context, fd, hostPtr, size);
}

}  // namespace vimora

// Splitting the caller's stacked masks and cropping each half to the image.
#include "core/mask_crop.h"

#include <cstring>

#include "shared/records.h"
#include "bounded/securec.h"
#include "log/log.h"

namespace vimora {
namespace {

constexpr const char* kCropFunc = "CropImageNew";

// Zeroes a copy that received nothing (or not every row), so the stages
// never see what the allocator left in it.
void ClearCopy(uint8_t* dst, size_t bytes) {
    if (bytes > 0 && memset_s(dst, bytes, 0, bytes) != EOK) {
        memset(dst, 0, bytes);  // above the bounded routine's limit
    }
}

// h rows of w bytes from src (advancing by srcStride) into a packed copy.
void CopyRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int32_t w, int32_t h) {
    const size_t rowBytes = static_cast<size_t>(w);
    for (int32_t row = 0; row < h; ++row) {
        uint8_t* out = dst + static_cast<size_t>(row) * rowBytes;
        if (memcpy_s(out, rowBytes, src + row * srcStride, rowBytes) != EOK) {
            VLOG_AS(kLogError, kCropFunc, "memcpy_s run failed!");
            ClearCopy(out, static_cast<size_t>(h - row) * rowBytes);
            return;
        }
    }
}

void LogInvalid(int32_t x, int32_t w, int32_t srcW, int32_t y, int32_t h, int32_t srcH) {
    VLOG_AS(kLogError, kCropFunc, "invalid parameter: startx[%d] dstW[%d] srcW[%d] startY[%d] dstH[%d] srcH[%d]", x, w,
            srcW, y, h, srcH);
}

}  // namespace

void SplitStackedMasks(AiLutInput* iParam) {
    iParam->mask.height = iParam->mask.height / 2;
    iParam->maskCropRect.h = iParam->maskCropRect.h / 2;
    const MaskPlane& m = iParam->mask;
    iParam->skinMask.width = m.width;
    iParam->skinMask.height = m.height;
    iParam->skinMask.wStride = m.wStride;
    iParam->skinMask.hStride = m.hStride;
    iParam->skinMask.data = m.data + static_cast<int64_t>(m.height) * m.wStride;
    const CropRect& r = iParam->maskCropRect;
    iParam->skinMaskCropRect.x = r.x;
    iParam->skinMaskCropRect.y = r.y;
    iParam->skinMaskCropRect.w = r.w;
    iParam->skinMaskCropRect.h = r.h;
    iParam->skinMaskCropRect.valid = r.valid;
}

TRetCode CropImageNew(const MaskPlane& plane, const CropRect& rect, const zla_algo_mem_allocator_t* allocator,
                      const char* ownerName, PoolBufferOwner<uint8_t>& out, int32_t& outW, int32_t& outH) {
    // The packed record's fields, copied once.
    const int32_t width = plane.width;
    const int32_t height = plane.height;
    const int32_t stride = plane.wStride;
    uint8_t* const data = plane.data;
    const bool useRect = rect.valid != 0;
    const int32_t w = useRect ? rect.w : width;
    const int32_t h = useRect ? rect.h : height;
    // Both factors are positive here (the input checks saw to it), so the
    // product is the size the copy needs.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    // A failed copy fails Init, whose message it is.
    out = PooledOrLog<uint8_t>(bytes, allocator, "Init", "Init", ownerName);
    if (!out) {
        return RC_Error;
    }
    if (useRect) {
        const int32_t x = rect.x;
        const int32_t y = rect.y;
        // Sums in 64 bits: a huge rectangle must not wrap into range.
        if (static_cast<int64_t>(x) + w > stride || static_cast<int64_t>(y) + h > height) {
            LogInvalid(x, w, width, y, h, height);
            ClearCopy(out.get(), bytes);
        } else {
            CopyRows(data + static_cast<int64_t>(y) * stride + x, stride, out.get(), w, h);
        }
    } else if (stride < width) {
        LogInvalid(0, width, width, 0, height, height);
        ClearCopy(out.get(), bytes);
    } else {
        CopyRows(data, stride, out.get(), width, height);
    }
    outW = w;
    outH = h;
    return RC_OK;
}

}  // namespace vimora

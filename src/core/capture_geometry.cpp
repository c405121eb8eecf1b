/*
 * Compares the sizes stated for an image and its mask with what the allocator reports for their
 * buffers, and limits row counts to the bytes held. An unknown buffer is treated differently by
 * each user of KnownBufferBytes: the image check refuses it, while the mask check and DumpableRows
 * carry on without a size limit.
 */
#include "core/capture_geometry.h"

#include <algorithm>

#include "log/log.h"

namespace vimora {
namespace {

// Size of the buffer the allocator knows at ptr, or -1 when it knows none.
int64_t KnownBufferBytes(const void* ptr, const zla_algo_mem_allocator_t& allocator) {
    if (ptr == nullptr || allocator.get_ibuf == nullptr) {
        return -1;
    }
    zla_ibuf* desc = allocator.get_ibuf(ptr);
    if (desc == nullptr || desc->get_size == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(desc->get_size(desc));
}

}  // namespace

// One full plane plus half of it: stride 1920 and height 1080 need 3110400 bytes. Sizes below 1
// give 0 before the unsigned casts could turn them into huge values. Even the largest int32_t
// factors, times 3, fit in 64 bits.
uint64_t ImageBytes(int32_t wStride, int32_t height) {
    if (wStride <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(wStride) * static_cast<uint64_t>(height) * 3u / 2u;
}

TRetCode CheckImageGeometry(const AiLutInput& in, const zla_algo_mem_allocator_t& allocator) {
    const int32_t width = in.width;
    const int32_t height = in.height;
    const int32_t wStride = in.wStride;
    if (width <= 0 || height <= 0 || wStride < width) {
        VLOGE("Error! invalid image geometry! width = %d, height = %d, wStride = %d\n", width, height, wStride);
        return RC_Error;
    }
    uint8_t* const yuvImg = in.yuvImg;
    // Without an image only the dimensions are checked.
    if (yuvImg == nullptr) {
        return RC_OK;
    }
    const int64_t have = KnownBufferBytes(yuvImg, allocator);
    // An unknown size has to leave here: cast to unsigned below, -1 would exceed every need.
    if (have < 0) {
        VLOGE("Error! yuvImg = %p is not a buffer of the allocator!\n", static_cast<void*>(yuvImg));
        return RC_Error;
    }
    const uint64_t need = ImageBytes(wStride, height);
    if (static_cast<uint64_t>(have) < need) {
        VLOGE("Error! image larger than its buffer! wStride = %d, height = %d need %llu bytes, yuvImg holds %lld\n",
              wStride, height, static_cast<unsigned long long>(need), static_cast<long long>(have));
        return RC_Error;
    }
    return RC_OK;
}

TRetCode CheckMaskGeometry(const AiLutInput& in, const zla_algo_mem_allocator_t& allocator) {
    const int32_t wStride = in.mask.wStride;
    const int32_t rows = in.mask.height;
    const int64_t have = KnownBufferBytes(in.mask.data, allocator);
    // One factor is widened before multiplying, since 65536 times 65536 would overflow 32 bits. A
    // size that is unknown or not positive skips the comparison.
    if (have >= 0 && wStride > 0 && rows > 0 && static_cast<int64_t>(wStride) * rows > have) {
        VLOGE("Error! mask larger than its buffer! wStride = %d, height = %d, mask.data holds %lld\n", wStride, rows,
              static_cast<long long>(have));
        return RC_Error;
    }
    const CropRect& r = in.maskCropRect;
    // The rectangle's numbers are looked at only when it is marked valid.
    if (r.valid != 0) {
        const int32_t x = r.x;
        const int32_t y = r.y;
        const int32_t w = r.w;
        const int32_t h = r.h;
        if (x < 0 || y < 0 || w <= 0 || h <= 0) {
            VLOGE("Error! invalid mask crop rectangle! (%d, %d, %d, %d)\n", x, y, w, h);
            return RC_Error;
        }
    }
    return RC_OK;
}

int32_t DumpableRows(const void* data, double rowBytes, int32_t rows, const zla_algo_mem_allocator_t& allocator) {
    const int64_t have = KnownBufferBytes(data, allocator);
    // Written as a negated comparison so that a NaN row size also returns rows unchanged.
    if (have < 0 || !(rowBytes > 0.0) || rows <= 0) {
        return rows;
    }
    const double fit = static_cast<double>(have) / rowBytes;
    // Rounds down to whole rows: 1000 bytes at 150.0 per row give 6 of 10 rows. The cast happens
    // only when fit is below rows, so the result fits an int32_t.
    return fit < rows ? static_cast<int32_t>(fit) : rows;
}

}  // namespace vimora

// Box filter by running sums. Acol[x] holds the sum of column x over the
// rows of the current window; each new row adds the row entering the window
// and subtracts the row leaving it (mirrored at the borders), then the row
// sum runs along Acol the same way.
#include "stages/masks/mean_blur_cpu.h"

#include <algorithm>
#include <cstddef>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "bounded/securec.h"
#include "log/log.h"

namespace vimora {

namespace {

// Adds the row `add` and subtracts the row `sub` (null: none) into Acol.
void UpdateColumns(int32_t* acol, const uint8_t* add, const uint8_t* sub, int width) {
    if (sub == nullptr) {
        for (int x = 0; x < width; ++x) {
            acol[x] += add[x];
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        acol[x] += static_cast<int32_t>(add[x]) - static_cast<int32_t>(sub[x]);
    }
}

// One output row from the column sums: radius r, divisor d, mirrored ends.
// The running sum is 64-bit so that no window size overflows it.
void RowFromColumns(uint8_t* out, const int32_t* acol, int width, int r, int64_t d) {
    int64_t s = acol[0];
    for (int t = 1; t <= r; ++t) {
        s += 2 * static_cast<int64_t>(acol[t]);
    }
    out[0] = static_cast<uint8_t>(s / d);
    for (int x = 1; x < width; ++x) {
        s -= x <= r ? acol[r + 1 - x] : acol[x - r - 1];
        s += (x <= r || x < width - r) ? acol[x + r] : acol[2 * width - 1 - x - r];
        out[x] = static_cast<uint8_t>(s / d);
    }
}

}  // namespace

TRetCode ImgMeanBlur(const uint8_t* inputData, const uint8_t* guideImg, uint8_t* outputData, int width, int height,
                     int kernelSize, const zla_algo_mem_allocator_t* allocator) {
    if (inputData == nullptr || guideImg == nullptr || outputData == nullptr || allocator == nullptr) {
        VLOGE("nullptr! inputData=%p, guideImg=%p, outputData=%p, allocator=%p\n", static_cast<const void*>(inputData),
              static_cast<const void*>(guideImg), static_cast<void*>(outputData), static_cast<const void*>(allocator));
        return RC_NullPointer;
    }
    // A kernel below 1 has no window (and a zero divisor); a negative width
    // has no column-sum row.
    if (width < 0 || kernelSize < 1) {
        VLOGE("invalid size! width = %d, height = %d, kernelSize = %d\n", width, height, kernelSize);
        return RC_InvalidArgument;
    }
    PoolBufferOwner<int32_t> acolUnq =
        MakeMemPoolUniquePtr<int32_t>(static_cast<size_t>(width), allocator, "ImgMeanBlur", MallocParam());
    if (!acolUnq) {
        VLOGE("Error! buffer failed, Acol = %p", static_cast<void*>(acolUnq.get()));
        return RC_Error;
    }
    int32_t* acol = acolUnq.get();
    const size_t acolBytes = static_cast<size_t>(width) * sizeof(int32_t);
    if (memset_s(acol, acolBytes, 0, acolBytes) != 0) {
        VLOGE("Acol memset_s failed!");
        return RC_Error;
    }
    if (height < 1) {
        return 0;
    }
    const int r = (kernelSize - 1) / 2;
    // The window stays inside the image: at most (n - 1) / 2 on each side.
    const int rx = std::min(r, (width - 1) / 2);
    const int ry = std::min(r, (height - 1) / 2);
    const int64_t d = (rx == r && ry == r) ? static_cast<int64_t>(kernelSize) * kernelSize
                                           : static_cast<int64_t>(2 * rx + 1) * (2 * ry + 1);
    const size_t w = static_cast<size_t>(width);
    auto row = [&](int y) { return inputData + static_cast<size_t>(y) * w; };

    for (int y = 0; y < height; ++y) {
        if (y == 0) {
            UpdateColumns(acol, row(0), nullptr, width);
            for (int t = 1; t <= ry; ++t) {
                UpdateColumns(acol, row(t), nullptr, width);
                UpdateColumns(acol, row(t), nullptr, width);
            }
        } else if (y <= ry) {
            UpdateColumns(acol, row(y + ry), row(ry + 1 - y), width);
        } else if (y < height - ry) {
            UpdateColumns(acol, row(y + ry), row(y - ry - 1), width);
        } else {
            UpdateColumns(acol, row(2 * height - 1 - ry - y), row(y - ry - 1), width);
        }
        RowFromColumns(outputData + static_cast<size_t>(y) * w, acol, width, rx, d);
    }
    return 0;
}

}  // namespace vimora

// Default local sizes: the largest divisor of a global size that the device's
// per-dimension work-item limit allows.
#include <algorithm>
#include <functional>
#include <new>

#include "log/log.h"
#include "gpu/opencl_handle.h"

namespace vimora {

std::unique_ptr<std::vector<size_t>> OpenCLHandle::GetFactors(size_t n) {
    try {
        auto factors = std::make_unique<std::vector<size_t>>();
        if (n == 0) {
            return factors;  // no divisors: callers fall back to 1
        }
        size_t i = 1;
        do {
            if (n % i == 0) {
                factors->push_back(i);
                if (n / i != i) {
                    factors->push_back(n / i);
                }
            }
            ++i;
        } while (i <= n / i);
        std::sort(factors->begin(), factors->end(), std::greater<size_t>());
        return factors;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<std::vector<size_t>> OpenCLHandle::GetMaxLocalWorkSizes(size_t total) const {
    std::unique_ptr<std::vector<size_t>> factors = GetFactors(total);
    if (!factors) {
        VLOGE("failed to getFactors");
        return nullptr;
    }
    // After Deinit the limits are gone while their count stays.
    if (!mMaxWorkItemSizes && mMaxWorkItemDims > 0) {
        VLOGE("maxWorkItemSizes is null, dims = %zu", mMaxWorkItemDims);
        return nullptr;
    }
    try {
        auto sizes = std::make_unique<std::vector<size_t>>();
        for (size_t d = 0; d < mMaxWorkItemDims; ++d) {
            size_t chosen = 1;
            for (size_t f : *factors) {
                if (f <= mMaxWorkItemSizes[d]) {
                    chosen = f;
                    break;
                }
            }
            sizes->push_back(chosen);
        }
        return sizes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace vimora

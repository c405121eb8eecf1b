// The import cache under concurrent use: two workers take memory objects
// for buffers of shared and private allocations while a third empties the
// cache, as DeinitGPU of another core object may.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camalloc.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/gpu_bringup.h"
#include "support/gpu_test_support.h"

namespace {

using vimora::ClMemSharedPtr;
using vimora::OpenCLClMemManager;
using vimora::OpenCLHandle;

TEST(ImportCacheThreads, ConcurrentRequestsAndClearsStayConsistent) {
    OpenCLHandle handle;
    ASSERT_EQ(handle.Init(false), 0);
    camalloc::AllocationId shared = camalloc::CreateAllocation(0x10000);
    std::vector<void*> sharedBuffers;
    // Offsets 0x1000 to 0xF000 give 15 buffers. Offset 0 is left out because such a buffer does
    // not put an import into the cache.
    for (size_t off = 0x1000; off < 0x10000; off += 0x1000) {
        sharedBuffers.push_back(camalloc::AddBuffer(shared, off, 0x1000));
    }
    auto& manager = OpenCLClMemManager::GetInstance();
    std::atomic<int> bad{0};
    std::atomic<bool> stop{false};
    // Every third request is for the worker's own allocation, the others for the shared one, so
    // the two threads meet on one cache entry and also add entries of their own.
    auto worker = [&](int seed) {
        camalloc::AllocationId own = camalloc::CreateAllocation(0x4000);
        void* ownBuffer = camalloc::AddBuffer(own, 0x2000, 0x800);
        for (int i = 0; i < 200; ++i) {
            void* ptr = (i % 3 == 0) ? ownBuffer : sharedBuffers[(i + seed) % sharedBuffers.size()];
            const zla_ibuf* ibuf = camalloc::Allocator()->get_ibuf(ptr);
            ClMemSharedPtr mem =
                manager.GetSharedPtrClMem(ibuf, camalloc::Allocator(), handle.mContext.get(), handle.mCreateClMem);
            size_t size = 0;
            // A request that overlaps a clear must still return a usable object of the buffer's
            // size. Failures are only counted here and checked on the main thread.
            if (!mem || clGetMemObjectInfo(mem.get(), CL_MEM_SIZE, sizeof(size), &size, nullptr) != CL_SUCCESS ||
                size != ibuf->get_size(const_cast<zla_ibuf*>(ibuf))) {
                ++bad;
            }
        }
        camalloc::ReleaseAllocation(own);
    };
    std::thread clearer([&] {
        while (!stop.load()) {
            manager.ClearCache();
        }
    });
    std::thread a(worker, 0);
    std::thread b(worker, 7);
    // The workers are joined before stop is set, so the clearing goes on for as long as requests
    // are made.
    a.join();
    b.join();
    stop = true;
    clearer.join();
    EXPECT_EQ(bad.load(), 0);
    // Drops what the last requests left in the cache, so that the counts below can reach zero.
    vimora::DeinitGPU(&handle);
    camalloc::ReleaseAllocation(shared);
    EXPECT_EQ(VimoraClLayerLiveObjects(), 0u);
    EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);
}

}  // namespace

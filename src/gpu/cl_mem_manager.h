// Turns the caller's shared-memory buffers into OpenCL memory objects
// without copying: each allocation is imported once per context through the
// vendor's zero-copy factory (the base, kept in a process-wide cache) and
// every buffer in it is a sub-buffer of that base. Also offers image,
// sampler and weight-image helpers.
#pragma once

#include <CL/cl.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "gpu/cl_owner.h"
#include "gpu/opencl_handle.h"
#include "vimora/vimora.h"

namespace vimora {

class OpenCLClMemManager {
public:
    static OpenCLClMemManager& GetInstance();

    // The memory object for one buffer: the base of its allocation when the
    // buffer starts at offset 0, otherwise a sub-buffer of the (cached) base.
    // The allocator is accepted and not used.
    ClMemSharedPtr GetSharedPtrClMem(const zla_ibuf* ibuf, const zla_algo_mem_allocator_t* allocator,
                                     cl_context context, const OpenCLHandle::CreateClMemFn& factory);

    static unsigned GetChannel(unsigned order);
    static size_t GetElementSize(unsigned type);

    // A 2-D image over an existing buffer whose rows are stride pixels.
    ClMemSharedPtr GetImage2DSharedPtrClMem(const ClMemSharedPtr& buffer, unsigned width, unsigned height,
                                            unsigned stride, unsigned order, unsigned type, cl_context context);

    // Width rounded up to alignment (at least 512) and the total bytes plus
    // padding, for CL_RGBA or the NV12 order; 1 if the width changed, 0 if
    // not, -1 for any other order.
    static int AlignClSize(size_t width, size_t height, cl_image_format format, size_t alignment, size_t padding,
                           size_t& alignedWidth, size_t& alignedHeight, size_t& totalSize);

    // A buffer or an image over a whole descriptor through the dma-buf host
    // pointer; nothing is cached.
    ClMemSharedPtr CreatClMemFromIbuf(const zla_ibuf* ibuf, cl_mem_flags flags, cl_context const& context);
    ClMemSharedPtr CreatClImgFromIbuf(const zla_ibuf* ibuf, cl_image_format format, cl_image_desc desc,
                                      cl_mem_flags flags, cl_context& context);
    // A 2-D image over a buffer (width and height from desc).
    ClMemSharedPtr CreateClImgFromClMem(cl_mem source, unsigned order, unsigned type, cl_mem_flags flags,
                                        cl_image_desc desc, cl_context context);
    ClSamplerSharedPtr CreatClSampler(unsigned normalizedCoords, unsigned addressingMode, unsigned filterMode,
                                      cl_context context);
    // A square half-float weight image of size x size words, copied.
    ClMemSharedPtr CreatClConvKernel(unsigned short* weights, size_t size, size_t flags, cl_context& context);

    // Drops every cached import, of every context (DeinitGPU).
    void ClearCache();
    // Drops the cached imports of one context; called whenever a context is
    // released, so a later context at the same address starts empty.
    void DropContext(cl_context context);
    // The cached base of one allocation in one context, or null; for tests
    // and diagnostics (the cache keeps its own reference).
    cl_mem CachedBaseOf(cl_context context, uint32_t fd) const;
    // Number of contexts that have an entry in the cache (empty or not).
    size_t CachedContextCount() const;

private:
    // An imported allocation and the identity of the file it was imported
    // from, so a descriptor number reused for another allocation is not
    // mistaken for it.
    struct CachedBase {
        ClMemSharedPtr base;
        dev_t device = 0;
        ino_t inode = 0;
    };

    OpenCLClMemManager() = default;

    // Imported allocations, per context, by the descriptor's file descriptor.
    std::map<cl_context, std::map<uint32_t, CachedBase>> mCache;
    mutable std::mutex mLock;  // guards mCache only
};

}  // namespace vimora

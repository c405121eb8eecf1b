// The import cache: each shared allocation is imported once per context
// through the vendor's zero-copy factory, and its buffers are handed out as
// sub-buffers of that base.
#include <sys/stat.h>

#include "log/log.h"
#include "gpu/cl_error_name.h"
#include "gpu/cl_mem_manager.h"

namespace vimora {

namespace {

// The descriptor's operations take a non-const self.
zla_ibuf* Self(const zla_ibuf* ibuf) { return const_cast<zla_ibuf*>(ibuf); }

// Identity of the file behind a descriptor number; zeros if it is not open.
void FileIdentity(int fd, dev_t* device, ino_t* inode) {
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        *device = st.st_dev;
        *inode = st.st_ino;
    } else {
        *device = 0;
        *inode = 0;
    }
}

}  // namespace

OpenCLClMemManager& OpenCLClMemManager::GetInstance() {
    static OpenCLClMemManager instance;
    return instance;
}

ClMemSharedPtr OpenCLClMemManager::GetSharedPtrClMem(const zla_ibuf* ibuf,
                                                     const zla_algo_mem_allocator_t* /*allocator*/, cl_context context,
                                                     const OpenCLHandle::CreateClMemFn& factory) {
    if (ibuf == nullptr) {
        VLOGE("ibuf is nullptr! mContext = %p", static_cast<void*>(context));
        return ClMemSharedPtr();
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCache[context];
    }
    const uint32_t key = static_cast<uint32_t>(ibuf->get_fd(Self(ibuf)));
    dev_t device = 0;
    ino_t inode = 0;
    FileIdentity(static_cast<int>(key), &device, &inode);

    ClMemSharedPtr base;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto& entries = mCache[context];
        auto it = entries.find(key);
        if (it != entries.end() && it->second.device == device && it->second.inode == inode) {
            base = it->second.base;
        }
    }
    const bool isNew = !base;
    if (isNew) {
        const uint32_t size = ibuf->get_alloc_size(Self(ibuf));
        void* hostPtr = ibuf->get_vaddr(Self(ibuf));
        base = factory ? MakeSharedClMem(factory(context, hostPtr, static_cast<int>(key), size)) : ClMemSharedPtr();
        if (!base) {
            VLOGE("create cl_mem failed! baseClMem = %p, mContext = %p, fd = %d, ibuf = %p, ptr = %p, bufSize = %d",
                  static_cast<void*>(nullptr), static_cast<void*>(context), static_cast<int>(key),
                  static_cast<const void*>(ibuf), hostPtr, static_cast<int>(size));
            return ClMemSharedPtr();
        }
    }

    const uint32_t offset = ibuf->get_offset(Self(ibuf));
    if (offset == 0) {
        return base;  // a fresh base for offset 0 is not cached
    }
    cl_buffer_region region{offset, ibuf->get_size(Self(ibuf))};
    cl_int status = -1;
    ClMemSharedPtr sub = MakeSharedClMem(
        clCreateSubBuffer(base.get(), CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &status));
    if (!sub || status != CL_SUCCESS) {
        VLOGE("clCreateSubBuffer failed! subClMem = %p, status = %s, mContext = %p", static_cast<void*>(sub.get()),
              GetClErrorName(status), static_cast<void*>(context));
        return ClMemSharedPtr();
    }
    if (isNew) {
        std::lock_guard<std::mutex> lock(mLock);
        mCache[context][key] = CachedBase{base, device, inode};
    }
    return sub;
}

void OpenCLClMemManager::ClearCache() {
    // The bases are released after the lock is let go.
    std::map<cl_context, std::map<uint32_t, CachedBase>> dropped;
    {
        std::lock_guard<std::mutex> lock(mLock);
        dropped.swap(mCache);
    }
}

void OpenCLClMemManager::DropContext(cl_context context) {
    std::map<uint32_t, CachedBase> dropped;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mCache.find(context);
        if (it == mCache.end()) {
            return;
        }
        dropped.swap(it->second);
        mCache.erase(it);
    }
}

cl_mem OpenCLClMemManager::CachedBaseOf(cl_context context, uint32_t fd) const {
    std::lock_guard<std::mutex> lock(mLock);
    auto ctx = mCache.find(context);
    if (ctx == mCache.end()) {
        return nullptr;
    }
    auto entry = ctx->second.find(fd);
    return entry == ctx->second.end() ? nullptr : entry->second.base.get();
}

size_t OpenCLClMemManager::CachedContextCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCache.size();
}

}  // namespace vimora

// Zero-copy import of the caller's shared buffers, the import cache, the
// image and sampler helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camalloc.h"
#include "gpu/cl_mem_manager.h"
#include "gpu/gpu_bringup.h"
#include "gpu/opencl_handle.h"
#include "support/gpu_test_support.h"
#include "support/test_support.h"

namespace {

using vimora::ClMemSharedPtr;
using vimora::OpenCLClMemManager;
using vimora::OpenCLHandle;
using vimora_test::LogCapture;

// 238 is higher than any value the kernel writes here (0 to 99), so an untouched byte cannot pass
// for a written one.
constexpr unsigned char kSentinel = 0xEE;
// Also the global size that Write launches, so it sets how many bytes change.
constexpr size_t kKernelItems = 100;  // initKernel writes i into byte i

// Each test runs against one context with the kernels built, and `imports` counts how often the
// cache had to go to the driver. TearDown then demands that no OpenCL object or import is left.
// Pointers and handles local to a test body are destroyed before that check, so what it finds is
// held by the cache or leaked.
class Import : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(handle.Init(false), 0);
        ASSERT_EQ(handle.BuildCLFile(gpu_test::KernelBinaryPath()), 0);
        // Counts the imports while keeping the vendor's factory.
        factory = [this](cl_context ctx, const void* host, int fd, size_t size) {
            // Counted before the vendor's factory runs, so a failed import counts too.
            ++imports;
            // mCreateClMem is read from the handle at each call, not copied, so this wrapper keeps
            // working after a test has shut the handle down and initialised it again.
            return handle.mCreateClMem(ctx, host, fd, size);
        };
    }
    void TearDown() override {
        // Empties the import cache as well as releasing the handle. A test may have called it
        // already.
        vimora::DeinitGPU(&handle);
        EXPECT_EQ(VimoraClLayerLiveObjects(), 0u);
        EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);
    }

    const zla_ibuf* Ibuf(const void* ptr) const { return camalloc::Allocator()->get_ibuf(ptr); }

    // Takes the same route as production code but through the counting factory: `imports` grows
    // when a base is created and stays put when one is found in the cache.
    ClMemSharedPtr Get(const void* ptr) {
        return OpenCLClMemManager::GetInstance().GetSharedPtrClMem(Ibuf(ptr), camalloc::Allocator(),
                                                                   handle.mContext.get(), factory);
    }

    uint32_t FdOf(const void* ptr) const {
        const zla_ibuf* ib = Ibuf(ptr);
        // The accessors take a non-const descriptor, hence the cast. The descriptor number, as an
        // unsigned value, is what the cache is looked up by within a context.
        return static_cast<uint32_t>(ib->get_fd(const_cast<zla_ibuf*>(ib)));
    }

    // Looks up the base of the whole allocation in the fixture's context, so every buffer of one
    // allocation gets the same answer. Returns 1 or 0, to be compared like a count.
    size_t CachedFor(const void* ptr) {
        return OpenCLClMemManager::GetInstance().CachedBaseOf(handle.mContext.get(), FdOf(ptr)) != nullptr ? 1 : 0;
    }

    // Runs initKernel over the memory object and waits.
    void Write(const ClMemSharedPtr& mem) {
        OpenCLHandle::WorkGroup wg;
        ASSERT_EQ(wg.SetWithDefaultLocal(handle, static_cast<int>(kKernelItems)), 0);
        const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem.get())};
        ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
        // Waits for the kernel, so the caller may read the memory from the CPU or drop the memory
        // object as soon as this returns.
        ASSERT_EQ(handle.Finish(), 0);
    }

    static size_t MemSize(const ClMemSharedPtr& mem) {
        // Stays 0 if the query fails, which then shows up as a size mismatch in the caller's
        // check.
        size_t size = 0;
        clGetMemObjectInfo(mem.get(), CL_MEM_SIZE, sizeof(size), &size, nullptr);
        return size;
    }

    OpenCLHandle handle;
    OpenCLHandle::CreateClMemFn factory;
    int imports = 0;
};

// The kernel writes through both sub-buffers straight into the caller's
// memory; every byte outside the two written ranges keeps its sentinel.
TEST_F(Import, BuffersOfOneAllocationShareOneImport) {
    const size_t allocBytes = 0x10000;
    camalloc::AllocationId id = camalloc::CreateAllocation(allocBytes);
    auto* a = static_cast<unsigned char*>(camalloc::AddBuffer(id, 0x1000, 0x1000));
    auto* b = static_cast<unsigned char*>(camalloc::AddBuffer(id, 0x8000, 0x2000));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The first buffer lies 0x1000 into the allocation, so stepping back by that much gives its
    // start.
    unsigned char* base = a - 0x1000;
    // Fills the gaps between the buffers as well, so a write at a wrong offset is caught wherever
    // in the allocation it lands.
    memset(base, kSentinel, allocBytes);
    {
        // The inner block ends the life of both sub-buffers before the memory and the remaining
        // imports are examined.
        VimoraClLayerResetCounts();
        ClMemSharedPtr memA = Get(a);
        ASSERT_TRUE(memA);
        EXPECT_EQ(imports, 1);
        // The vendor's own zero-copy path: the ARM import or the ION record.
        EXPECT_EQ(VimoraClLayerCallCount("clImportMemoryARM"), gpu_test::IsArm() ? 1u : 0u);
        EXPECT_EQ(VimoraClLayerCallCount("IonHostPtr"), gpu_test::IsArm() ? 0u : 1u);
        EXPECT_EQ(VimoraClLayerCallCount("DmaBufHostPtr"), 0u);
        EXPECT_EQ(CachedFor(a), 1u);
        ClMemSharedPtr memB = Get(b);
        ASSERT_TRUE(memB);
        EXPECT_EQ(imports, 1);  // found in the cache
        // Two different objects over one base: each request gets a sub-buffer with its own offset
        // and size, as the next two checks show, not the 0x10000 bytes of the allocation.
        EXPECT_NE(memA.get(), memB.get());
        EXPECT_EQ(MemSize(memA), 0x1000u);
        EXPECT_EQ(MemSize(memB), 0x2000u);
        Write(memA);
        Write(memB);
    }
    for (size_t off = 0; off < allocBytes; ++off) {
        const bool written =
            (off >= 0x1000 && off < 0x1000 + kKernelItems) || (off >= 0x8000 && off < 0x8000 + kKernelItems);
        // Both buffers start at a multiple of 0x1000, so the mask turns an offset into the item
        // number: 0x8005 gives 5, the value that item 5 wrote.
        const unsigned char want = written ? static_cast<unsigned char>(off & 0xFFF) : kSentinel;
        ASSERT_EQ(base[off], want) << "offset 0x" << std::hex << off;
    }
    // The base lives on in the cache after the sub-buffers are gone.
    EXPECT_EQ(VimoraClLayerLiveImports(), 1u);
    EXPECT_EQ(imports, 1);
    camalloc::ReleaseAllocation(id);
}

// A buffer at offset 0 needs no sub-buffer and is handed the import itself. With nothing cached
// for the allocation, each request makes a new import that belongs to the caller alone.
TEST_F(Import, OffsetZeroGetsAFreshUncachedBase) {
    const size_t allocBytes = 0x3000;
    camalloc::AllocationId id = camalloc::CreateAllocation(allocBytes);
    auto* whole = static_cast<unsigned char*>(camalloc::AddBuffer(id, 0, 0x100));
    ASSERT_NE(whole, nullptr);
    // The buffer is only 0x100 bytes long but starts at offset 0, so its address is also that of
    // the whole allocation.
    memset(whole, kSentinel, allocBytes);
    {
        ClMemSharedPtr first = Get(whole);
        ClMemSharedPtr second = Get(whole);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        // Two requests for the same pointer and two imports, because the first one was not cached.
        EXPECT_EQ(imports, 2);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(MemSize(first), allocBytes);  // the whole allocation, not the buffer
        EXPECT_EQ(CachedFor(whole), 0u);
        Write(second);
    }
    EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);  // nothing kept once dropped
    // Covers the 100 bytes written through `second` and as many after them, which must be
    // unchanged.
    for (size_t i = 0; i < 2 * kKernelItems; ++i) {
        ASSERT_EQ(whole[i], i < kKernelItems ? i : kSentinel) << i;
    }
    camalloc::ReleaseAllocation(id);
}

TEST_F(Import, DeinitGPUEmptiesTheCache) {
    camalloc::AllocationId id = camalloc::CreateAllocation(0x4000);
    void* buf = camalloc::AddBuffer(id, 0x1000, 0x1000);
    // The returned pointer is a temporary and gone at the end of the statement; from here on the
    // cache alone keeps the import.
    ASSERT_TRUE(Get(buf));
    EXPECT_EQ(CachedFor(buf), 1u);
    vimora::DeinitGPU(&handle);
    EXPECT_EQ(OpenCLClMemManager::GetInstance().CachedContextCount(), 0u);
    EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);

    // The kernels are not built again, as this test launches none.
    ASSERT_EQ(handle.Init(false), 0);
    ASSERT_TRUE(Get(buf));
    // The first request after the restart has to import again, and the one after it finds that
    // base in the cache, so the count stays at 2.
    EXPECT_EQ(imports, 2);
    ASSERT_TRUE(Get(buf));
    EXPECT_EQ(imports, 2);
    camalloc::ReleaseAllocation(id);
}

// The cache is per context: another context imports the allocation for
// itself. A buffer at offset 0 of an allocation already cached gets that
// cached base, without an import.
TEST_F(Import, EachContextImportsForItselfAndOffsetZeroFindsTheCachedBase) {
    camalloc::AllocationId id = camalloc::CreateAllocation(0x4000);
    void* whole = camalloc::AddBuffer(id, 0, 0x100);
    void* inner = camalloc::AddBuffer(id, 0x1000, 0x1000);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(inner, nullptr);
    OpenCLHandle other;
    ASSERT_EQ(other.Init(false), 0);
    ASSERT_NE(other.mContext.get(), handle.mContext.get());
    auto& m = OpenCLClMemManager::GetInstance();
    // Each context needs a factory from its own handle. Both wrappers raise the same counter, so
    // `imports` is the total over the two contexts.
    const OpenCLHandle::CreateClMemFn otherFactory = [&](cl_context ctx, const void* host, int fd, size_t size) {
        ++imports;
        return other.mCreateClMem(ctx, host, fd, size);
    };
    // The allocation has the same descriptor number in both contexts, so the number alone cannot
    // tell their bases apart.
    const uint32_t fd = FdOf(inner);
    auto cachedBase = [&](cl_context ctx) { return m.CachedBaseOf(ctx, fd); };
    // Asks the driver which context an object belongs to, independently of what the cache
    // believes.
    auto contextOf = [](const ClMemSharedPtr& mem) {
        cl_context ctx = nullptr;
        clGetMemObjectInfo(mem.get(), CL_MEM_CONTEXT, sizeof(ctx), &ctx, nullptr);
        return ctx;
    };
    {
        ClMemSharedPtr mine = Get(inner);
        ClMemSharedPtr theirs =
            m.GetSharedPtrClMem(Ibuf(inner), camalloc::Allocator(), other.mContext.get(), otherFactory);
        ASSERT_TRUE(mine);
        ASSERT_TRUE(theirs);
        // One import for each context, although the allocation is the same.
        EXPECT_EQ(imports, 2);
        EXPECT_EQ(contextOf(mine), handle.mContext.get());
        EXPECT_EQ(contextOf(theirs), other.mContext.get());
        ASSERT_NE(cachedBase(handle.mContext.get()), nullptr);
        ASSERT_NE(cachedBase(other.mContext.get()), nullptr);
        EXPECT_NE(cachedBase(handle.mContext.get()), cachedBase(other.mContext.get()));

        // The order matters: the request for `inner` has already cached a base, and without it
        // this one would import afresh.
        ClMemSharedPtr base = Get(whole);
        ASSERT_TRUE(base);
        EXPECT_EQ(imports, 2);
        // The very object held by the cache, not a sub-buffer of it, which is why its size below
        // is 0x4000 and not the buffer's 0x100.
        EXPECT_EQ(base.get(), cachedBase(handle.mContext.get()));
        EXPECT_EQ(MemSize(base), 0x4000u);
    }
    // The objects made in this context went out of scope with the block above, so none is still in
    // use.
    other.Deinit();
    camalloc::ReleaseAllocation(id);
}

// A context released without DeinitGPU, by Deinit or by the handle's
// destructor (after a failed InitGPU the core may only destroy the handle),
// takes its cached imports with it: the import goes back to the driver at
// once, and a later context, wherever it is created, imports afresh.
TEST_F(Import, ReleasingAContextDropsItsCachedImports) {
    camalloc::AllocationId id = camalloc::CreateAllocation(0x4000);
    void* inner = camalloc::AddBuffer(id, 0x1000, 0x1000);
    ASSERT_NE(inner, nullptr);
    auto& m = OpenCLClMemManager::GetInstance();
    const struct {
        const char* path;
        bool destroy;
    } cases[] = {{"Deinit", false}, {"destructor", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto other = std::make_unique<OpenCLHandle>();
        ASSERT_EQ(other->Init(false), 0);
        // Kept as a plain value so that the cache can still be asked about this context after it
        // has been released.
        const cl_context released = other->mContext.get();
        int otherImports = 0;
        const OpenCLHandle::CreateClMemFn counting = [&](cl_context ctx, const void* host, int fd, size_t size) {
            ++otherImports;
            return other->mCreateClMem(ctx, host, fd, size);
        };
        // The returned pointer is dropped at once, which leaves the cache as the only holder of
        // the import.
        ASSERT_TRUE(m.GetSharedPtrClMem(Ibuf(inner), camalloc::Allocator(), released, counting));
        ASSERT_NE(m.CachedBaseOf(released, FdOf(inner)), nullptr);
        EXPECT_EQ(VimoraClLayerLiveImports(), 1u);  // held by the cache alone
        // Taken while the context still has its entry, so exactly one fewer is expected after the
        // release.
        const size_t contextsBefore = m.CachedContextCount();

        if (c.destroy) {
            other.reset();
        } else {
            other->Deinit();
        }
        EXPECT_EQ(m.CachedBaseOf(released, FdOf(inner)), nullptr);
        EXPECT_EQ(m.CachedContextCount(), contextsBefore - 1);
        EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);

        // A new context gets its own import, never the released one's base.
        OpenCLHandle next;
        // Created only after the old context is gone, so the driver may place it at the same
        // address. An entry left behind under that address would then be taken for this context's
        // own.
        ASSERT_EQ(next.Init(false), 0);
        int nextImports = 0;
        const OpenCLHandle::CreateClMemFn nextFactory = [&](cl_context ctx, const void* host, int fd, size_t size) {
            ++nextImports;
            return next.mCreateClMem(ctx, host, fd, size);
        };
        {
            ClMemSharedPtr mem =
                m.GetSharedPtrClMem(Ibuf(inner), camalloc::Allocator(), next.mContext.get(), nextFactory);
            ASSERT_TRUE(mem);
            EXPECT_EQ(nextImports, 1);
            cl_context owner = nullptr;
            clGetMemObjectInfo(mem.get(), CL_MEM_CONTEXT, sizeof(owner), &owner, nullptr);
            EXPECT_EQ(owner, next.mContext.get());
        }
        // Still the one import from before the release. `counting` refers to `other`, which is
        // null by now in the destructor case, so nothing may call it any more.
        EXPECT_EQ(otherImports, 1);
    }
    EXPECT_EQ(gpu_test::SettledLiveImports(), 0u);  // each `next` dropped its own on destruction
    // The fixture's own context imported nothing in this test, so not a single context may have an
    // entry.
    EXPECT_EQ(m.CachedContextCount(), 0u);
    camalloc::ReleaseAllocation(id);
}

// The allocator closes a released allocation's descriptor and the next
// allocation may get the same number: it must not be served the old base.
TEST_F(Import, ReusedDescriptorNumberIsImportedAgain) {
    camalloc::AllocationId first = camalloc::CreateAllocation(0x4000);
    void* old = camalloc::AddBuffer(first, 0x1000, 0x1000);
    const zla_ibuf* oldIbuf = Ibuf(old);
    // Read before the allocation is released, while its descriptor is still there to ask.
    const int oldFd = oldIbuf->get_fd(const_cast<zla_ibuf*>(oldIbuf));
    // Leaves a cached base under the old descriptor number, the entry that must not be used later.
    ASSERT_TRUE(Get(old));
    camalloc::ReleaseAllocation(first);

    camalloc::AllocationId second = camalloc::CreateAllocation(0x4000);
    auto* fresh = static_cast<unsigned char*>(camalloc::AddBuffer(second, 0x1000, 0x1000));
    const zla_ibuf* freshIbuf = Ibuf(fresh);
    // A precondition, not a result: with a different number the test would pass without touching
    // the case it is for.
    ASSERT_EQ(freshIbuf->get_fd(const_cast<zla_ibuf*>(freshIbuf)), oldFd) << "the allocator did not reuse the number";
    memset(fresh, kSentinel, 0x1000);
    {
        ClMemSharedPtr mem = Get(fresh);
        ASSERT_TRUE(mem);
        // Same context and same number, yet a second import: the number on its own does not
        // identify an allocation.
        EXPECT_EQ(imports, 2);
        Write(mem);
    }
    // The values must appear in the new allocation's memory. Served the old base, the kernel would
    // have written elsewhere and left only sentinels here.
    for (size_t i = 0; i < 2 * kKernelItems; ++i) {
        ASSERT_EQ(fresh[i], i < kKernelItems ? i : kSentinel) << i;
    }
    camalloc::ReleaseAllocation(second);
}

// A descriptor whose file descriptor is not open: the vendor factory and the
// manager both report, and nothing is cached.
TEST_F(Import, FailedImportLogsTwiceAndCachesNothing) {
    // A descriptor is a table of function pointers, so lambdas without captures can stand in for
    // the allocator's. The offset of 4096 is not zero, which makes this a request for a part of an
    // allocation, the kind that would be cached on success.
    zla_ibuf bad{};
    bad.get_vaddr = [](zla_ibuf*) -> void* { return nullptr; };
    bad.get_size = [](zla_ibuf*) -> uint32_t { return 4096; };
    bad.get_fd = [](zla_ibuf*) -> int32_t { return 987654; };
    bad.get_offset = [](zla_ibuf*) -> uint32_t { return 4096; };
    bad.get_alloc_size = [](zla_ibuf*) -> uint32_t { return 8192; };
    LogCapture log;
    ClMemSharedPtr mem =
        OpenCLClMemManager::GetInstance().GetSharedPtrClMem(&bad, nullptr, handle.mContext.get(), factory);
    EXPECT_FALSE(mem);
    // The two messages begin alike and differ in what follows the null pointer: the factory
    // reports a status, the manager its context.
    const auto factoryLines = log.Find("create cl_mem failed! baseClMem = (nil), status = ");
    const auto managerLines = log.Find("create cl_mem failed! baseClMem = (nil), mContext = ");
    ASSERT_EQ(factoryLines.size(), 1u);
    ASSERT_EQ(managerLines.size(), 1u);
    EXPECT_NE(factoryLines[0].text.find("fd = 987654"), std::string::npos);
    EXPECT_NE(managerLines[0].text.find("fd = 987654, ibuf = "), std::string::npos);
    // The size reported is that of the whole allocation, 8192, not the buffer's 4096, because the
    // base is what failed to import.
    EXPECT_NE(managerLines[0].text.find("bufSize = 8192"), std::string::npos);
    EXPECT_EQ(OpenCLClMemManager::GetInstance().CachedBaseOf(handle.mContext.get(), 987654u), nullptr);
}

TEST_F(Import, NullDescriptorIsRefusedBeforeTheCache) {
    LogCapture log;
    EXPECT_FALSE(OpenCLClMemManager::GetInstance().GetSharedPtrClMem(nullptr, camalloc::Allocator(),
                                                                     handle.mContext.get(), factory));
    // Refused before the factory is called, and without leaving even an empty entry for the
    // context.
    EXPECT_EQ(imports, 0);
    EXPECT_EQ(OpenCLClMemManager::GetInstance().CachedContextCount(), 0u);
    const auto lines = log.Find("ibuf is nullptr! mContext = ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 6);
}

TEST(AlignClSize, RoundsTheWidthUpToAlignmentAndAtLeast512) {
    // RGBA takes 4 bytes a pixel, the NV12 order below 1.5, which is where the factors in the
    // expected totals come from.
    const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
    const cl_image_format nv12{0x4133, CL_UNORM_INT8};
    const struct {
        size_t width, height;
        cl_image_format format;
        size_t alignment, padding;
        int ret;
        size_t alignedWidth, totalSize;
    } cases[] = {
        {100, 10, rgba, 64, 0, 1, 512, 512 * 10 * 4},  {1024, 10, rgba, 64, 16, 0, 1024, 1024 * 10 * 4 + 16},
        {1000, 3, rgba, 64, 0, 1, 1024, 1024 * 3 * 4}, {1000, 3, nv12, 64, 0, 1, 1024, 1024 * 3 * 3 / 2},
        {513, 1, nv12, 2, 7, 1, 514, 771 + 7},      // 514 * 1.5 = 771
        {600, 2, rgba, 0, 0, 0, 600, 600 * 2 * 4},  // no alignment: unchanged
    };
    // The result is 1 when the width was changed and 0 when it was already fine. A width of 100
    // becomes the minimum of 512, and 1000 becomes 1024, the next multiple of 64. The height is
    // passed through, and the padding is added once, in bytes, to the total.
    for (const auto& c : cases) {
        size_t w = 0, h = 0, total = 0;
        EXPECT_EQ(OpenCLClMemManager::AlignClSize(c.width, c.height, c.format, c.alignment, c.padding, w, h, total),
                  c.ret)
            << c.width;
        EXPECT_EQ(w, c.alignedWidth) << c.width;
        EXPECT_EQ(h, c.height) << c.width;
        EXPECT_EQ(total, c.totalSize) << c.width;
    }
    // Refused with the outputs untouched: another order, and sizes whose
    // rounding, byte count (also the NV12 x 1.5) or padding leave size_t.
    const struct {
        size_t width, height;
        cl_image_format format;
        size_t alignment, padding;
        const char* line;
    } refused[] = {
        {100, 10, {CL_R, CL_UNORM_INT8}, 64, 0, "Please check the input format!"},
        {SIZE_MAX - 10, 1, rgba, 64, 0, "Please check the input size! width = 18446744073709551605, height = 1"},
        {SIZE_MAX / 4 + 1, 1, rgba, 1, 0, "Please check the input size!"},
        {1 << 20, SIZE_MAX / 1024, rgba, 64, 0, "Please check the input size!"},
        {SIZE_MAX / 4 * 3, 1, nv12, 1, 0, "Please check the input size!"},
        {1024, 1, rgba, 64, SIZE_MAX - 100, "Please check the input size!"},
    };
    // Each size overflows at a different step. SIZE_MAX - 10 wraps when rounded up to 64. SIZE_MAX
    // / 4 + 1 is 2^62, which times 4 bytes is 2^64. The NV12 width still fits as a pixel count and
    // overflows only when multiplied by 1.5. In the last case 4096 bytes fit, but not together
    // with the padding.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.width);
        LogCapture log;
        // Three different marker values, so that a write to any of the outputs shows, even one
        // that swaps them.
        size_t w = 11, h = 22, total = 33;
        EXPECT_EQ(OpenCLClMemManager::AlignClSize(c.width, c.height, c.format, c.alignment, c.padding, w, h, total),
                  -1);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(w, 11u);
        EXPECT_EQ(h, 22u);
        EXPECT_EQ(total, 33u);
    }
    // The largest NV12 count that still fits is computed, not refused.
    size_t w = 0, h = 0, total = 0;
    // 2^40 x 2^20 is 2^60 pixels, and one and a half times that is still below 2^64. With an
    // alignment of 1 the width stays as it is, so the result is 0.
    EXPECT_EQ(OpenCLClMemManager::AlignClSize(size_t{1} << 40, 1 << 20, nv12, 1, 0, w, h, total), 0);
    EXPECT_EQ(total, (size_t{1} << 60) / 2 * 3);
}

TEST(ImageFormats, ChannelCountsAndElementSizes) {
    const struct {
        unsigned order, channels;
    } orders[] = {
        {CL_R, 1},    {CL_A, 1},     {CL_RG, 2},    {CL_RA, 2},        {CL_RGB, 3},
        {CL_RGBA, 4}, {CL_BGRA, 4},  {CL_ARGB, 4},  {CL_INTENSITY, 1}, {CL_LUMINANCE, 1},
        {CL_Rx, 2},   {CL_RGx, 3},   {CL_RGBx, 4},  {CL_DEPTH, 1},     {CL_DEPTH_STENCIL, 2},
        {CL_sRGB, 4}, {CL_sRGBx, 5}, {CL_sRGBA, 5}, {CL_sBGRA, 5},     {CL_ABGR, 4},
        {0x4133, 1},
    };
    // Channel count and element size together give the bytes of a pixel: CL_RGBA with
    // CL_HALF_FLOAT is 4 x 2 = 8, the figure the image test below works with.
    for (const auto& o : orders) {
        EXPECT_EQ(OpenCLClMemManager::GetChannel(o.order), o.channels) << std::hex << o.order;
    }
    const struct {
        unsigned type;
        size_t bytes;
    } types[] = {
        {CL_SNORM_INT8, 1},         {CL_SNORM_INT16, 2},     {CL_UNORM_INT8, 1},
        {CL_UNORM_INT16, 2},        {CL_UNORM_SHORT_565, 2}, {CL_UNORM_SHORT_555, 2},
        {CL_UNORM_INT_101010, 4},   {CL_SIGNED_INT8, 1},     {CL_SIGNED_INT16, 2},
        {CL_SIGNED_INT32, 4},       {CL_UNSIGNED_INT8, 1},   {CL_UNSIGNED_INT16, 2},
        {CL_UNSIGNED_INT32, 4},     {CL_HALF_FLOAT, 2},      {CL_FLOAT, 4},
        {CL_UNORM_INT_101010_2, 1},
    };
    for (const auto& t : types) {
        EXPECT_EQ(OpenCLClMemManager::GetElementSize(t.type), t.bytes) << std::hex << t.type;
    }
}

// Takes over the handle, the kernels and the leak check of Import; the name only groups the tests
// of the image and sampler functions.
class Helpers : public Import {};

// An image over an imported buffer reads the caller's memory with a row
// pitch of channels x stride x element size.
TEST_F(Helpers, ImagesOverBuffersUseTheRowPitchRule) {
    camalloc::AllocationId id = camalloc::CreateAllocation(0x4000);
    auto* bytes = static_cast<unsigned char*>(camalloc::AddBuffer(id, 0x1000, 0x2000));
    for (size_t i = 0; i < 0x2000; ++i) {
        // 7 is odd, so the values repeat only after 256 bytes and a row read from a slightly wrong
        // offset does not match.
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    ClMemSharedPtr buffer = Get(bytes);
    ASSERT_TRUE(buffer);
    // The stride counts pixels and is larger than the image width of 16 in each case, so a pitch
    // worked out from the width would differ: 32 x 4 channels x 2 bytes is 256 for the half-float
    // case, where the width would give 128.
    const struct {
        unsigned order, type, stride;
        size_t pitch, pixelBytes;
    } cases[] = {
        {CL_RGBA, CL_UNORM_INT8, 32, 32 * 4, 4},
        {CL_RGBA, CL_HALF_FLOAT, 32, 32 * 4 * 2, 8},
        {CL_R, CL_FLOAT, 64, 64 * 4, 4},
        {CL_R, CL_UNSIGNED_INT16, 24, 24 * 2, 2},
    };
    auto& m = OpenCLClMemManager::GetInstance();
    const size_t width = 16;
    const size_t height = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        ClMemSharedPtr image =
            m.GetImage2DSharedPtrClMem(buffer, width, height, c.stride, c.order, c.type, handle.mContext.get());
        ASSERT_TRUE(image);
        size_t pitch = 0;
        clGetImageInfo(image.get(), CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr);
        EXPECT_EQ(pitch, c.pitch);
        std::vector<unsigned char> read(width * height * c.pixelBytes);
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {width, height, 1};
        // A row pitch of 0 asks for tightly packed rows on the host side. The source rows below
        // therefore advance by c.pitch, the rows in `read` by width times pixel size.
        ASSERT_EQ(clEnqueueReadImage(handle.mQueue.get(), image.get(), CL_TRUE, origin, region, 0, 0, read.data(), 0,
                                     nullptr, nullptr),
                  CL_SUCCESS);
        for (size_t y = 0; y < height; ++y) {
            ASSERT_EQ(memcmp(read.data() + y * width * c.pixelBytes, bytes + y * c.pitch, width * c.pixelBytes), 0)
                << "row " << y;
        }
    }
    LogCapture log;
    EXPECT_FALSE(
        m.GetImage2DSharedPtrClMem(ClMemSharedPtr(), 16, 4, 16, CL_RGBA, CL_UNORM_INT8, handle.mContext.get()));
    EXPECT_FALSE(m.GetImage2DSharedPtrClMem(buffer, 16, 4, 16, CL_RGBA, CL_UNORM_INT8, nullptr));
    EXPECT_TRUE(log.Contains("shardPtrClMem is NULL"));
    EXPECT_TRUE(log.Contains("context is NULL"));
    // Rows longer than the buffer holds are the driver's to refuse
    // (CL_INVALID_IMAGE_DESCRIPTOR, -65, has no name in the log).
    EXPECT_FALSE(m.GetImage2DSharedPtrClMem(buffer, 16, 4, 1024, CL_RGBA, CL_FLOAT, handle.mContext.get()));
    EXPECT_TRUE(
        log.Contains("clCreateImage failed! status = unknow error code, width = 16, height = 4, "
                     "stride = 1024, row_pitch = 16384, slice_pitch = 0"));

    // Only width and height are filled in. The image still comes out with a pitch of 16 x 4 = 64
    // bytes, that of tightly packed rows.
    cl_image_desc desc{};
    desc.image_width = 16;
    desc.image_height = 4;
    ClMemSharedPtr fromMem =
        m.CreateClImgFromClMem(buffer.get(), CL_RGBA, CL_UNORM_INT8, CL_MEM_READ_WRITE, desc, handle.mContext.get());
    ASSERT_TRUE(fromMem);
    size_t pitch = 0;
    clGetImageInfo(fromMem.get(), CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr);
    EXPECT_EQ(pitch, 16u * 4);
    EXPECT_FALSE(
        m.CreateClImgFromClMem(nullptr, CL_RGBA, CL_UNORM_INT8, CL_MEM_READ_WRITE, desc, handle.mContext.get()));
    EXPECT_TRUE(log.Contains("Please the input srcClmem = (nil), clContext = "));
    // The image goes first, then the buffer it was made from, and last the allocation whose memory
    // both use.
    fromMem.reset();
    buffer.reset();
    camalloc::ReleaseAllocation(id);
}

TEST_F(Helpers, SamplerAndWeightImage) {
    auto& m = OpenCLClMemManager::GetInstance();
    EXPECT_TRUE(m.CreatClSampler(CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, handle.mContext.get()));
    LogCapture log;
    // Without a context no sampler is made; the result is an empty pointer and a log line, not a
    // crash.
    EXPECT_FALSE(m.CreatClSampler(CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, nullptr));
    EXPECT_TRUE(log.Contains("Please the input clHandle = (nil)"));
    // The host driver has no weight images: the refusal is reported.
    std::vector<unsigned short> weights(9, 0x3C00);
    cl_context ctx = handle.mContext.get();
    // The size of 3 stands for both sides, as the width and height in the logged message show.
    EXPECT_FALSE(m.CreatClConvKernel(weights.data(), 3, 0, ctx));
    EXPECT_TRUE(log.Contains("clCreateImage clConvKernel failed! status = "));
    EXPECT_TRUE(log.Contains("width = 3, height = 3"));
}

// The dma-buf host pointer is Qualcomm's: there it wraps the caller's memory
// without a copy; the ARM driver refuses the flag.
TEST_F(Helpers, DmaBufBufferOverADescriptor) {
    auto& m = OpenCLClMemManager::GetInstance();
    camalloc::AllocationId id = camalloc::CreateAllocation(0x2000);
    auto* whole = static_cast<unsigned char*>(camalloc::AddBuffer(id, 0, 0x2000));
    memset(whole, kSentinel, 0x2000);
    LogCapture log;
    // Not cleared again in this test, so the counts further down add up over the buffer and the
    // image.
    VimoraClLayerResetCounts();
    {
        ClMemSharedPtr mem = m.CreatClMemFromIbuf(Ibuf(whole), CL_MEM_READ_WRITE, handle.mContext.get());
        if (gpu_test::IsArm()) {
            EXPECT_FALSE(mem);
            EXPECT_TRUE(log.Contains("clCreateBuffer failed! clBuf = (nil), status = CL_INVALID_VALUE, bufSize=8192"));
        } else {
            ASSERT_TRUE(mem);
            // This function uses the dma-buf flag, whereas the cached import on the same vendor
            // goes through the ION record; the two counters keep the paths apart.
            EXPECT_EQ(VimoraClLayerCallCount("DmaBufHostPtr"), 1u);
            EXPECT_EQ(VimoraClLayerCallCount("IonHostPtr"), 0u);
            EXPECT_EQ(MemSize(mem), 0x2000u);
            Write(mem);
        }
    }
    // Nothing was written on ARM, where the buffer was refused, so only the other vendor's memory
    // is checked: 100 item values, then 100 sentinels.
    if (!gpu_test::IsArm()) {
        for (size_t i = 0; i < 2 * kKernelItems; ++i) {
            ASSERT_EQ(whole[i], i < kKernelItems ? i : kSentinel) << i;
        }
    }
    cl_context null = nullptr;
    EXPECT_FALSE(m.CreatClMemFromIbuf(nullptr, CL_MEM_READ_WRITE, handle.mContext.get()));
    EXPECT_FALSE(m.CreatClMemFromIbuf(Ibuf(whole), CL_MEM_READ_WRITE, null));
    // One line for the null descriptor and one for the null context; both are turned away with the
    // same message.
    EXPECT_EQ(log.Find("Please the input ibuf = ").size(), 2u);

    cl_image_format format{CL_RGBA, CL_UNORM_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 32;
    desc.image_height = 16;
    // 32 pixels of 4 bytes make 128 bytes a row, and 16 rows take 2048 bytes, well within the
    // 0x2000 of the allocation.
    desc.image_row_pitch = 32 * 4;
    cl_context ctx = handle.mContext.get();
    ClMemSharedPtr image = m.CreatClImgFromIbuf(Ibuf(whole), format, desc, CL_MEM_READ_WRITE, ctx);
    // Success has to match the vendor exactly: an image on Qualcomm and an empty pointer on ARM.
    EXPECT_EQ(static_cast<bool>(image), !gpu_test::IsArm());
    EXPECT_EQ(VimoraClLayerCallCount("DmaBufHostPtr"), gpu_test::IsArm() ? 0u : 2u);  // the buffer, the image
    if (gpu_test::IsArm()) {
        EXPECT_TRUE(
            log.Contains("clCreateImage failed! status = CL_INVALID_VALUE, clImage = (nil), width = 32, "
                         "height = 16"));
    }
    // Dropped before the allocation is released, as the image has no copy of its own and works on
    // that memory.
    image.reset();
    camalloc::ReleaseAllocation(id);
}

}  // namespace

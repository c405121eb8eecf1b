// Result-code names and pooled buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "shared/ret_code.h"
#include "support/test_support.h"

namespace {

using vimora::MakeMemPoolUniquePtr;
using vimora::PoolBufferOwner;

TEST(RetCodeName, NamesEveryCodeAndOnlyThose) {
    // 0x8000000B lies inside the range of codes but has no name, and 0x8000000F is one past the
    // last, RC_InitFailed. Such values must give the fallback text, spelled exactly as here, and
    // not a null pointer.
    const struct {
        TRetCode code;
        const char* name;
    } cases[] = {
        {RC_NG, "RC_NG"},
        {RC_Error, "RC_Error"},
        {RC_NoImplementation, "RC_NoImplementation"},
        {RC_NullPointer, "RC_NullPointer"},
        {RC_OutOfMemory, "RC_OutOfMemory"},
        {RC_NoEntity, "RC_NoEntity"},
        {RC_NoInterface, "RC_NoInterface"},
        {RC_Busy, "RC_Busy"},
        {RC_InvalidArgument, "RC_InvalidArgument"},
        {RC_IndexOutOfRange, "RC_IndexOutOfRange"},
        {RC_OutOfTime, "RC_OutOfTime"},
        {RC_Retry, "RC_Retry"},
        {static_cast<TRetCode>(0x8000000Bu), "unknow error code"},
        {RC_OpenFailed, "RC_OpenFailed"},
        {RC_RWFailed, "RC_RWFailed"},
        {RC_InitFailed, "RC_InitFailed"},
        {-1, "unknow error code"},
        {2, "unknow error code"},
        {static_cast<TRetCode>(0x8000000Fu), "unknow error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(vimora::RetCodeName(c.code), c.name) << std::hex << c.code;
    }
    EXPECT_EQ(RC_Error, static_cast<TRetCode>(0x80000000u));
    EXPECT_EQ(RC_InitFailed, static_cast<TRetCode>(0x8000000Eu));
}

// An allocator that records every call, to see what the owner passes.
struct Call {
    std::string op;
    size_t bytes;
    void* ptr;
    std::string tag;
    malloc_param_v1* param;
};
// Global because the allocator is a table of plain functions with no place to pass in an object of
// its own.
std::vector<Call> gCalls;
bool gReturnNull = false;

// A failed request is recorded too, with a null pointer. That lets a test tell an allocator that
// had no memory from one that was never asked.
void* RecMalloc(size_t bytes, const char* tag, malloc_param_v1* param) {
    void* p = gReturnNull ? nullptr : ::operator new(bytes);
    gCalls.push_back({"malloc", bytes, p, tag, param});
    return p;
}
// The recorded address is dead once this returns; the tests compare it but must not read through
// it.
void RecFree(void* ptr, const char* tag, malloc_param_v1* param) {
    gCalls.push_back({"free", 0, ptr, tag, param});
    ::operator delete(ptr);
}
zla_ibuf* RecIbuf(const void*) { return nullptr; }
const zla_algo_mem_allocator_t kRecorder = {RecMalloc, RecFree, RecIbuf};

class PoolBuffer : public ::testing::Test {
protected:
    // The globals outlive each test. Owners still held at the end of a test body add their
    // releases after its last check, and a test may leave gReturnNull set, so both are put back
    // here.
    void SetUp() override {
        gCalls.clear();
        gReturnNull = false;
    }
};

TEST_F(PoolBuffer, ReleaseGetsTheAllocationsTagAndParam) {
    malloc_param_v1* param = vimora::MallocParam();
    EXPECT_EQ(param->param0, 0);
    EXPECT_EQ(param->param1, 1);
    {
        // The tag and param are given once, here, and the owner has to keep them for the release.
        // The inner scope ends its life before the second group of checks.
        auto owner = MakeMemPoolUniquePtr<float>(10, &kRecorder, "Init", param);
        ASSERT_TRUE(owner);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].bytes, 10 * sizeof(float));
        EXPECT_EQ(gCalls[0].tag, "Init");
        EXPECT_EQ(gCalls[0].param, param);
    }
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].op, "free");
    EXPECT_EQ(gCalls[1].ptr, gCalls[0].ptr);
    EXPECT_EQ(gCalls[1].tag, "Init");
    EXPECT_EQ(gCalls[1].param, param);
}

TEST_F(PoolBuffer, ElementSizesOfEveryType) {
    auto a = MakeMemPoolUniquePtr<uint8_t>(3, &kRecorder, "T", vimora::MallocParam());
    auto b = MakeMemPoolUniquePtr<char>(3, &kRecorder, "T", vimora::MallocParam());
    auto c = MakeMemPoolUniquePtr<uint16_t>(3, &kRecorder, "T", vimora::MallocParam());
    auto d = MakeMemPoolUniquePtr<int32_t>(3, &kRecorder, "T", vimora::MallocParam());
    auto e = MakeMemPoolUniquePtr<float>(3, &kRecorder, "T", vimora::MallocParam());
    // All five owners are still alive, so the record holds allocations and no releases.
    ASSERT_EQ(gCalls.size(), 5u);
    // Count times element size: 3 items of 1, 1, 2, 4 and 4 bytes.
    const size_t expect[] = {3, 3, 6, 12, 12};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gCalls[i].bytes, expect[i]) << i;
    }
}

// A zero count, and a null allocator (which nothing could be asked of), are
// logged by the helper and give an empty owner without an allocator call.
TEST_F(PoolBuffer, ZeroCountOrNullAllocatorLogsAndDoesNotAllocate) {
    // In each case just one argument is bad, so either one must be enough to stop the call.
    const struct {
        size_t count;
        const zla_algo_mem_allocator_t* allocator;
        const char* line;
    } cases[] = {
        {0, &kRecorder, "size = 0, param = "},
        {10, nullptr, "size = 10, param = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        vimora_test::LogCapture log;
        {
            auto owner = MakeMemPoolUniquePtr<uint8_t>(c.count, c.allocator, "GenFusionMask", vimora::MallocParam());
            EXPECT_FALSE(owner);
        }  // released empty: no call through the (null) allocator
        EXPECT_TRUE(gCalls.empty());
        const auto lines = log.Find(c.line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].priority, 6);
        EXPECT_EQ(lines[0].tag, "Vimora_001");
        EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "MakeMemPoolUniquePtr");
        EXPECT_NE(lines[0].text.find("tag = GenFusionMask"), std::string::npos);
        // glibc prints a null pointer as "(nil)". The text must appear for the null allocator and
        // must not for the other case, where the count is at fault.
        EXPECT_EQ(lines[0].text.find("allocator = (nil)") != std::string::npos, c.allocator == nullptr);
    }
}

TEST_F(PoolBuffer, ExhaustedPoolGivesEmptyOwnerAndNoRelease) {
    gReturnNull = true;
    {
        auto owner = MakeMemPoolUniquePtr<int32_t>(8, &kRecorder, "Init", vimora::MallocParam());
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), nullptr);
    }
    ASSERT_EQ(gCalls.size(), 1u);  // the allocation only, no release of null
    // A count whose byte size overflows is refused without calling the allocator.
    auto huge = MakeMemPoolUniquePtr<float>(SIZE_MAX / 2, &kRecorder, "Init", vimora::MallocParam());
    EXPECT_FALSE(huge);
    // gReturnNull is still set, so an empty owner alone would prove nothing; the unchanged call
    // count shows the refusal. SIZE_MAX / 2 floats of 4 bytes would wrap round to SIZE_MAX - 3.
    EXPECT_EQ(gCalls.size(), 1u);
}

TEST_F(PoolBuffer, MovingInReleasesTheOldBuffer) {
    auto a = MakeMemPoolUniquePtr<uint8_t>(4, &kRecorder, "A", vimora::MallocParam());
    auto b = MakeMemPoolUniquePtr<uint8_t>(4, &kRecorder, "B", vimora::MallocParam());
    void* oldA = a.get();
    void* oldB = b.get();
    // The old buffer has to go back under its own tag "A" before that tag is replaced by the
    // incoming one. Two allocations and this release make three calls.
    a = std::move(b);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[2].op, "free");
    EXPECT_EQ(gCalls[2].ptr, oldA);
    EXPECT_EQ(gCalls[2].tag, "A");
    EXPECT_EQ(a.get(), oldB);
    // The source must be left empty, or both owners would release the same buffer.
    EXPECT_EQ(b.get(), nullptr);
    a.reset();
    // The tag travelled with the buffer, so what now leaves through a is still released as "B".
    EXPECT_EQ(gCalls.back().tag, "B");
    a.reset();  // nothing held: nothing released
    EXPECT_EQ(gCalls.size(), 4u);
}

TEST(CameraAllocator, BuffersAreSharedMemoryAtAnOffsetAndAccounted) {
    const zla_algo_mem_allocator_t* alloc = camalloc::Allocator();
    // Resetting first lets the release count below be an exact 1. The live buffers are compared
    // with the earlier reading instead, so other buffers may exist.
    camalloc::ResetStats();
    const auto before = camalloc::GetStats();
    {
        auto owner = MakeMemPoolUniquePtr<uint8_t>(10000, alloc, "Init", vimora::MallocParam());
        ASSERT_TRUE(owner);
        // The pointer handed out does not start the mapping: it lies kBufferOffset bytes in. The
        // reported size is the 10000 asked for, while the allocated size must also cover the
        // offset.
        zla_ibuf* ib = alloc->get_ibuf(owner.get());
        ASSERT_NE(ib, nullptr);
        EXPECT_GE(ib->get_fd(ib), 0);
        EXPECT_EQ(ib->get_size(ib), 10000u);
        EXPECT_EQ(ib->get_offset(ib), camalloc::kBufferOffset);
        EXPECT_GE(ib->get_alloc_size(ib), 10000u + camalloc::kBufferOffset);
        EXPECT_EQ(static_cast<uint8_t*>(ib->get_vaddr(ib)) + ib->get_offset(ib), owner.get());
        // Writes every byte the caller owns; the tag lookup after it shows that the allocator's
        // own records are not disturbed.
        memset(owner.get(), 0xAB, 10000);
        EXPECT_EQ(camalloc::TagOf(owner.get()), "Init");
        EXPECT_EQ(camalloc::GetStats().liveBuffers, before.liveBuffers + 1);
    }
    const auto after = camalloc::GetStats();
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    EXPECT_EQ(after.releases, 1u);
    EXPECT_EQ(after.mismatchedReleases, 0u);
    // The n-th allocation fails on request.
    camalloc::FailNthAllocation(2);
    auto x = MakeMemPoolUniquePtr<uint8_t>(8, alloc, "Init", vimora::MallocParam());
    auto y = MakeMemPoolUniquePtr<uint8_t>(8, alloc, "Init", vimora::MallocParam());
    auto z = MakeMemPoolUniquePtr<uint8_t>(8, alloc, "Init", vimora::MallocParam());
    EXPECT_TRUE(x);
    EXPECT_FALSE(y);
    EXPECT_TRUE(z);
    // The lookup wants the exact pointer handed out; one byte further on, still inside the live
    // buffer, it finds nothing.
    EXPECT_EQ(alloc->get_ibuf(reinterpret_cast<uint8_t*>(x.get()) + 1), nullptr);
}

}  // namespace

/*
 * Checks that two buffer helpers notice accesses outside the buffer they hand out. Each buffer is
 * first asserted intact, then a byte outside it is changed and the intact check must turn false.
 * CallerBuffer is probed on both sides within its allocation, GuardedBuffer on its open side
 * through sentinels and on its guarded side by a read that must end the process.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "camalloc.h"
#include "support/caller_buffer.h"
#include "support/guarded_buffer.h"

namespace {

using vimora_test::CallerBuffer;
using vimora_test::GuardedBuffer;

// A write in front of the buffer (at the allocation's start or just before
// the buffer) and one into the slack behind it each break SurroundIntact; the
// buffer keeps a non-zero, sub-buffer-aligned offset and ends within the
// alignment of the allocation's end.
TEST(SupportGuards, CallerBufferSeesWritesInFrontAndInTheSlack) {
    for (size_t bytes : {size_t{1}, size_t{127}, size_t{128}, size_t{1000}, size_t{4096}, size_t{5000}}) {
        CallerBuffer b(bytes, 0x11);
        zla_ibuf* ib = camalloc::Allocator()->get_ibuf(b.data());
        ASSERT_NE(ib, nullptr);
        uint8_t* base = static_cast<uint8_t*>(ib->get_vaddr(ib));
        const size_t offset = static_cast<size_t>(b.data() - base);
        const size_t end = ib->get_alloc_size(ib);
        EXPECT_GT(offset, 0u) << bytes;
        EXPECT_EQ(offset % camalloc::kGuardedAlign, 0u) << bytes;
        EXPECT_LT(end - (offset + bytes), camalloc::kGuardedAlign) << bytes;
        EXPECT_EQ(b.Bytes(), std::vector<uint8_t>(bytes, 0x11));
        ASSERT_TRUE(b.SurroundIntact()) << bytes;

        const size_t slack = end - (offset + bytes);
        std::vector<uint8_t*> strays = {base, b.data() - 1};
        // With no slack the buffer ends where the allocation ends, so data() + bytes would already
        // lie outside it.
        if (slack > 0) {
            strays.push_back(b.data() + bytes);
            strays.push_back(base + end - 1);
        }
        for (uint8_t* p : strays) {
            // Adding one changes any byte value (255 wraps to 0), and restoring it afterwards lets
            // each stray write be judged alone.
            const uint8_t keep = *p;
            *p = static_cast<uint8_t>(keep + 1);
            EXPECT_FALSE(b.SurroundIntact()) << bytes << " byte at " << (p - b.data());
            *p = keep;
        }
        EXPECT_TRUE(b.SurroundIntact()) << bytes;
    }
}

TEST(SupportGuards, GuardedBufferSeesWritesOnItsOpenSide) {
    for (auto place : {GuardedBuffer::Place::kAtEnd, GuardedBuffer::Place::kAtStart}) {
        for (size_t bytes : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}}) {
            GuardedBuffer b(bytes, 0x22, place);
            ASSERT_TRUE(b.SentinelsIntact());
            // kAtEnd leaves the front open, kAtStart the back. Each pass builds a new buffer, so
            // the overwritten sentinel needs no restoring.
            uint8_t* open = place == GuardedBuffer::Place::kAtEnd ? b.data() - 1 : b.data() + bytes;
            *open = 0x23;
            EXPECT_FALSE(b.SentinelsIntact()) << bytes;
        }
    }
}

using SupportGuardsDeathTest = ::testing::Test;

TEST_F(SupportGuardsDeathTest, GuardedBufferFaultsPastItsGuardedSide) {
    // Valid indices are 0 to 99, so 100 and -1 are the nearest bytes outside; volatile keeps the
    // unused read from being optimised away.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            GuardedBuffer b(100, 0, GuardedBuffer::Place::kAtEnd);
            volatile uint8_t v = b.data()[100];
            (void)v;
        },
        "");
    EXPECT_DEATH(
        {
            GuardedBuffer b(100, 0, GuardedBuffer::Place::kAtStart);
            volatile uint8_t v = b.data()[-1];
            (void)v;
        },
        "");
}

}  // namespace

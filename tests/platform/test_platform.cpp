// Host stand-ins: the allocator under concurrent use, the trace file, the
// property file, the log's per-thread capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camalloc.h"
#include "hostlog.h"
#include "hostprop.h"
#include "hosttrace.h"
#include "vimora/vimora.h"

namespace {

// The process id in the name keeps test processes that run at the same time from sharing a file.
std::string TempPath(const char* name) {
    return std::string(testing::TempDir()) + "/" + name + "_" + std::to_string(getpid());
}

TEST(CameraAllocatorStandIn, ConcurrentAllocateAndReleaseKeepTheAccounts) {
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    camalloc::ResetStats();
    // All threads pass the address of this one record to both allocation and release. It is
    // captured by reference, so it must outlive the threads; the joins below ensure that.
    malloc_param_v1 param = {0, 1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([a, &param, t] {
            for (int i = 0; i < 200; ++i) {
                // Sizes run from 64 to 5062 bytes and differ between threads at the same step. For
                // example i = 136 and t = 0 give 5032 % 5000 = 32, so 96 bytes.
                const size_t bytes = 64 + static_cast<size_t>((i * 37 + t) % 5000);
                auto* p = static_cast<uint8_t*>(a->malloc_buf(bytes, "Worker", &param));
                // A failed ASSERT returns only from this lambda. The thread then stops early and
                // the totals below no longer reach 800.
                ASSERT_NE(p, nullptr);
                memset(p, t, bytes);
                zla_ibuf* ib = a->get_ibuf(p);
                ASSERT_NE(ib, nullptr);
                ASSERT_EQ(ib->get_size(ib), bytes);
                a->free_buf(p, "Worker", &param);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Read after the joins, when the counters can no longer move: 4 threads times 200 rounds make
    // 800.
    const auto s = camalloc::GetStats();
    EXPECT_EQ(s.allocations, 800u);
    EXPECT_EQ(s.releases, 800u);
    EXPECT_EQ(s.liveBuffers, 0u);
    EXPECT_EQ(s.badReleases, 0u);
    EXPECT_EQ(s.mismatchedReleases, 0u);
}

TEST(CameraAllocatorStandIn, ReportsForeignAndMismatchedReleases) {
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    camalloc::ResetStats();
    malloc_param_v1 param = {0, 1};
    // Holds the same values as param, so only its address tells the two records apart.
    malloc_param_v1 other = {0, 1};
    void* p = a->malloc_buf(16, "Init", &param);
    a->free_buf(p, "Process", &param);  // wrong tag
    void* q = a->malloc_buf(16, "Init", &param);
    a->free_buf(q, "Init", &other);  // wrong parameter record
    a->free_buf(q, "Init", &param);  // already released
    int local = 0;
    a->free_buf(&local, "Init", &param);  // never allocated
    const auto s = camalloc::GetStats();
    // The wrong tag and the wrong record count as mismatched, yet both buffers are released. That
    // is why the next release of q counts as bad, together with the address of local, and why no
    // buffer stays live.
    EXPECT_EQ(s.mismatchedReleases, 2u);
    EXPECT_EQ(s.badReleases, 2u);
    EXPECT_EQ(s.liveBuffers, 0u);
}

TEST(CameraAllocatorStandIn, SeveralBuffersInOneAllocationShareItsMemory) {
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    camalloc::AllocationId id = camalloc::CreateAllocation(0x10000);
    auto* b1 = static_cast<uint8_t*>(camalloc::AddBuffer(id, 0x1000, 0x100));
    auto* b2 = static_cast<uint8_t*>(camalloc::AddBuffer(id, 0x8000, 0x100));
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    // 0xFF00 + 0x200 = 0x10100, which is 0x100 bytes more than the allocation holds.
    EXPECT_EQ(camalloc::AddBuffer(id, 0xFF00, 0x200), nullptr);  // past the allocation's end
    zla_ibuf* i1 = a->get_ibuf(b1);
    zla_ibuf* i2 = a->get_ibuf(b2);
    // Both buffers report the descriptor and base address of the whole allocation, so only the
    // offset tells them apart.
    EXPECT_EQ(i1->get_fd(i1), i2->get_fd(i2));
    EXPECT_EQ(i1->get_vaddr(i1), i2->get_vaddr(i2));
    EXPECT_EQ(i1->get_offset(i1), 0x1000u);
    EXPECT_EQ(i2->get_offset(i2), 0x8000u);
    EXPECT_EQ(i1->get_alloc_size(i1), 0x10000u);
    // The file descriptor maps the same pages.
    b2[5] = 0x77;
    uint8_t byte = 0;
    // File offsets equal offsets in the allocation: buffer offset 0x8000 plus index 5 is 0x8005.
    ASSERT_EQ(pread(i2->get_fd(i2), &byte, 1, 0x8005), 1);
    EXPECT_EQ(byte, 0x77);
    camalloc::ReleaseAllocation(id);
    // Releasing the allocation also drops its buffers from the lookup. b1 serves only as a key
    // here and is not read through.
    EXPECT_EQ(a->get_ibuf(b1), nullptr);
}

// A released pooled buffer's allocation serves the next request of the same
// allocation size, pages and contents in place; other sizes, and every size
// with reuse off, get fresh memory.
TEST(CameraAllocatorStandIn, ReleasedAllocationsServeTheNextRequestOfTheirSize) {
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    malloc_param_v1 param{0, 1};
    const struct {
        bool recycling;
        size_t second;  // bytes of the request after releasing 10000
        bool reused;
    } cases[] = {
        {true, 10000, true},
        {true, 12288, true},   // the same number of pages
        {true, 12289, false},  // one page more
        {false, 10000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        camalloc::SetRecycling(c.recycling);
        auto* first = static_cast<uint8_t*>(a->malloc_buf(10000, "t", &param));
        ASSERT_NE(first, nullptr);
        zla_ibuf* ib = a->get_ibuf(first);
        const int fd = ib->get_fd(ib);
        first[9999] = 0x5A;
        a->free_buf(first, "t", &param);
        EXPECT_EQ(a->get_ibuf(first), nullptr);  // no longer a live buffer
        camalloc::ResetStats();                  // the first may have reused the last case's

        auto* second = static_cast<uint8_t*>(a->malloc_buf(c.second, "t", &param));
        ASSERT_NE(second, nullptr);
        zla_ibuf* ib2 = a->get_ibuf(second);
        ASSERT_NE(ib2, nullptr);
        EXPECT_EQ(ib2->get_size(ib2), c.second);
        EXPECT_EQ(camalloc::GetStats().reusedAllocations, c.reused ? 1u : 0u);
        if (c.reused) {
            EXPECT_EQ(second, first);
            EXPECT_EQ(ib2->get_fd(ib2), fd);
            EXPECT_EQ(second[9999], 0x5A);  // a pool hands back what was left in it
        }
        const camalloc::Stats st = camalloc::GetStats();
        EXPECT_EQ(st.liveBuffers, 1u);
        EXPECT_EQ(st.liveBytes, c.second);
        EXPECT_EQ(st.peakLiveBytes, c.second);
        a->free_buf(second, "t", &param);
    }
    camalloc::SetRecycling(true);
}

// Guarded placement: the byte after a buffer is an inaccessible page, the
// offset stays aligned, and the peak counts the most bytes live at once.
TEST(CameraAllocatorStandIn, GuardedBuffersEndAtAnInaccessiblePage) {
    const zla_algo_mem_allocator_t* a = camalloc::Allocator();
    camalloc::ResetStats();
    camalloc::SetGuardPages(true);
    malloc_param_v1 param{0, 1};
    for (size_t bytes : {size_t(1), size_t(127), size_t(128), size_t(4096), size_t(10000)}) {
        auto* p = static_cast<uint8_t*>(a->malloc_buf(bytes, "t", &param));
        ASSERT_NE(p, nullptr);
        zla_ibuf* ib = a->get_ibuf(p);
        const size_t offset = ib->get_offset(ib);
        EXPECT_EQ(offset % camalloc::kGuardedAlign, 0u) << bytes;
        EXPECT_GE(offset, camalloc::kBufferOffset) << bytes;
        // The padding left between the buffer's last byte and the end of the allocation. It comes
        // from keeping the offset aligned, so it must stay below one alignment step.
        const size_t tail = ib->get_alloc_size(ib) - offset - bytes;
        EXPECT_LT(tail, camalloc::kGuardedAlign) << bytes;
        p[bytes - 1] = 1;  // the last byte is writable
        // Index bytes + tail is the first byte after the allocation. The death test makes the
        // write in a child process, so the loop goes on here with p still valid.
        EXPECT_DEATH(p[bytes + tail] = 1, "") << bytes;
        a->free_buf(p, "t", &param);
    }
    // The setting stays on until it is switched off, and the peak test below is meant to use
    // ordinary placement.
    camalloc::SetGuardPages(false);
    auto* guarded = static_cast<uint8_t*>(camalloc::AllocateGuardedCallerBuffer(1000));
    ASSERT_NE(guarded, nullptr);
    EXPECT_DEATH(guarded[1000 + 24] = 1, "");  // 1000 rounds to 1024 before the guard
    camalloc::ReleaseCallerBuffer(guarded);

    camalloc::ResetStats();
    void* b1 = a->malloc_buf(3000, "t", &param);
    void* b2 = a->malloc_buf(5000, "t", &param);
    a->free_buf(b1, "t", &param);
    void* b3 = a->malloc_buf(1000, "t", &param);
    // The live bytes go 3000, 8000, 5000, 6000, so the peak is 8000 and not the 9000 bytes
    // requested in total.
    EXPECT_EQ(camalloc::GetStats().peakLiveBytes, 8000u);
    a->free_buf(b2, "t", &param);
    a->free_buf(b3, "t", &param);
}

TEST(TraceStandIn, WritesChromeTraceEvents) {
    const std::string path = TempPath("trace.json");
    setenv("VIMORA_TRACE_FILE", path.c_str(), 1);
    // After the reset tracing is not ready; atrace_setup() makes it so and must come before the
    // events.
    hosttrace::Reset(1);
    EXPECT_FALSE(atrace_is_ready);
    atrace_setup();
    EXPECT_TRUE(atrace_is_ready);
    EXPECT_EQ(atrace_enabled_tags & 1u, 1u);
    atrace_begin_body("Outer \"quoted\"");
    atrace_begin_body("Inner");
    atrace_end_body();
    atrace_end_body();
    ASSERT_TRUE(hosttrace::Flush());
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string json = ss.str();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(json.rfind("{\"traceEvents\":[", 0), 0u);
    EXPECT_NE(json.find("\"name\":\"Outer \\\"quoted\\\"\""), std::string::npos);
    EXPECT_NE(json.find("\"ph\":\"B\""), std::string::npos);
    size_t ends = 0;
    // Counts the end events. There must be one for each atrace_end_body() call, because unequal
    // begins and ends would break the nesting.
    for (size_t pos = json.find("\"ph\":\"E\""); pos != std::string::npos; pos = json.find("\"ph\":\"E\"", pos + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 2u);
    EXPECT_NE(json.find("]"), std::string::npos);
    // The variable is removed before the reset, so the tests that follow do not start with this
    // path.
    unsetenv("VIMORA_TRACE_FILE");
    hosttrace::Reset(1);
    remove(path.c_str());
}

TEST(PropertyStandIn, ReadsTheFileAndInProcessValuesWin) {
    const std::string path = TempPath("props.txt");
    {
        // The stream closes at the end of this block, which puts the whole text on disk before the
        // property reader opens it.
        std::ofstream out(path);
        out << "# comment\nvendor.a=1\nvendor.b=hello world\nbroken line\nvendor.c=\n";
    }
    setenv("VIMORA_PROPERTY_FILE", path.c_str(), 1);
    hostprop::Reset();
    char v[PROP_VALUE_MAX];
    // The return value is the length of the text, here 1 for the string "1", and not the number it
    // spells.
    EXPECT_EQ(__system_property_get("vendor.a", v), 1);
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(__system_property_get("vendor.b", v), 11);
    EXPECT_STREQ(v, "hello world");
    EXPECT_EQ(__system_property_get("vendor.c", v), 0);
    // A missing property gives length 0 like the empty vendor.c, and it also empties v, so no
    // older value remains in it.
    EXPECT_EQ(__system_property_get("vendor.none", v), 0);
    EXPECT_STREQ(v, "");
    // The file still says 1 for this name; the value set in the process is the one returned.
    hostprop::Set("vendor.a", "0");
    EXPECT_EQ(__system_property_get("vendor.a", v), 1);
    EXPECT_STREQ(v, "0");
    hostprop::Set("vendor.long", std::string(200, 'x'));
    EXPECT_EQ(__system_property_get("vendor.long", v), PROP_VALUE_MAX - 1);  // the platform's limit
    unsetenv("VIMORA_PROPERTY_FILE");
    hostprop::Reset();
    remove(path.c_str());
}

void Log(const char* text) {
    // The one entry point the library calls, through a variadic front.
    auto call = [](const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        __android_log_vprint(4, "test", fmt, ap);
        va_end(ap);
    };
    call("%s", text);
}

TEST(LogStandIn, ThreadCapturesKeepEachThreadsLinesApart) {
    // Two threads log side by side, each inside its own capture; each capture
    // holds exactly its own thread's lines, in order, and the process-wide
    // capture still sees both.
    hostlog::StartCapture(true);
    std::vector<std::string> got[2];
    auto run = [&got](int id) {
        hostlog::ThreadCapture capture(true);
        for (int i = 0; i < 200; ++i) Log(("t" + std::to_string(id) + " " + std::to_string(i)).c_str());
        for (const hostlog::Line& l : capture.Take()) got[id].push_back(l.text);
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    const std::vector<hostlog::Line> all = hostlog::StopCapture();
    EXPECT_EQ(all.size(), 400u);
    for (int id = 0; id < 2; ++id) {
        ASSERT_EQ(got[id].size(), 200u) << id;
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(got[id][static_cast<size_t>(i)], "t" + std::to_string(id) + " " + std::to_string(i));
    }
    // A nested capture takes the lines while it lives, then the outer one
    // captures again; lines after both are gone reach no capture.
    hostlog::ThreadCapture outer(true);
    Log("outer 1");
    {
        hostlog::ThreadCapture inner(true);
        Log("inner");
        ASSERT_EQ(inner.Take().size(), 1u);
    }
    Log("outer 2");
    const std::vector<hostlog::Line> o = outer.Take();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[1].text, "outer 2");
}

}  // namespace

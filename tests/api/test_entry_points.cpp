// The three entry points: checks in order, results, messages and what they
// leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/vimora_core.h"
#include "morvex/morvex.h"
#include "support/test_support.h"

namespace {

using vimora_test::LogCapture;
using vimora_test::MessageOf;

// A complete, well-formed caller block over a small image and mask.
struct CallerBlocks {
    AiLutInput in;
    AiLutOutput out;
    // The 64 * 128 bytes match the dimensions and strides given to in.mask, which keeps a raw
    // pointer into this vector. The vector must therefore not be resized or destroyed while in is
    // in use.
    std::vector<uint8_t> mask = std::vector<uint8_t>(64 * 128, 255);
    uint8_t* image = nullptr;

    CallerBlocks() {
        memset(&in, 0, sizeof(in));
        // The 0xCD fill makes any write by the library visible. Tests compare the whole block
        // after a refusal, or look for surviving 0xCD bytes in the parts that must stay untouched.
        memset(&out, 0xCD, sizeof(out));
        // NV12 takes one luma byte per pixel and half as many interleaved chroma bytes, so 64 x 48
        // needs 3072 + 1536 = 4608 bytes.
        image = static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(64 * 48 * 3 / 2));
        memset(image, 0x40, 64 * 48 * 3 / 2);
        // The path is non-null, so it passes the argument checks, but nothing can be loaded from
        // it. A call with this block as it stands gets past validation and then fails while the
        // core is being initialised.
        in.fileRootPath = "/nonexistent";
        in.allocator = camalloc::Allocator();
        in.mask = {64, 128, 64, 128, mask.data()};
        in.width = 64;
        in.height = 48;
        in.wStride = 64;
        in.hStride = 48;
        in.yuvImg = image;
        in.inputType = NV12;
    }
    ~CallerBlocks() { camalloc::ReleaseCallerBuffer(image); }
};

// A recognisable non-null value that is only compared, never dereferenced. Finding it unchanged
// after a failed VimoraInit shows that the handle variable was not written, not even with null.
void* const kUntouchedHandle = reinterpret_cast<void*>(0x1234);

TEST(VimoraInit, RefusesBadBlocksInOrderWithoutAllocating) {
    struct Case {
        const char* what;
        bool nullHandle;
        bool nullIn;
        size_t inSize;
        bool nullOut;
        size_t outSize;
        int nullField;  // 0 none, 1 allocator, 2 mask data, 3 fileRootPath
        // A fragment searched for within the logged text, so a row pins only the part that tells
        // its check apart and not the pointer values around it.
        const char* message;
    };
    // Each row breaks one thing, except "first check wins", which breaks everything and still
    // expects the message of the handle and input check. Sizes one below and one above are both
    // refused, so the size has to match exactly: 1552 and 1554 fail where 1553 passes.
    const Case cases[] = {
        {"null handle", true, false, 1553, false, 257, 0, "Invalid Input! handle = (nil), iParam = "},
        {"null input", false, true, 1553, false, 257, 0, "iParam = (nil), iParamSz = 1553"},
        {"input 1552", false, false, 1552, false, 257, 0, "iParamSz = 1552, AiLutInput.sz = 1553oParam = "},
        {"input 1554", false, false, 1554, false, 257, 0, "iParamSz = 1554, AiLutInput.sz = 1553oParam = "},
        {"null output", false, false, 1553, true, 257, 0, "oParam = (nil), oParamSz = 257, AiLutOutput.sz = 257"},
        {"output 256", false, false, 1553, false, 256, 0, "oParamSz = 256, AiLutOutput.sz = 257"},
        {"output 258", false, false, 1553, false, 258, 0, "oParamSz = 258, AiLutOutput.sz = 257"},
        {"first check wins", true, true, 1, true, 1, 1, "Invalid Input! handle = (nil), iParam = (nil)"},
        {"null allocator", false, false, 1553, false, 257, 1, "Invalid Input! allocator = (nil), mask = 0x"},
        {"null mask", false, false, 1553, false, 257, 2, ", mask = (nil), fileRootPath = /nonexistent"},
        {"null root path", false, false, 1553, false, 257, 3, ", fileRootPath = (null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallerBlocks b;
        if (c.nullField == 1) b.in.allocator = nullptr;
        if (c.nullField == 2) b.in.mask.data = nullptr;
        if (c.nullField == 3) b.in.fileRootPath = nullptr;
        // Copied after the row's field has been nulled, so the later memcmp detects only changes
        // made by the call itself.
        const AiLutInput inBefore = b.in;
        const AiLutOutput outBefore = b.out;
        void* handle = kUntouchedHandle;
        // The counters are reset after CallerBlocks has allocated its image, so the mallocCalls
        // check concerns the library call alone.
        camalloc::ResetStats();
        LogCapture log;
        const int32_t r = VimoraInit(c.nullHandle ? nullptr : &handle, c.nullIn ? nullptr : &b.in, c.inSize,
                                     c.nullOut ? nullptr : &b.out, c.outSize);
        EXPECT_EQ(r, RC_InvalidArgument);
        EXPECT_EQ(handle, kUntouchedHandle);
        EXPECT_EQ(camalloc::GetStats().mallocCalls, 0u);
        EXPECT_FALSE(Morvex::host::RuntimeRunning());
        EXPECT_EQ(memcmp(&inBefore, &b.in, sizeof(b.in)), 0);
        EXPECT_EQ(memcmp(&outBefore, &b.out, sizeof(b.out)), 0);
        const auto errors = log.Find("Invalid Input!");
        // Exactly one error line means the function returned at the first failed check instead of
        // going on to report others. The assertion is fatal because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].priority, 6);
        EXPECT_NE(errors[0].text.find(c.message), std::string::npos) << errors[0].text;
        EXPECT_TRUE(log.Find("[ALGOTIME]").empty());
    }
}

TEST(VimoraInit, LogsTheVersionLineFirst) {
    LogCapture log;
    // Every argument is invalid, which shows that the version and entry lines are logged before
    // any argument is checked. The refusal itself supplies the third line required below.
    VimoraInit(nullptr, nullptr, 0, nullptr, 0);
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].priority, 5);
    // The time and date follow the shapes of __TIME__ and __DATE__. The latter pads a one-digit
    // day with a space, hence [ 0-9]\d for the day.
    const std::regex re(R"(^Vimora version: 2\.3, Compiled at \d\d:\d\d:\d\d [A-Z][a-z]{2} [ 0-9]\d \d{4}\n$)");
    EXPECT_TRUE(std::regex_match(MessageOf(lines[0].text), re)) << lines[0].text;
    EXPECT_EQ(lines[1].priority, 4);
    EXPECT_EQ(MessageOf(lines[1].text), "Enter .\n");
}

TEST(VimoraInit, CoreFailureStopsTheSessionAndLeavesNoHandleOrBuffer) {
    CallerBlocks b;
    void* handle = kUntouchedHandle;
    camalloc::ResetStats();
    LogCapture log;
    EXPECT_EQ(VimoraInit(&handle, &b.in, sizeof(b.in), &b.out, sizeof(b.out)), -1);
    EXPECT_EQ(handle, kUntouchedHandle);
    EXPECT_FALSE(Morvex::host::RuntimeRunning());  // started, then stopped again
    const auto stats = camalloc::GetStats();
    // The core may allocate before it fails, so the test asks for a balance and not for zero
    // allocations. The block b is built before the reset and destroyed after this read, which
    // keeps its image buffer out of the count.
    EXPECT_EQ(stats.allocations, stats.releases);
    const int initFailed = log.IndexOf("VimoraCore Init failed!!!\n");
    EXPECT_GE(initFailed, 0);
    // The diagnostics record: the version text, every other field -1.
    const TestInfos& t = b.out.testInfos;
    const std::regex re(R"(^2\.3 \d\d:\d\d:\d\d [A-Z][a-z]{2} [ 0-9]\d \d{4}$)");
    EXPECT_TRUE(std::regex_match(std::string(t.VMversion), re)) << t.VMversion;
    // The field started as 0xCD bytes, so zeros up to its end show that the library cleared the
    // whole array and did not just write a terminator after the text.
    for (size_t i = strlen(t.VMversion); i < sizeof(t.VMversion); ++i) {
        EXPECT_EQ(t.VMversion[i], 0) << "byte " << i;
    }
    // Packed fields are copied out before comparing (no reference to a
    // misaligned field).
    const int32_t initRet = t.initRet;
    const int32_t faceCheckRet = t.faceCheckRet;
    const float initCost = t.initCostTime;
    const float postCost = t.PostProcGpuCostTime;
    EXPECT_EQ(initRet, -1);
    EXPECT_EQ(faceCheckRet, -1);
    EXPECT_EQ(initCost, -1.0f);
    EXPECT_EQ(postCost, -1.0f);
    EXPECT_EQ(b.out.reserved0, 0xCD);  // byte 0 and the tail are not the library's
    EXPECT_EQ(b.out.reserved[171], 0xCD);
    // Rules out a failed session start as the cause of the -1, leaving the core's own
    // initialisation.
    EXPECT_TRUE(log.Find("InitMorvexSession failed").empty());
}

TEST(VimoraProcess, RefusesBadCallsInOrder) {
    struct Case {
        const char* what;
        int handleKind;  // 0 null handle, 1 null *handle, 2 valid
        size_t inSize;
        size_t outSize;
        int nullField;  // 0 none, 1 allocator, 2 mask, 3 yuvImg, 4 fileRootPath, 5 input, 6 output
        int inputType;
        TRetCode expect;
        const char* message;
    };
    // A null handle gives RC_NullPointer, while a null *handle gives RC_InvalidArgument like the
    // remaining rows. Rows that are not about the image type pass NV12, so the type cannot be what
    // gets them refused.
    const Case cases[] = {
        {"null handle", 0, 1553, 257, 0, NV12, RC_NullPointer, "nullptr! handle = (nil)"},
        {"null *handle", 1, 1553, 257, 0, NV12, RC_InvalidArgument, "nullptr! *handle = (nil), iParam = 0x"},
        {"input 1552", 2, 1552, 257, 0, NV12, RC_InvalidArgument, "iParamSz = 1552, sizeof(AiLutInput) = 1553"},
        {"output 258", 2, 1553, 258, 0, NV12, RC_InvalidArgument, "iParamSz = 1553, sizeof(AiLutInput) = 1553"},
        {"null input", 2, 1553, 257, 5, NV12, RC_InvalidArgument, "iParam = (nil)"},
        {"null output", 2, 1553, 257, 6, NV12, RC_InvalidArgument, "nullptr! *handle = 0x"},
        {"null allocator", 2, 1553, 257, 1, NV12, RC_InvalidArgument, "Invalid Input! allocator = (nil), mask = 0x"},
        {"null mask", 2, 1553, 257, 2, NV12, RC_InvalidArgument, ", mask = (nil), yuvImg = 0x"},
        {"null image", 2, 1553, 257, 3, NV12, RC_InvalidArgument, ", yuvImg = (nil), fileRootPath = /nonexistent"},
        {"null root", 2, 1553, 257, 4, NV12, RC_InvalidArgument, ", fileRootPath = (null)"},
        {"type 0", 2, 1553, 257, 0, 0, RC_InvalidArgument, "unsupported image format!"},
        {"type 1", 2, 1553, 257, 0, 1, RC_InvalidArgument, "unsupported image format!"},
        {"type 2", 2, 1553, 257, 0, 2, RC_InvalidArgument, "unsupported image format!"},
        {"type 5", 2, 1553, 257, 0, 5, RC_InvalidArgument, "unsupported image format!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallerBlocks b;
        b.in.inputType = static_cast<uint8_t>(c.inputType);
        if (c.nullField == 1) b.in.allocator = nullptr;
        if (c.nullField == 2) b.in.mask.data = nullptr;
        if (c.nullField == 3) b.in.yuvImg = nullptr;
        if (c.nullField == 4) b.in.fileRootPath = nullptr;
        // A default-constructed core with no network or GPU context is enough here, because every
        // row expects a refusal.
        vimora::VimoraCore core;
        // Kinds 0 and 1 both leave the variable null; they differ in the call below, where kind 0
        // passes no variable at all.
        void* handle = c.handleKind == 2 ? static_cast<void*>(&core) : nullptr;
        // Copied through b.image and not in.yuvImg, so the comparison also works in the row that
        // nulls yuvImg.
        const std::vector<uint8_t> imageBefore(b.image, b.image + 64 * 48 * 3 / 2);
        LogCapture log;
        const int32_t r = VimoraProcess(c.handleKind == 0 ? nullptr : &handle, c.nullField == 5 ? nullptr : &b.in,
                                        c.inSize, c.nullField == 6 ? nullptr : &b.out, c.outSize);
        EXPECT_EQ(r, c.expect);
        // The conditional keeps the failure text from calling back() on an empty list when nothing
        // was logged.
        EXPECT_TRUE(log.Contains(c.message)) << (log.Lines().empty() ? "" : log.Lines().back().text);
        EXPECT_EQ(MessageOf(log.Lines().at(0).text), "Enter .");
        EXPECT_TRUE(log.Find("[ALGOTIME]").empty());
        EXPECT_EQ(memcmp(imageBefore.data(), b.image, imageBefore.size()), 0);
    }
}

TEST(VimoraDeInit, NullHandleVariables) {
    {
        // Each call has its own scope and capture, so the first call's lines cannot satisfy the
        // checks on the second.
        LogCapture log;
        EXPECT_EQ(VimoraDeInit(nullptr), RC_NullPointer);
        EXPECT_TRUE(log.Contains("nullptr! handle = (nil)"));
    }
    {
        LogCapture log;
        void* handle = nullptr;
        // Unlike VimoraProcess, a null *handle gives RC_NullPointer here, the same result as a
        // null handle.
        EXPECT_EQ(VimoraDeInit(&handle), RC_NullPointer);
        const auto lines = log.Find("nullptr! *handle = (nil)");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].priority, 6);
        EXPECT_EQ(MessageOf(log.Lines().at(0).text), "Enter VimoraDeInit.\n");
    }
}

TEST(VimoraDeInit, FailedTeardownStillDestroysTheCoreAndClearsTheHandle) {
    camalloc::ResetStats();
    // Allocated with new because VimoraDeInit takes ownership and destroys the core even when it
    // reports an error; the test must not delete it afterwards.
    auto* core = new vimora::VimoraCore();
    core->allocator = *camalloc::Allocator();
    // The pooled buffer is the witness for the destructor: it was taken through the core's own
    // allocator copy, and nothing in the test releases it.
    core->maskBlurUnq = vimora::MakeMemPoolUniquePtr<uint8_t>(128, &core->allocator, "Init", vimora::MallocParam());
    ASSERT_TRUE(core->maskBlurUnq);
    void* handle = core;
    LogCapture log;
    const int32_t r = VimoraDeInit(&handle);
    EXPECT_EQ(r, RC_NullPointer);  // no network was created
    EXPECT_EQ(handle, nullptr);
    EXPECT_GE(log.IndexOf("netHandle is nullptr\n"), 0);
    // The specific cause must be logged before the general failure line. The check above already
    // established that the cause is present, so this comparison is about order.
    EXPECT_GT(log.IndexOf("VimoraCore DeInit failed!!!\n"), log.IndexOf("netHandle is nullptr\n"));
    EXPECT_TRUE(log.Find("DeinitGPU").empty());  // the GPU context is not touched
    const auto stats = camalloc::GetStats();
    EXPECT_EQ(stats.liveBuffers, 0u);  // the destructor gave the buffer back
    // One release for the one buffer: it was neither leaked nor given back twice.
    EXPECT_EQ(stats.releases, 1u);
    EXPECT_EQ(stats.mismatchedReleases, 0u);
}

}  // namespace

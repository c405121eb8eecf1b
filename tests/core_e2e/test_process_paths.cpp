// VimoraProcess on an initialised handle: a second call, refused formats,
// an image that does not match the one Init prepared for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "capture.h"
#include "support/test_support.h"

namespace {

using e2e::Capture;
using vimora_test::LogCapture;

int32_t Process(Capture& c, void** handle) {
    return VimoraProcess(handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
}

// The first call consumes the basis tables: a second one fails in the merge
// and leaves the image as the first call left it.
TEST(ProcessPaths, SecondProcessFailsAndKeepsTheFirstResult) {
    auto capture = Capture::Synthetic();
    void* handle = nullptr;
    ASSERT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), 0)
        << e2e::LogText();
    ASSERT_EQ(Process(*capture, &handle), 0);
    const std::vector<uint8_t> first(capture->image, capture->image + capture->imageBytes);
    EXPECT_NE(first, capture->OriginalImage());
    LogCapture log;
    EXPECT_EQ(Process(*capture, &handle), -1);
    EXPECT_TRUE(log.Contains("Error! MegerLutsF failed!\n"));
    // The pre-processing and the inference ran again before the merge refused.
    EXPECT_LT(log.IndexOf("netOutTF = "), log.IndexOf("Error! MegerLutsF failed!\n"));
    EXPECT_TRUE(log.Contains("VimoraCore Process failed!!!\n"));
    EXPECT_EQ(memcmp(capture->image, first.data(), first.size()), 0);
    EXPECT_EQ(VimoraDeInit(&handle), 0);
    EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);
}

struct ProcessRefusal {
    const char* name;
    std::function<void(AiLutInput&)> change;
    int32_t ret;
    const char* message;
};

void PrintTo(const ProcessRefusal& c, std::ostream* os) { *os << c.name; }

const ProcessRefusal kRefusals[] = {
    {"RawType0", [](AiLutInput& in) { in.inputType = 0; }, static_cast<int32_t>(RC_InvalidArgument),
     "unsupported image format!"},
    {"RawType2", [](AiLutInput& in) { in.inputType = 2; }, static_cast<int32_t>(RC_InvalidArgument),
     "unsupported image format!"},
    {"RawType5", [](AiLutInput& in) { in.inputType = 5; }, static_cast<int32_t>(RC_InvalidArgument),
     "unsupported image format!"},
    {"OtherWidth", [](AiLutInput& in) { in.width -= 2; }, -1, "differs from the initialised 640x480!"},
    {"OtherHeight", [](AiLutInput& in) { in.height += 2; }, -1, "differs from the initialised 640x480!"},
    {"StrideBelowWidth", [](AiLutInput& in) { in.wStride = in.width - 1; }, -1, "Error! invalid image geometry!"},
    {"ImageLargerThanItsBuffer", [](AiLutInput& in) { in.wStride += 4; }, -1, "Error! image larger than its buffer!"},
    {"ImageNotKnownToTheAllocator", [](AiLutInput& in) { in.yuvImg += 4096; }, -1, "is not a buffer of the allocator!"},
};

class ProcessRefusalTest : public testing::TestWithParam<ProcessRefusal> {};

// Refused before anything is read or written; the handle still processes
// the capture afterwards.
TEST_P(ProcessRefusalTest, LeavesTheImageAndTheHandle) {
    const ProcessRefusal& rc = GetParam();
    auto capture = Capture::Synthetic();
    void* handle = nullptr;
    ASSERT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), 0)
        << e2e::LogText();
    const AiLutInput good = capture->in;
    rc.change(capture->in);
    {
        LogCapture log;
        EXPECT_EQ(Process(*capture, &handle), rc.ret);
        EXPECT_TRUE(log.Contains(rc.message)) << e2e::LogText();
    }
    EXPECT_TRUE(capture->ImageUnchanged());
    EXPECT_EQ(capture->Infos().processRet, -1);
    capture->in = good;
    EXPECT_EQ(Process(*capture, &handle), 0);
    EXPECT_EQ(VimoraDeInit(&handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<ProcessRefusal>& info) { return info.param.name; });

}  // namespace

// The sample portrait through the three entry points, NV12 and NV21, on the
// emulated vendor of this run: the image changes where the tables change
// colours, nothing outside the image changes, and TestInfos reports success.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "support/test_support.h"
#include "vimora_version.h"

namespace {

using e2e::Capture;

std::string Vendor() {
    const char* v = std::getenv("VIMORA_CL_VENDOR");
    return v != nullptr ? v : "ARM";
}

// Before and after side by side, for looking at.
void WriteComparison(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int w, int h,
                     const std::string& path) {
    cv::Mat out(h, 2 * w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* b = &before[(static_cast<size_t>(y) * w + x) * 3];
            const uint8_t* a = &after[(static_cast<size_t>(y) * w + x) * 3];
            out.at<cv::Vec3b>(y, x) = cv::Vec3b(b[2], b[1], b[0]);
            out.at<cv::Vec3b>(y, x + w) = cv::Vec3b(a[2], a[1], a[0]);
        }
    }
    cv::imwrite(path, out);
}

class SampleSuccess : public testing::TestWithParam<uint8_t> {};

TEST_P(SampleSuccess, EnhancesTheImageInPlaceAndNothingElse) {
    std::string why;
    auto capture = Capture::Sample(GetParam(), &why);
    ASSERT_NE(capture, nullptr) << why;
    const std::vector<uint8_t> before = capture->Rgb();
    const Capture::Results r = capture->RunAll();
    ASSERT_EQ(r.init, 0) << e2e::LogText();
    EXPECT_EQ(r.process, 0) << e2e::LogText();
    EXPECT_EQ(r.deinit, 0);

    const e2e::Diag t = capture->Infos();
    EXPECT_EQ(std::string(t.VMversion).rfind(VIMORA_VERSION_TEXT " ", 0), 0u);
    EXPECT_EQ(t.faceCheckRet, 0);
    EXPECT_EQ(t.maskCheckRet, 0);
    EXPECT_EQ(t.initRet, 0);
    EXPECT_EQ(t.processRet, 0);
    // The timing fields keep the value Init presets; the stage times are in
    // the timing lines of the timed sections.
    for (float v : {t.initCostTime, t.procCostTime, t.PreProcGpuCostTime, t.NetCostTime, t.PostProcGpuCostTime}) {
        EXPECT_EQ(v, -1.0f);
    }

    // The stride padding and every byte after the image are as the caller left them.
    EXPECT_EQ(capture->ChangedPaddingBytes(), 0u);
    // The tables change colours over most of the photo.
    const size_t pixelBytes = static_cast<size_t>(capture->in.width) * capture->in.height * 3 / 2;
    EXPECT_GT(capture->ChangedImageBytes(), pixelBytes / 4);
    EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);

    const std::string path = "/tmp/vimora_e2e_" + Vendor() + (GetParam() == NV21 ? "_nv21" : "_nv12") + ".png";
    WriteComparison(before, capture->Rgb(), capture->in.width, capture->in.height, path);
}

INSTANTIATE_TEST_SUITE_P(RawTypes, SampleSuccess,
                         testing::Values(static_cast<uint8_t>(NV12), static_cast<uint8_t>(NV21)),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             return std::string(info.param == NV21 ? "NV21" : "NV12");
                         });

}  // namespace

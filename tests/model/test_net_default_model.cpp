// The constructed day and night models on a real photo's network input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "model/adaptive_intervals.h"
#include "model/lut_geometry.h"
#include "net_test_util.h"

using namespace vimora;
using model_test::NetRun;

namespace {

// The network input of the sample portrait: RGB on the 16-bit scale (level
// v as v * 257), a portrait ellipse over the figure and a skin ellipse over
// the face, and the two histograms counted as the pre-processing counts them.
void FillFromPhoto(NetRun* run) {
    // imread reports a missing or unreadable file by an empty matrix, so the check has to come
    // before resize, which throws on empty input.
    cv::Mat bgr = cv::imread(vimora_test::SourceDir() + "/samples/astronaut.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty());
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(448, 448), 0, 0, cv::INTER_AREA);
    cv::Mat portrait = cv::Mat::zeros(448, 448, CV_8U);
    cv::Mat skin = cv::Mat::zeros(448, 448, CV_8U);
    // The sizes are half axes: the portrait spans x 50 to 350 and y 60 to 460, cut off at the
    // bottom row 447. The skin ellipse starts higher, at y 50, so the two are not nested and a few
    // pixels above the portrait count in both histograms.
    cv::ellipse(portrait, cv::Point(200, 260), cv::Size(150, 200), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::ellipse(skin, cv::Point(205, 120), cv::Size(55, 70), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    // Channel c at level v is bin c * 256 + v, so green level 10 is bin 266. Float counts stay
    // exact, as 448 * 448 = 200704 is far below 2^24.
    std::vector<float> faceCount(768, 0.0f), backCount(768, 0.0f);
    float sumF = 0, sumB = 0;
    for (int y = 0; y < 448; ++y) {
        for (int x = 0; x < 448; ++x) {
            const cv::Vec3b p = small.at<cv::Vec3b>(y, x);
            // OpenCV stores blue first; the network takes red first.
            const int rgb[3] = {p[2], p[1], p[0]};
            for (int c = 0; c < 3; ++c) {
                run->At(y, x, c) = static_cast<uint16_t>(rgb[c] * 257);
            }
            run->At(y, x, 3) = portrait.at<uint8_t>(y, x) ? 65535 : 0;
            run->At(y, x, 4) = skin.at<uint8_t>(y, x) ? 65535 : 0;
            if (skin.at<uint8_t>(y, x)) {
                for (int c = 0; c < 3; ++c) faceCount[c * 256 + rgb[c]] += 1;
                sumF += 1;
            }
            if (!portrait.at<uint8_t>(y, x)) {
                for (int c = 0; c < 3; ++c) backCount[c * 256 + rgb[c]] += 1;
                sumB += 1;
            }
        }
    }
    for (int i = 0; i < 768; ++i) {
        // Dividing by the pixel count makes the 256 bins of one channel sum to 1, and the 768 bins
        // to 3.
        run->face[i] = faceCount[i] / sumF;
        run->back[i] = backCount[i] / sumB;
    }
}

void ExpectNearIdentityWeights(const std::vector<float>& w, const char* region) {
    EXPECT_NEAR(w[0], 1.0f, 0.1f) << region;
    for (int k = 1; k < 5; ++k) {
        EXPECT_NEAR(w[k], 0.0f, 0.1f) << region << " weight " << k;
    }
}

void ExpectRisingIntervals(const std::vector<float>& logits, const char* region) {
    std::vector<float> coord(kLutCoordFloats);
    ASSERT_EQ(IntervalsPostProc(logits.data(), coord.data()), 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(coord[33 * c], 0.0f);
        EXPECT_NEAR(coord[33 * c + 32], 1.0f, 1e-5f) << region;
        for (int j = 0; j < 32; ++j) {
            const float step = coord[33 * c + j + 1] - coord[33 * c + j];
            // An even split gives steps of 1/32 = 0.03125. Half to double of that is allowed,
            // which also rules out a flat or falling row.
            EXPECT_GT(step, 0.5f / 32) << region << " row " << c << " interval " << j;
            EXPECT_LT(step, 2.0f / 32) << region << " row " << c << " interval " << j;
        }
    }
}

TEST(NetDefaultModel, PhotoGivesNearIdentityWeightsAndRisingIntervals) {
    for (const std::string& model : {model_test::ConstructedDayModel(), model_test::ConstructedNightModel()}) {
        ALGO_IPU_HANDLE* h = nullptr;
        ASSERT_EQ(CreateNetHandle(&h, model.c_str()), 0) << model;
        NetRun photo;
        FillFromPhoto(&photo);
        ASSERT_EQ(photo.Run(h), 0);
        ExpectNearIdentityWeights(photo.tf, "F");
        ExpectNearIdentityWeights(photo.tb, "B");
        ExpectNearIdentityWeights(photo.tskin, "Skin");
        ExpectRisingIntervals(photo.vf, "F");
        ExpectRisingIntervals(photo.vb, "B");
        ExpectRisingIntervals(photo.vskin, "Skin");
        // The offset is added to a code before scaling, so here code 21845 reads back as 0.
        EXPECT_EQ(photo.out0E, -21845);

        // The outputs follow the input: a dark, maskless picture moves them.
        NetRun dark;
        ASSERT_EQ(dark.Run(h), 0);
        float moved = 0.0f;
        for (int k = 0; k < 5; ++k) {
            // Absolute differences are summed so that a rise in one weight cannot cancel a fall in
            // another.
            moved += std::fabs(dark.tf[k] - photo.tf[k]) + std::fabs(dark.tb[k] - photo.tb[k]);
        }
        for (int j = 0; j < 96; ++j) {
            moved += std::fabs(dark.vf[j] - photo.vf[j]);
        }
        EXPECT_GT(moved, 0.05f) << model;
        // Each handle goes before the next model loads, so the check after the loop finds nothing
        // left by either model.
        EXPECT_EQ(DestroyNetHandle(&h), 0);
    }
    model_test::ExpectAdapterEmpty("after both models");
}

}  // namespace

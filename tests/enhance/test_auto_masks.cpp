// The automatic masks of --auto called in process.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <dlib/image_processing.h>
#include <dlib/opencv/cv_image.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "auto/auto_faces.h"
#include "auto/auto_masks.h"
#include "auto/landmark_model.h"
#include "auto/work_image.h"

namespace fs = std::filesystem;
using namespace enhance;

namespace {

cv::Mat Sample() {
    cv::Mat bgr = cv::imread(std::string(ENHANCE_SAMPLES) + "/portrait.jpg", cv::IMREAD_COLOR);
    if (bgr.empty()) throw std::runtime_error("samples/portrait.jpg missing");
    return bgr;
}

// The sample enlarged k times: large enough that faces and masks are worked
// on reduced copies.
cv::Mat SampleTimes(double k) {
    cv::Mat big;
    cv::resize(Sample(), big, cv::Size(), k, k, cv::INTER_CUBIC);
    return big;
}

// The person model when the build made it, otherwise "" (GrabCut).
std::string PersonModel() {
    const std::string path = std::string(ENHANCE_DATA_DIR) + "/enhance/selfie_segmentation.onnx";
    return fs::exists(path) ? path : std::string();
}

cv::Mat Shrunk(const cv::Mat& mask, cv::Size size) {
    cv::Mat small;
    cv::resize(mask, small, size, 0, 0, cv::INTER_AREA);
    return small > 127;
}

void ExpectSameFaces(const FaceList& a, const FaceList& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].left, b[i].left) << i;
        EXPECT_EQ(a[i].top, b[i].top) << i;
        EXPECT_EQ(a[i].right, b[i].right) << i;
        EXPECT_EQ(a[i].bottom, b[i].bottom) << i;
        EXPECT_EQ(a[i].landmarks, b[i].landmarks) << i;
        EXPECT_EQ(a[i].extra, b[i].extra) << i;
    }
}

void ExpectSameMask(const cv::Mat& a, const cv::Mat& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(cv::countNonZero(a != b), 0) << what;
}

void ExpectSame(const AutoMasks& a, const AutoMasks& b) {
    ExpectSameFaces(a.faces, b.faces);
    ExpectSameMask(a.portrait, b.portrait, "portrait");
    ExpectSameMask(a.skin, b.skin, "skin");
    EXPECT_EQ(a.method, b.method);
}

// Whole-factor reductions: the longer side within [max/2, max], the scale
// the sizes' ratio, small photos passed through without a copy, and masks
// brought back to the photo's exact size with only 0 and 255 in them.
TEST(AutoMasksWorkImage, ReducesByWholeFactorsAndComesBackToThePhotoSize) {
    struct Case {
        int w, h, maxSide;
    };
    for (const Case& c : {Case{512, 600, 800}, Case{800, 800, 800}, Case{801, 300, 800}, Case{4001, 3001, 1024},
                          Case{1025, 9, 1024}, Case{3000, 4000, 1024}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.maxSide));
        cv::Mat photo(c.h, c.w, CV_8UC3);
        cv::randu(photo, 0, 256);
        const WorkImage work = MakeWorkImage(photo, c.maxSide);
        const int side = std::max(work.image.cols, work.image.rows);
        if (std::max(c.w, c.h) <= c.maxSide) {
            EXPECT_EQ(work.image.data, photo.data);
            EXPECT_EQ(work.scaleX, 1.0);
            EXPECT_EQ(work.scaleY, 1.0);
            continue;
        }
        EXPECT_LE(side, c.maxSide);
        EXPECT_GE(side, c.maxSide / 2);
        EXPECT_DOUBLE_EQ(work.scaleX, static_cast<double>(work.image.cols) / c.w);
        EXPECT_DOUBLE_EQ(work.scaleY, static_cast<double>(work.image.rows) / c.h);
        // A block in the work mask lands where it is in the photo.
        cv::Mat mask = cv::Mat::zeros(work.image.size(), CV_8U);
        const cv::Rect block(work.image.cols / 4, work.image.rows / 4, std::max(1, work.image.cols / 2),
                             std::max(1, work.image.rows / 2));
        mask(block).setTo(255);
        const cv::Mat back = ToPhotoSize(mask, photo.size());
        ASSERT_EQ(back.size(), photo.size());
        EXPECT_EQ(cv::countNonZero((back != 0) & (back != 255)), 0);
        const cv::Point centre(static_cast<int>((block.x + block.width / 2.0) / work.scaleX),
                               static_cast<int>((block.y + block.height / 2.0) / work.scaleY));
        EXPECT_EQ(back.at<uint8_t>(centre), 255);
        EXPECT_EQ(back.at<uint8_t>(0, 0), 0);
        EXPECT_EQ(back.at<uint8_t>(c.h - 1, c.w - 1), 0);
    }
}

// The sample enlarged four times is worked on reduced copies; what it gives
// must be the sample's own faces and masks at four times the size (boxes,
// points and mask outlines in the right place, skin inside the person).
TEST(AutoMasks, AnEnlargedPhotoGivesTheSamplesFacesAndMasks) {
    const std::string model = PersonModel();
    const cv::Mat small = Sample();
    const cv::Mat big = SampleTimes(4.0);
    const AutoMasks a = FindAutoMasks(small, ChannelOrder::kBgr, model);
    const AutoMasks b = FindAutoMasks(big, ChannelOrder::kBgr, model);
    ASSERT_EQ(a.faces.size(), 1u);
    ASSERT_EQ(b.faces.size(), 1u);
    const FaceRecord& fa = a.faces[0];
    const FaceRecord& fb = b.faces[0];
    const float width = fa.right - fa.left;
    EXPECT_NEAR(fb.left / 4, fa.left, 0.15f * width);
    EXPECT_NEAR(fb.right / 4, fa.right, 0.15f * width);
    EXPECT_NEAR(fb.top / 4, fa.top, 0.15f * width);
    EXPECT_NEAR(fb.bottom / 4, fa.bottom, 0.15f * width);
    // The points the library measures the face from: eyes and mouth corners.
    for (int k : {kLeftEye, kRightEye, kMouthLeft, kMouthRight}) {
        EXPECT_NEAR(fb.landmarks[2 * k] / 4, fa.landmarks[2 * k], 0.06f * width) << k;
        EXPECT_NEAR(fb.landmarks[2 * k + 1] / 4, fa.landmarks[2 * k + 1], 0.06f * width) << k;
    }
    ASSERT_EQ(b.portrait.size(), big.size());
    ASSERT_EQ(b.skin.size(), big.size());
    EXPECT_GE(MaskIoU(Shrunk(b.portrait, small.size()), a.portrait), 0.97);
    EXPECT_GE(MaskIoU(Shrunk(b.skin, small.size()), a.skin), 0.85);
    EXPECT_EQ(cv::countNonZero(b.skin & (b.portrait == 0)), 0) << "skin outside the portrait mask";
    EXPECT_GT(cv::countNonZero(b.skin), 16 * 5000);
}

// The one call gives what the single stages give one after the other (the
// order the enhancer used to call them in), photo and masks at full size.
TEST(AutoMasks, TheOneCallMatchesTheSingleStages) {
    const std::string model = PersonModel();
    const cv::Mat big = SampleTimes(3.0);
    const AutoMasks one = FindAutoMasks(big, ChannelOrder::kBgr, model);
    std::vector<CheekRegions> cheeks;
    AutoMasks staged;
    staged.faces = DetectFaces(big, &cheeks);
    staged.portrait = model.empty() ? PersonMaskGrabCut(big, staged.faces) : PersonMaskSelfie(big, staged.faces, model);
    staged.skin = SkinMask(big, staged.portrait, cheeks);
    staged.method = model.empty() ? "auto:grabcut" : "auto:selfie-segmentation";
    ExpectSame(one, staged);
}

// An RGB photo named as such gives the BGR photo's results exactly, and
// calls from two threads at once give what one call alone gives.
TEST(AutoMasks, ChannelOrderAndConcurrentCallsChangeNothing) {
    const std::string model = PersonModel();
    const cv::Mat bgr = SampleTimes(2.5);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const AutoMasks alone = FindAutoMasks(bgr, ChannelOrder::kBgr, model);
    AutoMasks first, second;
    std::thread t([&] { first = FindAutoMasks(rgb, ChannelOrder::kRgb, model); });
    second = FindAutoMasks(bgr, ChannelOrder::kBgr, model);
    t.join();
    ExpectSame(first, alone);
    ExpectSame(second, alone);
}

// A large photo without a face: no faces, no skin, a portrait mask of the
// photo's size, and no failure.
TEST(AutoMasks, APhotoWithoutFacesHasNoSkin) {
    cv::Mat photo(1500, 2000, CV_8UC3);
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x)
            photo.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x / 8), static_cast<uint8_t>(y / 6), 90);
    const AutoMasks r = FindAutoMasks(photo, ChannelOrder::kBgr, PersonModel());
    EXPECT_TRUE(r.faces.empty());
    ASSERT_EQ(r.portrait.size(), photo.size());
    ASSERT_EQ(r.skin.size(), photo.size());
    EXPECT_EQ(cv::countNonZero(r.skin), 0);
}

// A model that cannot be read is an exception naming it, whichever thread
// reads it; the next call with the right models works.
TEST(AutoMasks, AMissingModelIsAnExceptionNamingIt) {
    const cv::Mat photo = SampleTimes(2.0);
    struct Case {
        std::string person, landmarks, expected;
    };
    for (const Case& c :
         {Case{"/nonexistent/person.onnx", kDlibLandmarkModel,
               "cannot read the person segmentation model /nonexistent/person.onnx"},
          Case{"", "/nonexistent/landmarks.dat", "cannot read the landmark model /nonexistent/landmarks.dat"}}) {
        try {
            FindAutoMasks(photo, ChannelOrder::kBgr, c.person, nullptr, c.landmarks);
            ADD_FAILURE() << "no exception for " << c.expected;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(FindAutoMasks(photo, ChannelOrder::kBgr, PersonModel()).faces.size(), 1u);
}

}  // namespace

// The landmark model from the user's cache gives dlib's own predictor: the
// same landmark bits on the sample's face. A damaged cache file, or one that
// is a link, is passed over and the model read the slow way; without a
// writable cache the model still loads.
TEST(LandmarkModel, CacheGivesDlibsOwnPredictorAndSurvivesDamage) {
    const fs::path dir = fs::temp_directory_path() / ("vimora-lmcache-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Env {
        std::string old;
        bool had;
        explicit Env(const std::string& v) : had(std::getenv("XDG_CACHE_HOME") != nullptr) {
            if (had) old = std::getenv("XDG_CACHE_HOME");
            ::setenv("XDG_CACHE_HOME", v.c_str(), 1);
        }
        ~Env() { had ? ::setenv("XDG_CACHE_HOME", old.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME"); }
    } env(dir.string());

    dlib::shape_predictor reference;
    dlib::deserialize(kDlibLandmarkModel) >> reference;
    const cv::Mat bgr = Sample();
    const dlib::cv_image<dlib::bgr_pixel> img(bgr);
    const dlib::rectangle box(180, 120, 340, 300);  // about the sample's face
    const dlib::full_object_detection want = reference(img, box);
    auto samePoints = [&](const dlib::shape_predictor& p) {
        const dlib::full_object_detection got = p(img, box);
        if (got.num_parts() != want.num_parts()) return false;
        for (unsigned long i = 0; i < got.num_parts(); ++i) {
            if (got.part(i) != want.part(i)) return false;
        }
        return true;
    };

    const LandmarkModelLoad first = LoadLandmarkModel(kDlibLandmarkModel);
    EXPECT_FALSE(first.fromCache);
    ASSERT_FALSE(first.cacheFile.empty());
    ASSERT_EQ(fs::path(first.cacheFile).parent_path(), dir / "vimora");
    EXPECT_TRUE(samePoints(first.predictor));
    const auto fullSize = fs::file_size(first.cacheFile);

    const LandmarkModelLoad second = LoadLandmarkModel(kDlibLandmarkModel);
    EXPECT_TRUE(second.fromCache);
    EXPECT_TRUE(samePoints(second.predictor));

    // Cut short: passed over, read the slow way and written anew.
    fs::resize_file(first.cacheFile, fullSize / 2);
    const LandmarkModelLoad cut = LoadLandmarkModel(kDlibLandmarkModel);
    EXPECT_FALSE(cut.fromCache);
    EXPECT_TRUE(samePoints(cut.predictor));
    EXPECT_EQ(fs::file_size(first.cacheFile), fullSize);

    // A link in place of the cache file is not followed.
    const fs::path real = dir / "elsewhere.bin";
    fs::rename(first.cacheFile, real);
    fs::create_symlink(real, first.cacheFile);
    const LandmarkModelLoad linked = LoadLandmarkModel(kDlibLandmarkModel);
    EXPECT_FALSE(linked.fromCache);
    EXPECT_TRUE(samePoints(linked.predictor));

    // No cache directory that can be made: the model still loads.
    fs::remove_all(dir);
    {
        std::ofstream(dir.string()) << "a file where the cache directory would be";
        const LandmarkModelLoad uncached = LoadLandmarkModel(kDlibLandmarkModel);
        EXPECT_FALSE(uncached.fromCache);
        EXPECT_TRUE(uncached.cacheFile.empty());
        EXPECT_TRUE(samePoints(uncached.predictor));
    }
    fs::remove_all(dir);
}

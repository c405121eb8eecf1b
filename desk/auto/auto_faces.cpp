#include "auto_faces.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "landmark_model.h"

namespace enhance {
namespace {

cv::Point2f Part(const dlib::full_object_detection& s, int i) {
    return {static_cast<float>(s.part(i).x()), static_cast<float>(s.part(i).y())};
}

cv::Point2f Mean(const dlib::full_object_detection& s, int from, int to) {
    cv::Point2f sum(0, 0);
    for (int i = from; i <= to; ++i) sum += Part(s, i);
    return sum * (1.0f / static_cast<float>(to - from + 1));
}

constexpr double kPi = 3.14159265358979323846;

// Rough pose from the landmarks: roll from the eye line, yaw from where the
// nose tip sits between the two eye corners, pitch from the nose tip's height
// between the eye line and the mouth. Good to some ten degrees, which is all
// the library's pose gate needs.
std::array<float, 3> EstimatePose(const dlib::full_object_detection& s) {
    const cv::Point2f le = Mean(s, 36, 41), re = Mean(s, 42, 47), nose = Part(s, 30);
    const cv::Point2f mouth = (Part(s, 48) + Part(s, 54)) * 0.5f;
    const cv::Point2f eyeVec = re - le;
    const float eyeDist = std::max(1.0f, std::hypot(eyeVec.x, eyeVec.y));
    const float roll = static_cast<float>(std::atan2(eyeVec.y, eyeVec.x) * 180.0 / kPi);
    // Rotate the points so that the eye line is level.
    const float c = eyeVec.x / eyeDist, sn = eyeVec.y / eyeDist;
    auto level = [&](cv::Point2f p) {
        p -= le;
        return cv::Point2f(c * p.x + sn * p.y, -sn * p.x + c * p.y);
    };
    const cv::Point2f n = level(nose), m = level(mouth);
    const float yawRatio = std::clamp((n.x / eyeDist - 0.5f) * 2.0f, -1.0f, 1.0f);
    const float yaw = static_cast<float>(std::asin(yawRatio) * 180.0 / kPi);
    // A frontal face has its nose tip about 60% of the way down to the mouth.
    const float pitchRatio = m.y > 1.0f ? std::clamp((n.y / m.y - 0.6f) * 2.5f, -1.0f, 1.0f) : 0.0f;
    const float pitch = static_cast<float>(std::asin(pitchRatio) * 180.0 / kPi);
    return {yaw, pitch, roll};
}

struct DlibModels {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
};

// Loading the landmark model takes about 0.65 s from dlib's file and some
// 50 ms from the user's cache (landmark_model.h); batch runs share it.
// dlib's detector and predictor are not documented as thread-safe, so calls
// are serialised.
DlibModels& Models(const std::string& path) {
    static std::mutex loadMutex;
    static std::string loadedPath;
    static std::unique_ptr<DlibModels> models;
    std::lock_guard<std::mutex> lock(loadMutex);
    if (!models || loadedPath != path) {
        auto fresh = std::make_unique<DlibModels>();
        fresh->predictor = std::move(LoadLandmarkModel(path).predictor);
        models = std::move(fresh);
        loadedPath = path;
    }
    return *models;
}

std::mutex& RunMutex() {
    static std::mutex m;
    return m;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A box found on the work image in photo pixels (dlib's corners are
// inclusive).
dlib::rectangle ToPhoto(const dlib::rectangle& r, const WorkImage& work) {
    return dlib::rectangle(std::lround(r.left() / work.scaleX), std::lround(r.top() / work.scaleY),
                           std::lround((r.right() + 1) / work.scaleX) - 1,
                           std::lround((r.bottom() + 1) / work.scaleY) - 1);
}

template <typename Pixel>
FaceList Search(const cv::Mat& photo, const WorkImage& work, std::vector<CheekRegions>* cheeks, DlibModels& models,
                FaceTimes* times) {
    auto t0 = std::chrono::steady_clock::now();
    const dlib::cv_image<Pixel> small(work.image);
    std::vector<dlib::rectangle> boxes = models.detector(small, 0);
    if (boxes.empty()) boxes = models.detector(small, 1);  // one upsampling finds smaller faces
    std::sort(boxes.begin(), boxes.end(),
              [](const dlib::rectangle& a, const dlib::rectangle& b) { return a.area() > b.area(); });
    if (times) times->detection = MsSince(t0);
    t0 = std::chrono::steady_clock::now();
    const dlib::cv_image<Pixel> img(photo);
    FaceList faces;
    if (cheeks) cheeks->clear();
    for (const dlib::rectangle& found : boxes) {
        if (static_cast<int>(faces.size()) == kMaxFaces) break;
        const dlib::rectangle r = ToPhoto(found, work);
        const dlib::full_object_detection s = models.predictor(img, r);
        FaceRecord f;
        f.left = static_cast<float>(std::max<long>(0, r.left()));
        f.top = static_cast<float>(std::max<long>(0, r.top()));
        f.right = static_cast<float>(std::min<long>(photo.cols - 1, r.right() + 1));
        f.bottom = static_cast<float>(std::min<long>(photo.rows - 1, r.bottom() + 1));
        const cv::Point2f pts[kLandmarkCount] = {Mean(s, 36, 41), Mean(s, 42, 47), Part(s, 30),
                                                 Part(s, 48),     Part(s, 54),     Part(s, 8)};
        for (int i = 0; i < kLandmarkCount; ++i) {
            f.landmarks[2 * i] = pts[i].x;
            f.landmarks[2 * i + 1] = pts[i].y;
        }
        f.extra = EstimatePose(s);
        faces.push_back(f);
        if (cheeks) {
            auto pt = [&](int i) {
                return cv::Point(static_cast<int>(s.part(i).x()), static_cast<int>(s.part(i).y()));
            };
            // Below the eye, beside the nose, above the mouth corner.
            CheekRegions c;
            c.left = {pt(1), pt(2), pt(3), pt(48), pt(31), pt(40), pt(41)};
            c.right = {pt(15), pt(14), pt(13), pt(54), pt(35), pt(47), pt(46)};
            cheeks->push_back(std::move(c));
        }
    }
    if (times) times->landmarks = MsSince(t0);
    return faces;
}

}  // namespace

FaceList DetectFaces(const cv::Mat& bgr, const std::string& modelPath) { return DetectFaces(bgr, nullptr, modelPath); }

FaceList DetectFaces(const cv::Mat& bgr, std::vector<CheekRegions>* cheeks, const std::string& modelPath) {
    CV_Assert(bgr.type() == CV_8UC3);
    return DetectFaces(bgr, MakeWorkImage(bgr, kDetectionSide), ChannelOrder::kBgr, cheeks, modelPath);
}

FaceList DetectFaces(const cv::Mat& photo, const WorkImage& work, ChannelOrder order, std::vector<CheekRegions>* cheeks,
                     const std::string& modelPath, FaceTimes* times) {
    CV_Assert(photo.type() == CV_8UC3 && work.image.type() == CV_8UC3);
    DlibModels& models = Models(modelPath);
    std::lock_guard<std::mutex> lock(RunMutex());
    return order == ChannelOrder::kBgr ? Search<dlib::bgr_pixel>(photo, work, cheeks, models, times)
                                       : Search<dlib::rgb_pixel>(photo, work, cheeks, models, times);
}

}  // namespace enhance

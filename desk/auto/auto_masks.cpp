#include "auto_masks.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace enhance {
namespace {

cv::Rect FaceRect(const FaceRecord& f) {
    return cv::Rect(cv::Point(static_cast<int>(f.left), static_cast<int>(f.top)),
                    cv::Point(static_cast<int>(f.right), static_cast<int>(f.bottom)));
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The faces in work image pixels (boxes only: the masks use nothing else).
FaceList ToWork(const FaceList& faces, const WorkImage& work) {
    FaceList out = faces;
    for (FaceRecord& f : out) {
        f.left = static_cast<float>(f.left * work.scaleX);
        f.right = static_cast<float>(f.right * work.scaleX);
        f.top = static_cast<float>(f.top * work.scaleY);
        f.bottom = static_cast<float>(f.bottom * work.scaleY);
    }
    return out;
}

// A photo-sized 0/255 mask reduced to the work image (nearest pixel: the
// mask only gates pixels there).
cv::Mat ToWorkSize(const cv::Mat& mask, const WorkImage& work) {
    if (mask.size() == work.image.size()) return mask;
    cv::Mat small;
    cv::resize(mask, small, work.image.size(), 0, 0, cv::INTER_NEAREST);
    return small;
}

// Keeps the largest connected regions that touch a face (or the largest
// region when none does), fills holes, and smooths the outline a little.
cv::Mat CleanMask(const cv::Mat& raw, const FaceList& faces) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(raw, labels, stats, centroids, 8, CV_32S);
    std::vector<uint8_t> keep(static_cast<size_t>(n), 0);
    bool any = false;
    for (const FaceRecord& f : faces) {
        const cv::Rect r = FaceRect(f) & cv::Rect(0, 0, raw.cols, raw.rows);
        for (int y = r.y; y < r.y + r.height; ++y) {
            const int* row = labels.ptr<int>(y);
            for (int x = r.x; x < r.x + r.width; ++x)
                if (row[x] > 0) keep[static_cast<size_t>(row[x])] = 255, any = true;
        }
    }
    if (!any && n > 1) {
        int best = 1;
        for (int l = 2; l < n; ++l)
            if (stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = l;
        keep[static_cast<size_t>(best)] = 255;
    }
    cv::Mat out(raw.size(), CV_8U);
    for (int y = 0; y < raw.rows; ++y) {
        const int* in = labels.ptr<int>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < raw.cols; ++x) o[x] = keep[static_cast<size_t>(in[x])];
    }
    // Fill holes: background regions not connected to the border.
    cv::Mat inv = 255 - out;
    cv::Mat padded;
    cv::copyMakeBorder(inv, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 255);
    cv::floodFill(padded, cv::Point(0, 0), 0);
    out |= padded(cv::Rect(1, 1, raw.cols, raw.rows));
    const int k = std::max(3, (std::min(raw.cols, raw.rows) / 200) | 1);
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    cv::morphologyEx(out, out, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(out, out, cv::MORPH_CLOSE, kernel);
    return out;
}

// GrabCut on the work image; faces in its pixels.
cv::Mat GrabCutOnWork(const cv::Mat& image, const FaceList& faces) {
    cv::Mat gc(image.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    const cv::Rect all(0, 0, image.cols, image.rows);
    for (const FaceRecord& f : faces) {
        const cv::Rect face = FaceRect(f) & all;
        const int w = face.width, h = face.height;
        const cv::Point c(face.x + w / 2, face.y + h / 2);
        // Head with hair or hat above the box, then shoulders widening from
        // the chin down to the bottom of the frame.
        std::vector<cv::Point> body = {
            {c.x - w * 58 / 100, face.y - h * 9 / 10}, {c.x + w * 58 / 100, face.y - h * 9 / 10},
            {c.x + w * 58 / 100, face.y + h},          {c.x + w * 13 / 10, face.y + h * 3 / 2},
            {c.x + w * 13 / 10, image.rows},           {c.x - w * 13 / 10, image.rows},
            {c.x - w * 13 / 10, face.y + h * 3 / 2},   {c.x - w * 58 / 100, face.y + h}};
        cv::fillConvexPoly(gc, body, cv::GC_PR_FGD);
        // Face core and neck: certainly the person.
        cv::ellipse(gc, c, cv::Size(w * 2 / 5, h / 2), 0, 0, 360, cv::GC_FGD, cv::FILLED);
        cv::rectangle(gc, cv::Rect(c.x - w / 4, face.y + h, w / 2, h / 2) & all, cv::GC_FGD, cv::FILLED);
    }
    // Above the shoulders, well beside the head, is background; so is a thin
    // rim along the top (not the bottom rows, where the body leaves the frame).
    const int rim = std::max(2, std::min(image.cols, image.rows) / 100);
    gc(cv::Rect(0, 0, image.cols, rim)).setTo(cv::GC_BGD);
    for (const FaceRecord& f : faces) {
        const cv::Rect face = FaceRect(f) & all;
        const int reach = face.width * 62 / 100;
        const int cx = face.x + face.width / 2;
        const int lowest = std::clamp(face.y + face.height, 0, image.rows);
        if (cx - reach > 0) gc(cv::Rect(0, 0, cx - reach, lowest)).setTo(cv::GC_BGD);
        if (cx + reach < image.cols) gc(cv::Rect(cx + reach, 0, image.cols - cx - reach, lowest)).setTo(cv::GC_BGD);
    }
    cv::Mat bgdModel, fgdModel;
    // GrabCut seeds its colour models by k-means from the thread's random
    // generator: start it from one state, so a photo's mask does not depend
    // on what ran before on the thread (a batch worker, an earlier call).
    cv::RNG& rng = cv::theRNG();
    const uint64 kept = rng.state;
    rng.state = 0xffffffff;  // OpenCV's own starting state
    cv::grabCut(image, gc, cv::Rect(), bgdModel, fgdModel, 6, cv::GC_INIT_WITH_MASK);
    rng.state = kept;
    cv::Mat raw = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
    return CleanMask(raw, faces);
}

// The segmentation network's 256 x 256 person probability for the photo.
// The network is loaded once per process and runs one photo at a time.
cv::Mat SelfieMap(const cv::Mat& photo, ChannelOrder order, const std::string& modelPath) {
    static std::mutex mutex;
    static std::string loaded;
    static std::unique_ptr<cv::dnn::Net> net;
    std::lock_guard<std::mutex> lock(mutex);
    if (!net || loaded != modelPath) {
        try {
            net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(modelPath));
        } catch (const cv::Exception& e) {
            net.reset();
            throw std::runtime_error("cannot read the person segmentation model " + modelPath + ": " + e.what());
        }
        loaded = modelPath;
    }
    // The network takes RGB in 0..1.
    const cv::Mat blob = cv::dnn::blobFromImage(photo, 1.0 / 255.0, cv::Size(256, 256), cv::Scalar(),
                                                order == ChannelOrder::kBgr, false);
    net->setInput(blob, "input");
    const cv::Mat out = net->forward("mask");
    return cv::Mat(256, 256, CV_32F, const_cast<float*>(out.ptr<float>())).clone();
}

// The person mask on the work image from the network's map.
cv::Mat PortraitFromMap(const cv::Mat& map, const WorkImage& work, const FaceList& workFaces) {
    cv::Mat full;
    cv::resize(map, full, work.image.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat raw = full > 0.5f;
    return CleanMask(raw, workFaces);
}

// The skin-colour model and where it holds, on the work image: the fit uses
// the cheeks at full size (only their bounding box is converted), the test
// runs on the work image inside the portrait mask reduced to it, and the
// result is brought to the photo's size and kept inside its portrait mask
// (0/255, the photo's size).
cv::Mat SkinOnWork(const cv::Mat& photo, ChannelOrder order, const WorkImage& work, const cv::Mat& portraitWork,
                   const cv::Mat& portrait, const std::vector<CheekRegions>& cheeks) {
    const int toYcc = order == ChannelOrder::kBgr ? cv::COLOR_BGR2YCrCb : cv::COLOR_RGB2YCrCb;
    std::vector<std::vector<cv::Point>> polys;
    for (const CheekRegions& c : cheeks) {
        for (const std::vector<cv::Point>* poly : {&c.left, &c.right}) {
            if (poly->size() < 3) continue;
            // Shrink the polygon towards its centre: its rim touches eyes,
            // glasses, nostrils and the jaw line.
            cv::Point2f centre(0, 0);
            for (const cv::Point& p : *poly) centre += cv::Point2f(p);
            centre *= 1.0f / static_cast<float>(poly->size());
            std::vector<cv::Point> inner;
            for (const cv::Point& p : *poly) inner.push_back(centre + 0.7f * (cv::Point2f(p) - centre));
            polys.push_back(std::move(inner));
        }
    }
    const cv::Mat none = cv::Mat::zeros(photo.size(), CV_8U);
    cv::Rect box;
    for (const auto& p : polys) box |= cv::boundingRect(p);
    box &= cv::Rect(0, 0, photo.cols, photo.rows);
    if (box.empty()) return none;
    cv::Mat sample = cv::Mat::zeros(box.size(), CV_8U);
    for (const auto& p : polys)
        cv::fillPoly(sample, std::vector<std::vector<cv::Point>>{p}, 255, cv::LINE_8, 0, -box.tl());
    cv::Mat yccBox;
    cv::cvtColor(photo(box), yccBox, toYcc);
    std::vector<cv::Vec2f> chroma;
    std::vector<float> luma;
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* s = sample.ptr<uint8_t>(y);
        const cv::Vec3b* v = yccBox.ptr<cv::Vec3b>(y);
        for (int x = 0; x < box.width; ++x)
            if (s[x]) {
                chroma.emplace_back(v[x][1], v[x][2]);
                luma.push_back(v[x][0]);
            }
    }
    if (chroma.size() < 20) return none;
    // Trim the samples by luma (specular highlights and shadow) before fitting.
    std::vector<float> ranked = luma;
    const size_t n = ranked.size();
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n / 10), ranked.end());
    const float lo = ranked[n / 10];
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n * 9 / 10), ranked.end());
    const float hi = ranked[n * 9 / 10];
    std::vector<cv::Vec2f> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (luma[i] >= lo && luma[i] <= hi) kept.push_back(chroma[i]);
    if (kept.size() < 10) return none;
    const cv::Mat pts(static_cast<int>(kept.size()), 2, CV_32F, kept.data());
    cv::Mat cov, mean;
    cv::calcCovarMatrix(pts, cov, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    cov += cv::Mat::eye(2, 2, CV_64F) * 4.0;  // at least two code values of spread
    const cv::Mat icov = cov.inv();
    const double m0 = mean.at<double>(0), m1 = mean.at<double>(1);
    const double i00 = icov.at<double>(0, 0), i01 = icov.at<double>(0, 1), i11 = icov.at<double>(1, 1);
    const double minLuma = std::max(16.0, 0.4 * lo);
    constexpr double kMaxDistSq = 3.0 * 3.0;
    // The model's verdict for every (Cr, Cb) pair, so each pixel costs a look-up.
    std::vector<uint8_t> isSkin(256 * 256);
    for (int cr = 0; cr < 256; ++cr)
        for (int cb = 0; cb < 256; ++cb) {
            const double d0 = cr - m0, d1 = cb - m1;
            isSkin[static_cast<size_t>(cr * 256 + cb)] =
                d0 * d0 * i00 + 2 * d0 * d1 * i01 + d1 * d1 * i11 <= kMaxDistSq ? 255 : 0;
        }
    cv::Mat ycc;
    cv::cvtColor(work.image, ycc, toYcc);
    cv::Mat onWork = cv::Mat::zeros(work.image.size(), CV_8U);
    for (int y = 0; y < ycc.rows; ++y) {
        const cv::Vec3b* v = ycc.ptr<cv::Vec3b>(y);
        const uint8_t* m = portraitWork.ptr<uint8_t>(y);
        uint8_t* o = onWork.ptr<uint8_t>(y);
        for (int x = 0; x < ycc.cols; ++x)
            if (m[x] >= 128 && v[x][0] >= minLuma) o[x] = isSkin[static_cast<size_t>(v[x][1] * 256 + v[x][2])];
    }
    const int k = std::max(3, (std::min(onWork.cols, onWork.rows) / 250) | 1);
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    cv::morphologyEx(onWork, onWork, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(onWork, onWork, cv::MORPH_CLOSE, kernel);
    // The closing may reach past the portrait's outline; skin stays inside it.
    cv::Mat skin = ToPhotoSize(onWork, photo.size());
    cv::bitwise_and(skin, portrait, skin);
    return skin;
}

}  // namespace

cv::Mat PersonMaskGrabCut(const cv::Mat& bgr, const FaceList& faces) {
    CV_Assert(bgr.type() == CV_8UC3);
    const WorkImage work = MakeWorkImage(bgr, kMaskSide);
    return ToPhotoSize(GrabCutOnWork(work.image, ToWork(faces, work)), bgr.size());
}

cv::Mat PersonMaskSelfie(const cv::Mat& bgr, const FaceList& faces, const std::string& modelPath) {
    CV_Assert(bgr.type() == CV_8UC3);
    const cv::Mat map = SelfieMap(bgr, ChannelOrder::kBgr, modelPath);
    const WorkImage work = MakeWorkImage(bgr, kMaskSide);
    return ToPhotoSize(PortraitFromMap(map, work, ToWork(faces, work)), bgr.size());
}

cv::Mat SkinMask(const cv::Mat& bgr, const cv::Mat& portraitMask, const std::vector<CheekRegions>& cheeks) {
    CV_Assert(bgr.type() == CV_8UC3 && portraitMask.size() == bgr.size() && portraitMask.type() == CV_8U);
    const WorkImage work = MakeWorkImage(bgr, kMaskSide);
    const cv::Mat portrait = portraitMask > 127;
    return SkinOnWork(bgr, ChannelOrder::kBgr, work, ToWorkSize(portrait, work), portrait, cheeks);
}

AutoMasks FindAutoMasks(const cv::Mat& photo, ChannelOrder order, const std::string& personModel, AutoMaskTimes* times,
                        const std::string& landmarkModel) {
    CV_Assert(photo.type() == CV_8UC3 && !photo.empty());
    // What needs no faces (the masks' work image and the network's map) is
    // made on a second thread while the faces are searched for.
    struct Unfaced {
        WorkImage work;
        cv::Mat map;
        double ms = 0;
    };
    std::future<Unfaced> unfaced = std::async(std::launch::async, [&photo, order, &personModel] {
        const auto t0 = std::chrono::steady_clock::now();
        Unfaced u;
        u.work = MakeWorkImage(photo, kMaskSide);
        if (!personModel.empty()) u.map = SelfieMap(photo, order, personModel);
        u.ms = MsSince(t0);
        return u;
    });
    AutoMaskTimes t;
    auto t0 = std::chrono::steady_clock::now();
    const WorkImage forFaces = MakeWorkImage(photo, kDetectionSide);
    const double reduceMs = MsSince(t0);
    AutoMasks r;
    std::vector<CheekRegions> cheeks;
    FaceTimes ft;
    r.faces = DetectFaces(photo, forFaces, order, &cheeks, landmarkModel, &ft);
    const Unfaced u = unfaced.get();
    t0 = std::chrono::steady_clock::now();
    const FaceList workFaces = ToWork(r.faces, u.work);
    cv::Mat portraitWork;
    if (!personModel.empty()) {
        portraitWork = PortraitFromMap(u.map, u.work, workFaces);
        r.method = "auto:selfie-segmentation";
    } else {
        // GrabCut models colour by Gaussian mixtures, which do not depend on
        // the channels' order.
        portraitWork = GrabCutOnWork(u.work.image, workFaces);
        r.method = "auto:grabcut";
    }
    r.portrait = ToPhotoSize(portraitWork, photo.size());
    t.segmentation = u.ms + MsSince(t0);
    t0 = std::chrono::steady_clock::now();
    r.skin = SkinOnWork(photo, order, u.work, portraitWork, r.portrait, cheeks);
    t.skin = MsSince(t0);
    t.detection = reduceMs + ft.detection;
    t.landmarks = ft.landmarks;
    if (times) *times = t;
    return r;
}

cv::Mat MaskOverlay(const cv::Mat& bgr, const cv::Mat& portraitMask, const cv::Mat& skinMask, const FaceList& faces) {
    cv::Mat out = bgr.clone();
    cv::Mat tint(bgr.size(), CV_8UC3, cv::Scalar(0, 200, 0));
    cv::Mat blended;
    cv::addWeighted(bgr, 0.6, tint, 0.4, 0, blended);
    blended.copyTo(out, portraitMask);
    tint.setTo(cv::Scalar(0, 0, 230));
    cv::addWeighted(bgr, 0.5, tint, 0.5, 0, blended);
    blended.copyTo(out, skinMask);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(portraitMask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::drawContours(out, contours, -1, cv::Scalar(0, 255, 255), 1);
    for (const FaceRecord& f : faces) {
        cv::rectangle(out, FaceRect(f), cv::Scalar(255, 255, 0), 2);
        for (int i = 0; i < kLandmarkCount; ++i)
            cv::circle(out, cv::Point2f(f.landmarks[2 * i], f.landmarks[2 * i + 1]), 3, cv::Scalar(255, 0, 255),
                       cv::FILLED);
    }
    return out;
}

double MaskIoU(const cv::Mat& a, const cv::Mat& b) {
    CV_Assert(a.size() == b.size() && a.type() == CV_8U && b.type() == CV_8U);
    const cv::Mat ia = a > 127, ib = b > 127;
    const double inter = cv::countNonZero(ia & ib), uni = cv::countNonZero(ia | ib);
    return uni > 0 ? inter / uni : 1.0;
}

}  // namespace enhance

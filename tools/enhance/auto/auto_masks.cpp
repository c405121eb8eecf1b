/*
 * Builds binary masks of a photo from its face boxes. Two alternative person segmenters, one
 * seeded colour segmentation and one neural network, both hand their raw result to the same
 * clean-up step, which uses the faces again to choose the regions that stay. The skin mask comes
 * afterwards, because it needs a finished person mask as its outer limit, plus cheek polygons to
 * learn the colour from. The overlay and the overlap score only read finished masks. The one state
 * kept between calls is the loaded network, guarded by a mutex.
 */
#include "auto_masks.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace enhance {
namespace {

// Truncates the float corners to whole pixels; the right and bottom edges are exclusive, as in any
// cv::Rect. The result may reach outside the photo, so callers that index pixels intersect it with
// the image first.
cv::Rect FaceRect(const FaceRecord& f) {
    return cv::Rect(cv::Point(static_cast<int>(f.left), static_cast<int>(f.top)),
                    cv::Point(static_cast<int>(f.right), static_cast<int>(f.bottom)));
}

// Keeps the largest connected regions that touch a face (or the largest
// region when none does), fills holes, and smooths the outline a little.
cv::Mat CleanMask(const cv::Mat& raw, const FaceList& faces) {
    // The input must be 8-bit with 0 as background. Label 0 is that background and is never marked
    // in keep, so it cannot end up in the result.
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(raw, labels, stats, centroids, 8, CV_32S);
    std::vector<bool> keep(static_cast<size_t>(n), false);
    bool any = false;
    for (const FaceRecord& f : faces) {
        // One pixel inside a face box is enough to keep a whole region, whatever its size, so
        // several people standing apart all survive.
        const cv::Rect r = FaceRect(f) & cv::Rect(0, 0, raw.cols, raw.rows);
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                const int l = labels.at<int>(y, x);
                if (l > 0) keep[static_cast<size_t>(l)] = any = true;
            }
    }
    // n counts the background too, so n > 1 means at least one region exists. With an empty input
    // nothing is kept and the result is all zero.
    if (!any && n > 1) {
        int best = 1;
        for (int l = 2; l < n; ++l)
            if (stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = l;
        keep[static_cast<size_t>(best)] = true;
    }
    cv::Mat out = cv::Mat::zeros(raw.size(), CV_8U);
    for (int y = 0; y < raw.rows; ++y)
        for (int x = 0; x < raw.cols; ++x)
            if (keep[static_cast<size_t>(labels.at<int>(y, x))]) out.at<uint8_t>(y, x) = 255;
    // Fill holes: background regions not connected to the border.
    cv::Mat inv = 255 - out;
    cv::Mat padded;
    // The one-pixel white frame joins every background area that touches an image edge, even where
    // the person cuts the background in two. A single flood from the corner then clears them all,
    // and what is still white is enclosed by the person and is added to the mask.
    cv::copyMakeBorder(inv, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 255);
    cv::floodFill(padded, cv::Point(0, 0), 0);
    out |= padded(cv::Rect(1, 1, raw.cols, raw.rows));
    // The kernel grows with the photo, and | 1 makes it odd so that it has a centre pixel. A short
    // side of 1200 gives 6 | 1 = 7; one of 400 gives 2 | 1 = 3, the minimum. Opening removes
    // specks and thin spurs, then closing fills narrow gaps.
    const int k = std::max(3, (std::min(raw.cols, raw.rows) / 200) | 1);
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    cv::morphologyEx(out, out, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(out, out, cv::MORPH_CLOSE, kernel);
    return out;
}

}  // namespace

// Paints labels from weak to strong and lets grabCut settle the undecided pixels. Later drawing
// overwrites earlier drawing, so the order of the steps matters. At least one face is needed,
// since otherwise no pixel is seeded as foreground for the colour model.
cv::Mat PersonMaskGrabCut(const cv::Mat& bgr, const FaceList& faces) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat gc(bgr.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    const cv::Rect all(0, 0, bgr.cols, bgr.rows);
    for (const FaceRecord& f : faces) {
        const cv::Rect face = FaceRect(f) & all;
        const int w = face.width, h = face.height;
        // For a face box at x 200..300 and y 200..320 the centre is (250, 260). The head then
        // spans x 192..308 from y 92, and the shoulders reach x 120..380 from y 380 down. Points
        // outside the photo are clipped by the drawing call.
        const cv::Point c(face.x + w / 2, face.y + h / 2);
        // Head with hair or hat above the box, then shoulders widening from
        // the chin down to the bottom of the frame.
        std::vector<cv::Point> body = {
            {c.x - w * 58 / 100, face.y - h * 9 / 10}, {c.x + w * 58 / 100, face.y - h * 9 / 10},
            {c.x + w * 58 / 100, face.y + h}, {c.x + w * 13 / 10, face.y + h * 3 / 2},
            {c.x + w * 13 / 10, bgr.rows}, {c.x - w * 13 / 10, bgr.rows},
            {c.x - w * 13 / 10, face.y + h * 3 / 2}, {c.x - w * 58 / 100, face.y + h}};
        cv::fillConvexPoly(gc, body, cv::GC_PR_FGD);
        // Face core and neck: certainly the person.
        cv::ellipse(gc, c, cv::Size(w * 2 / 5, h / 2), 0, 0, 360, cv::GC_FGD, cv::FILLED);
        cv::rectangle(gc, cv::Rect(c.x - w / 4, face.y + h, w / 2, h / 2) & all, cv::GC_FGD, cv::FILLED);
    }
    // Above the shoulders, well beside the head, is background; so is a thin
    // rim along the top (not the bottom rows, where the body leaves the frame).
    const int rim = std::max(2, std::min(bgr.cols, bgr.rows) / 100);
    gc(cv::Rect(0, 0, bgr.cols, rim)).setTo(cv::GC_BGD);
    for (const FaceRecord& f : faces) {
        const cv::Rect face = FaceRect(f) & all;
        // Slightly wider than the head shape's 58 percent, which leaves a narrow undecided band
        // for hair. With the 100-pixel face centred at x 250, columns 0..187 and those from 312 on
        // become background. The strips stop at the bottom of the face box, where the shoulders
        // may begin to widen.
        const int reach = face.width * 62 / 100;
        const int cx = face.x + face.width / 2;
        const int lowest = std::clamp(face.y + face.height, 0, bgr.rows);
        if (cx - reach > 0) gc(cv::Rect(0, 0, cx - reach, lowest)).setTo(cv::GC_BGD);
        if (cx + reach < bgr.cols) gc(cv::Rect(cx + reach, 0, bgr.cols - cx - reach, lowest)).setTo(cv::GC_BGD);
    }
    cv::Mat bgdModel, fgdModel;
    // Pixels marked as certain keep their label; the six iterations only move the probable ones.
    // The rectangle is ignored in mask mode, and gc is both input and result.
    cv::grabCut(bgr, gc, cv::Rect(), bgdModel, fgdModel, 6, cv::GC_INIT_WITH_MASK);
    cv::Mat raw = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
    return CleanMask(raw, faces);
}

cv::Mat PersonMaskSelfie(const cv::Mat& bgr, const FaceList& faces, const std::string& modelPath) {
    CV_Assert(bgr.type() == CV_8UC3);
    static std::mutex mutex;
    static std::string loaded;
    static std::unique_ptr<cv::dnn::Net> net;
    // Held for the whole call, not just the load, because setInput and forward work on the shared
    // network's own state. Concurrent callers therefore run one after another.
    std::lock_guard<std::mutex> lock(mutex);
    if (!net || loaded != modelPath) {
        try {
            net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(modelPath));
        } catch (const cv::Exception& e) {
            // Dropping the network makes the next call try to load again, even with the path that
            // was loaded before. The path is recorded only after a successful load.
            net.reset();
            throw std::runtime_error("cannot read the person segmentation model " + modelPath + ": " + e.what());
        }
        loaded = modelPath;
    }
    const cv::Mat blob = cv::dnn::blobFromImage(bgr, 1.0 / 255.0, cv::Size(256, 256), cv::Scalar(), true, false);
    net->setInput(blob, "input");
    const cv::Mat out = net->forward("mask");
    // Wraps the network's output without copying it, so the map is valid only while out lives. The
    // model must deliver 256 x 256 floats.
    const cv::Mat map(256, 256, CV_32F, const_cast<float*>(out.ptr<float>()));
    cv::Mat full;
    // Enlarging before the cut lets the 0.5 line run between map cells. Cutting first would give
    // steps, 10 pixels wide for a photo 2560 wide.
    cv::resize(map, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat raw = full > 0.5f;
    return CleanMask(raw, faces);
}

// Collects cheek pixels, trims them by brightness, fits the colour model and tests each pixel of
// the person mask against it. Too few samples give an all-zero mask rather than an error. The
// portrait mask is read as 8-bit.
cv::Mat SkinMask(const cv::Mat& bgr, const cv::Mat& portraitMask, const std::vector<CheekRegions>& cheeks) {
    CV_Assert(bgr.type() == CV_8UC3 && portraitMask.size() == bgr.size());
    cv::Mat ycc;
    cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
    cv::Mat sample = cv::Mat::zeros(bgr.size(), CV_8U);
    for (const CheekRegions& c : cheeks) {
        for (const std::vector<cv::Point>* poly : {&c.left, &c.right}) {
            if (poly->size() < 3) continue;
            // Shrink the polygon towards its centre: its rim touches eyes,
            // glasses, nostrils and the jaw line.
            cv::Point2f centre(0, 0);
            for (const cv::Point& p : *poly) centre += cv::Point2f(p);
            centre *= 1.0f / static_cast<float>(poly->size());
            std::vector<cv::Point> inner;
            // A corner 20 pixels from the centre moves to 14, which leaves about half of the
            // polygon's area.
            for (const cv::Point& p : *poly) inner.push_back(centre + 0.7f * (cv::Point2f(p) - centre));
            cv::fillPoly(sample, std::vector<std::vector<cv::Point>>{inner}, 255);
        }
    }
    std::vector<cv::Vec2f> chroma;
    std::vector<float> luma;
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            if (sample.at<uint8_t>(y, x)) {
                const cv::Vec3b v = ycc.at<cv::Vec3b>(y, x);
                chroma.emplace_back(v[1], v[2]);
                luma.push_back(v[0]);
            }
    cv::Mat skin = cv::Mat::zeros(bgr.size(), CV_8U);
    if (chroma.size() < 20) return skin;
    // Trim the samples by luma (specular highlights and shadow) before fitting.
    std::vector<float> sortedLuma = luma;
    std::sort(sortedLuma.begin(), sortedLuma.end());
    // The 10th and 90th percentiles: 200 samples give the sorted entries 20 and 180. Both limits
    // are inclusive below, so evenly lit cheeks with equal luma lose no samples.
    const float lo = sortedLuma[sortedLuma.size() / 10], hi = sortedLuma[sortedLuma.size() * 9 / 10];
    cv::Mat pts(0, 2, CV_32F);
    for (size_t i = 0; i < chroma.size(); ++i)
        if (luma[i] >= lo && luma[i] <= hi) pts.push_back(cv::Mat(1, 2, CV_32F, &chroma[i][0]).clone());
    if (pts.rows < 10) return skin;
    cv::Mat cov, mean;
    cv::calcCovarMatrix(pts, cov, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    // Also keeps the matrix invertible when all samples share one colour. The covariance is then 4
    // on the diagonal, and the limit of 9 accepts a radius of 6 code values.
    cov += cv::Mat::eye(2, 2, CV_64F) * 4.0;  // at least two code values of spread
    const cv::Mat icov = cov.inv();
    const double m0 = mean.at<double>(0), m1 = mean.at<double>(1);
    const double i00 = icov.at<double>(0, 0), i01 = icov.at<double>(0, 1), i11 = icov.at<double>(1, 1);
    // Chroma says little in dark pixels, so they are left out. With lo at 100 the floor is 40;
    // with lo at 30 it stays at 16.
    const double minLuma = std::max(16.0, 0.4 * lo);
    constexpr double kMaxDistSq = 3.0 * 3.0;
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            if (portraitMask.at<uint8_t>(y, x) < 128) continue;
            const cv::Vec3b v = ycc.at<cv::Vec3b>(y, x);
            if (v[0] < minLuma) continue;
            const double d0 = v[1] - m0, d1 = v[2] - m1;
            // The squared distance is compared with the squared limit, which saves a root per
            // pixel. The inverse is symmetric, so its off-diagonal term counts twice.
            if (d0 * d0 * i00 + 2 * d0 * d1 * i01 + d1 * d1 * i11 <= kMaxDistSq) skin.at<uint8_t>(y, x) = 255;
        }
    const int k = std::max(3, (std::min(bgr.cols, bgr.rows) / 250) | 1);
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    cv::morphologyEx(skin, skin, cv::MORPH_OPEN, kernel);
    // Closing runs after the tests above, so small gaps may be filled with pixels that failed one
    // of them.
    cv::morphologyEx(skin, skin, cv::MORPH_CLOSE, kernel);
    return skin;
}

cv::Mat MaskOverlay(const cv::Mat& bgr, const cv::Mat& portraitMask, const cv::Mat& skinMask, const FaceList& faces) {
    cv::Mat out = bgr.clone();
    cv::Mat tint(bgr.size(), CV_8UC3, cv::Scalar(0, 200, 0));
    cv::Mat blended;
    cv::addWeighted(bgr, 0.6, tint, 0.4, 0, blended);
    blended.copyTo(out, portraitMask);
    tint.setTo(cv::Scalar(0, 0, 230));
    // Blends from the untouched photo, not from the green result, so skin inside the portrait
    // shows as plain red. The outline, boxes and landmarks come last and stay visible over both
    // tints.
    cv::addWeighted(bgr, 0.5, tint, 0.5, 0, blended);
    blended.copyTo(out, skinMask);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(portraitMask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::drawContours(out, contours, -1, cv::Scalar(0, 255, 255), 1);
    for (const FaceRecord& f : faces) {
        cv::rectangle(out, FaceRect(f), cv::Scalar(255, 255, 0), 2);
        for (int i = 0; i < kLandmarkCount; ++i)
            cv::circle(out, cv::Point2f(f.landmarks[2 * i], f.landmarks[2 * i + 1]), 3, cv::Scalar(255, 0, 255), cv::FILLED);
    }
    return out;
}

double MaskIoU(const cv::Mat& a, const cv::Mat& b) {
    CV_Assert(a.size() == b.size() && a.type() == CV_8U && b.type() == CV_8U);
    const cv::Mat ia = a > 127, ib = b > 127;
    const double inter = cv::countNonZero(ia & ib), uni = cv::countNonZero(ia | ib);
    // Two empty masks agree fully and score 1, which also avoids dividing by zero. Masks of 300
    // and 200 pixels sharing 100 have a union of 400 and score 0.25.
    return uni > 0 ? inter / uni : 1.0;
}

}  // namespace enhance

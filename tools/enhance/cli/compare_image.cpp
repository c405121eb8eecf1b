/*
 * Draws the two photos side by side on a white canvas, with up to two mask insets stacked in a
 * column on the right. All sizes derive from the first photo's width and height.
 */
#include "compare_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace enhance {
namespace {

void Label(cv::Mat& img, const char* text, cv::Point at, double scale) {
    const int thick = std::max(1, static_cast<int>(scale * 2));
    // A black stroke two pixels thicker goes down first, so the white text stays readable on
    // bright areas.
    cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), thick + 2, cv::LINE_AA);
    cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255, 255, 255), thick, cv::LINE_AA);
}

}  // namespace

cv::Mat CompareImage(const cv::Mat& before, const cv::Mat& after, const cv::Mat& maskBlur,
                     const cv::Mat& skinMaskBlur) {
    const int w = before.cols, h = before.rows;
    const int gap = std::max(4, w / 100);
    // The blurred masks in a column of their own right of the photos, so
    // they hide nothing of the after photo.
    const int iw = std::max(8, w / 5), ih = std::max(8, h * iw / std::max(1, w));
    const bool insets = !maskBlur.empty() || !skinMaskBlur.empty();
    // A 1000 by 1500 photo gives a gap of 10 and insets of 200 by 300, hence a canvas of 2220 by
    // 1500.
    const int width = 2 * w + gap + (insets ? gap + iw : 0);
    const int height = std::max(h, insets ? 2 * ih + gap : 0);
    cv::Mat out(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    before.copyTo(out(cv::Rect(0, 0, w, h)));
    // Needs the same size and type as the area it fills: w by h, 8-bit, three channels.
    after.copyTo(out(cv::Rect(w + gap, 0, w, h)));
    const double scale = std::max(0.4, w / 900.0);
    Label(out, "before", cv::Point(gap * 2, static_cast<int>(30 * scale) + gap), scale);
    Label(out, "after", cv::Point(w + gap * 3, static_cast<int>(30 * scale) + gap), scale);
    const cv::Mat* masks[2] = {&maskBlur, &skinMaskBlur};
    const char* names[2] = {"portrait", "skin"};
    for (int i = 0; i < 2; ++i) {
        // A missing mask leaves its slot white; the skin mask keeps the lower one.
        if (masks[i]->empty()) continue;
        cv::Mat small, colour;
        cv::resize(*masks[i], small, cv::Size(iw, ih), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, colour, cv::COLOR_GRAY2BGR);
        const int x = 2 * w + 2 * gap, y = i * (ih + gap);
        colour.copyTo(out(cv::Rect(x, y, iw, ih)));
        cv::rectangle(out, cv::Rect(x - 1, y - 1, iw + 2, ih + 2), cv::Scalar(128, 128, 128), 1);
        Label(out, names[i], cv::Point(x + 3, y + ih - 5), scale * 0.6);
    }
    return out;
}

}  // namespace enhance

/*
 * Shrinks photos by averaging whole blocks and brings masks back to photo size.
 */
#include "work_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace enhance {

WorkImage MakeWorkImage(const cv::Mat& photo, int maxSide) {
    WorkImage w;
    const int side = std::max(photo.cols, photo.rows);
    if (side <= maxSide) {
        w.image = photo;
        return w;
    }
    // Rounds up: a side of 4000 with maxSide 1024 gives 5023 / 1024 = 4, so 1000 pixels remain.
    const int factor = (side + maxSide - 1) / maxSide;
    // Scale factors rather than a size, so that OpenCV takes its whole-block path.
    cv::resize(photo, w.image, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_AREA);
    // Taken from the actual size, since a side the factor does not divide gets rounded.
    w.scaleX = static_cast<double>(w.image.cols) / photo.cols;
    w.scaleY = static_cast<double>(w.image.rows) / photo.rows;
    return w;
}

cv::Mat ToPhotoSize(const cv::Mat& workMask, cv::Size photoSize) {
    if (workMask.size() == photoSize) return workMask;
    cv::Mat up;
    cv::resize(workMask, up, photoSize, 0, 0, cv::INTER_LINEAR);
    cv::threshold(up, up, 127, 255, cv::THRESH_BINARY);
    return up;
}

}  // namespace enhance

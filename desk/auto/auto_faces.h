// Faces found in a photo by dlib's frontal face detector and its 68-point
// landmark model, reduced to the six points the library reads.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "capture/face_record.h"
#include "work_image.h"

namespace enhance {

// Default landmark model shipped by Debian's libdlib-data.
constexpr const char* kDlibLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// Finds the faces of a BGR photo, largest first. Throws std::runtime_error
// when the landmark model cannot be read.
FaceList DetectFaces(const cv::Mat& bgr, const std::string& modelPath = kDlibLandmarkModel);

// Cheek polygons of one face (two convex polygons, photo pixels), kept from
// the 68 points for the skin-colour model.
struct CheekRegions {
    std::vector<cv::Point> left, right;
};
// Same as DetectFaces, also returning each face's cheek regions.
FaceList DetectFaces(const cv::Mat& bgr, std::vector<CheekRegions>* cheeks,
                     const std::string& modelPath = kDlibLandmarkModel);

// Milliseconds spent in the two steps of a search.
struct FaceTimes {
    double detection = 0, landmarks = 0;
};

// The search itself: boxes found on the work image (then once more on it
// enlarged twice when none is found), the landmarks placed on the photo at
// full size. `photo` is 8-bit, three channels in `order`; boxes, landmarks
// and cheeks are in photo pixels.
FaceList DetectFaces(const cv::Mat& photo, const WorkImage& work, ChannelOrder order, std::vector<CheekRegions>* cheeks,
                     const std::string& modelPath = kDlibLandmarkModel, FaceTimes* times = nullptr);

}  // namespace enhance

// Portrait and skin masks found by the enhancer itself (--auto).
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "auto_faces.h"
#include "capture/face_record.h"

namespace enhance {

// Person mask (255 person, 0 elsewhere, the photo's size) by GrabCut seeded
// from the faces: the face cores and a body region below them are probable
// person, the image rim beside and above the head probable background.
cv::Mat PersonMaskGrabCut(const cv::Mat& bgr, const FaceList& faces);

// Person mask by MediaPipe's selfie segmentation (converted to ONNX, run by
// OpenCV's DNN): the photo stretched to 256 x 256 RGB in 0..1, the sigmoid
// map stretched back and cut at 0.5, then the regions touching a face kept
// and holes filled. Throws std::runtime_error when the model cannot be read.
cv::Mat PersonMaskSelfie(const cv::Mat& bgr, const FaceList& faces, const std::string& modelPath);

// Skin mask from a colour model learned per photo: a Gaussian over (Cr, Cb)
// fitted to the cheek pixels of every face, kept where the Mahalanobis
// distance is small and the pixel lies inside the portrait mask.
cv::Mat SkinMask(const cv::Mat& bgr, const cv::Mat& portraitMask, const std::vector<CheekRegions>& cheeks);

// The overlay used to check masks by eye: portrait in green, skin in red,
// boxes and landmarks drawn on top.
cv::Mat MaskOverlay(const cv::Mat& bgr, const cv::Mat& portraitMask, const cv::Mat& skinMask, const FaceList& faces);

// Intersection over union of two 0/255 masks (pixels above 127 count).
double MaskIoU(const cv::Mat& a, const cv::Mat& b);

}  // namespace enhance

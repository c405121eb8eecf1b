// Portrait and skin masks found by the enhancer itself (--auto).
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "auto_faces.h"
#include "capture/face_record.h"

namespace enhance {

// Everything --auto finds in a photo, masks of the photo's size.
struct AutoMasks {
    cv::Mat portrait, skin;  // 0/255
    FaceList faces;          // largest first
    std::string method;      // "auto:selfie-segmentation" or "auto:grabcut"
};

// Milliseconds spent in each stage of one FindAutoMasks call. The
// segmentation network runs beside the face search, so the stages add up to
// more than the call takes.
struct AutoMaskTimes {
    double detection = 0, landmarks = 0, segmentation = 0, skin = 0;
};

// Faces, portrait mask and skin mask of an 8-bit three-channel photo whose
// channels are in `order`. The person mask comes from the selfie
// segmentation model at `personModel`, or from GrabCut seeded by the faces
// when `personModel` is empty. Faces are searched and masks cleaned on the
// photo reduced to kWorkSide; landmarks, the skin colour model and the final
// masks use the photo at full size. Models are loaded once per process;
// concurrent calls are safe (each model runs one call at a time). Throws
// std::runtime_error when a model cannot be read.
AutoMasks FindAutoMasks(const cv::Mat& photo, ChannelOrder order, const std::string& personModel,
                        AutoMaskTimes* times = nullptr, const std::string& landmarkModel = kDlibLandmarkModel);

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

/*
 * Assembles one capture from a photo path: the decoded photo, its portrait and skin masks, and its
 * faces. ReadCaptureWithMasks decodes the photo first, then MasksAreFound picks one of two routes.
 * One runs FindMasks on the decoded pixels; the other reads files, taking the path beside the
 * photo for each one not named. Input problems detected here are thrown as InputError, and no
 * state is kept between calls.
 */
#include "found_masks.h"

#include <filesystem>

#include "capture/capture_files.h"
#include "capture/faces_file.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;

// Looks at the directory entry without following a symlink, so a dangling link still counts as
// present and is not taken for a photo without masks. Passing ec makes a failed lookup count as
// absent instead of throwing.
bool Present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A mask beside the photo that is not there while only files may be used:
// the photo most likely has no masks at all, so the message says how to
// get them in every entry point (a batch takes no --mask).
void CheckSidecarPresent(const std::string& given, const std::string& sidecar) {
    if (given.empty() && !Present(sidecar))
        throw InputError(sidecar +
                         ": cannot open the file: no masks beside the photo, and masks from files only were asked "
                         "for (leave out --no-auto, or auto=False, to find the masks and faces in the photo)");
}

}  // namespace

FoundMasks FindMasks(const cv::Mat& photo, ChannelOrder order, const std::string& dataDir) {
    // A data folder that is not there is a mistake, not a request for the
    // fallback that a bundle without the person model gets.
    std::error_code ec;
    if (!std::filesystem::is_directory(dataDir, ec))
        throw InputError(dataDir + ": the data folder does not exist or is not a directory");
    const std::string model = dataDir + "/enhance/selfie_segmentation.onnx";
    // An empty model path stands for a missing model and selects the fallback.
    AutoMasks found = FindAutoMasks(photo, order, std::filesystem::exists(model, ec) ? model : std::string());
    FoundMasks m;
    m.faces = std::move(found.faces);
    m.portrait = std::move(found.portrait);
    m.skin = std::move(found.skin);
    m.from = std::move(found.method);
    return m;
}

bool MasksAreFound(const std::string& photoPath, const MaskFiles& given, MaskSource source) {
    switch (source) {
        case MaskSource::kFound:
            return true;
        case MaskSource::kFiles:
            return false;
        case MaskSource::kBeside:
            break;
    }
    // One named mask is enough to choose files; the other mask then comes from beside the photo.
    if (!given.mask.empty() || !given.skin.empty()) return false;
    const SidecarPaths side = SidecarsOf(photoPath);
    // Both must be absent: a lone skin mask beside the photo still selects the file route, so
    // found masks do not replace it.
    return !Present(side.mask) && !Present(side.skin);
}

// from must not be null; it is written only on success, so a throw leaves it unchanged.
CaptureFiles ReadCaptureWithMasks(const std::string& photoPath, const MaskFiles& given, MaskSource source,
                                  const std::string& dataDir, std::string* from) {
    CaptureFiles files;
    files.photoPath = photoPath;
    DecodedPhoto photo = ReadPhotoFile(photoPath);
    files.bgr = photo.image;
    files.metadata = std::move(photo.metadata);
    files.warnings = std::move(photo.warnings);
    if (MasksAreFound(photoPath, given, source)) {
        FoundMasks found = FindMasks(files.bgr, ChannelOrder::kBgr, dataDir);
        files.faces = std::move(found.faces);
        files.portrait = found.portrait;
        files.skin = found.skin;
        *from = found.from;
        return files;
    }
    const SidecarPaths side = SidecarsOf(photoPath);
    const std::string maskPath = given.mask.empty() ? side.mask : given.mask;
    const std::string skinPath = given.skin.empty() ? side.skin : given.skin;
    const std::string facesPath = given.faces.empty() ? side.faces : given.faces;
    // Runs before ReadMask so that the message with the advice comes first.
    if (source == MaskSource::kFiles) {
        CheckSidecarPresent(given.mask, side.mask);
        CheckSidecarPresent(given.skin, side.skin);
    }
    files.portrait = ReadMask(maskPath, files.bgr.size(), "portrait mask", &files.warnings);
    files.skin = ReadMask(skinPath, files.bgr.size(), "skin mask", &files.warnings);
    // The masks must match each other, not just suit the photo: 640 x 480 with 320 x 240 is
    // refused.
    if (files.skin.size() != files.portrait.size())
        throw InputError(skinPath + ": skin mask of " + std::to_string(files.skin.cols) + " x " +
                         std::to_string(files.skin.rows) + " differs in size from the portrait mask " + maskPath +
                         " (" + std::to_string(files.portrait.cols) + " x " + std::to_string(files.portrait.rows) +
                         ")");
    try {
        files.faces = ReadFacesFile(facesPath);
    } catch (const FacesFileError& e) {
        throw InputError(e.what());
    }
    *from = "files";
    return files;
}

}  // namespace enhance

// The batch's file side for the Python package (vimora.batch): the photos of
// a directory, a capture's photo, masks and faces read as vimora-enhance
// reads them, the enhanced photo encoded and written whole as the tool
// writes it, and the tool's contact sheet. The captures themselves go
// through vimora.Enhancer.
#include "batch_files.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "batch/batch_photos.h"
#include "batch/contact_sheet.h"
#include "capture/atomic_file.h"
#include "capture/capture_files.h"
#include "capture/faces_file.h"

namespace nb = nanobind;

namespace {

using Photo = nb::ndarray<const uint8_t, nb::ndim<3>, nb::c_contig, nb::device::cpu>;

// A uint8 array handed to Python that owns its cv::Mat.
nb::ndarray<nb::numpy, uint8_t> OwnedArray(cv::Mat m) {
    auto* owned = new cv::Mat(m.isContinuous() ? m : m.clone());
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<cv::Mat*>(p); });
    const size_t shape[3] = {static_cast<size_t>(owned->rows), static_cast<size_t>(owned->cols),
                             static_cast<size_t>(owned->channels())};
    return nb::ndarray<nb::numpy, uint8_t>(owned->data, owned->channels() == 1 ? 2 : 3, shape, owner);
}

// The photo as RGB, its two masks and the faces-file text of a photo with
// its masks and faces beside it (NAME.mask.png, NAME.skin.png,
// NAME.faces.json). Throws ValueError naming the file and the fault.
nb::tuple ReadCaptureFiles(const std::string& photoPath) {
    cv::Mat rgb, portrait, skin;
    std::string facesText;
    {
        nb::gil_scoped_release unlocked;
        try {
            const cv::Mat bgr = enhance::ReadPhoto(photoPath);
            const enhance::SidecarPaths side = enhance::SidecarsOf(photoPath);
            portrait = enhance::ReadMask(side.mask, bgr.size(), "portrait mask");
            skin = enhance::ReadMask(side.skin, bgr.size(), "skin mask");
            if (skin.size() != portrait.size())
                throw enhance::InputError(side.skin + ": skin mask of " + std::to_string(skin.cols) + " x " +
                                          std::to_string(skin.rows) + " differs in size from the portrait mask " +
                                          side.mask + " (" + std::to_string(portrait.cols) + " x " +
                                          std::to_string(portrait.rows) + ")");
            facesText = enhance::FacesFileText(enhance::ReadFacesFile(side.faces));
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        } catch (const enhance::FacesFileError& e) {
            throw enhance::InputError(e.what());
        }
    }
    return nb::make_tuple(OwnedArray(rgb), OwnedArray(portrait), OwnedArray(skin), facesText);
}

void WritePhotoAtomic(const std::string& path, Photo rgb) {
    const cv::Mat view(static_cast<int>(rgb.shape(0)), static_cast<int>(rgb.shape(1)), CV_8UC3,
                       const_cast<uint8_t*>(rgb.data()));
    nb::gil_scoped_release unlocked;
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    enhance::WriteImageAtomic(path, bgr);
}

std::vector<std::tuple<std::string, std::string>> ListPhotos(const std::string& dir) {
    std::vector<std::tuple<std::string, std::string>> out;
    for (const enhance::BatchPhoto& p : enhance::ListBatchPhotos(dir, false)) out.emplace_back(p.path, p.name);
    return out;
}

// entries: (photo path, name, exit code, wall ms) for each photo.
void WriteSheet(const std::vector<std::tuple<std::string, std::string, int, double>>& entries, const std::string& title,
                const std::string& outDir) {
    std::vector<enhance::SheetEntry> sheet;
    for (const auto& [photo, name, code, ms] : entries) sheet.push_back({photo, name, code, ms});
    nb::gil_scoped_release unlocked;
    enhance::WriteContactSheet(sheet, title, outDir);
}

}  // namespace

void BindBatchFiles(nb::module_& m) {
    m.def("list_batch_photos", &ListPhotos, nb::arg("directory"),
          "(path, name) of the .jpg, .jpeg and .png photos of a directory, sorted by name.");
    m.def("read_capture_files", &ReadCaptureFiles, nb::arg("photo"),
          "(rgb, portrait mask, skin mask, faces text) of a photo and the masks and faces beside it.");
    m.def("write_photo_atomic", &WritePhotoAtomic, nb::arg("path"), nb::arg("rgb").noconvert(),
          "Encodes an RGB photo by the path's extension and writes it whole.");
    m.def("write_contact_sheet", &WriteSheet, nb::arg("entries"), nb::arg("title"), nb::arg("out_dir"),
          "Thumbnails, index.html and summary.json of a batch from its reports and logs.");
}

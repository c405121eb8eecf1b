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

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "batch/batch_photos.h"
#include "batch/contact_sheet.h"
#include "capture/atomic_file.h"
#include "capture/capture_files.h"
#include "capture/capture_controls.h"
#include "capture/faces_file.h"
#include "masks/found_masks.h"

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

// The photo as RGB, its two masks, the faces-file text, where the masks
// came from ("files" or "auto:...") and the photo's EXIF exposure (seconds,
// f-number, ISO; None without one). source: "beside" (files where they lie
// beside the photo, else found in it), "files" or "found". Throws
// ValueError naming the file and the fault.
nb::tuple ReadCapture(const std::string& photoPath, const std::string& source, const std::string& dataDir) {
    cv::Mat rgb;
    enhance::CaptureFiles files;
    std::string from;
    std::optional<enhance::Exposure> exposure;
    const enhance::MaskSource src = source == "files"   ? enhance::MaskSource::kFiles
                                    : source == "found" ? enhance::MaskSource::kFound
                                                        : enhance::MaskSource::kBeside;
    {
        nb::gil_scoped_release unlocked;
        files = enhance::ReadCaptureWithMasks(photoPath, {}, src, dataDir, &from);
        cv::cvtColor(files.bgr, rgb, cv::COLOR_BGR2RGB);
        exposure = enhance::ReadExposure(photoPath);
    }
    nb::object exif = nb::none();
    if (exposure) exif = nb::make_tuple(exposure->seconds, exposure->fNumber, exposure->iso);
    return nb::make_tuple(OwnedArray(rgb), OwnedArray(files.portrait), OwnedArray(files.skin),
                          enhance::FacesFileText(files.faces), from, exif);
}

// The photo as RGB, its two masks and the faces-file text of a photo with
// its masks and faces beside it (files only, as read_capture with "files").
nb::tuple ReadCaptureFiles(const std::string& photoPath) {
    const nb::tuple t = ReadCapture(photoPath, "files", "");
    return nb::make_tuple(t[0], t[1], t[2], t[3]);
}

// The found masks of a capture written as vimora-enhance --save-masks writes them.
void SaveFoundMasks(const std::string& base, Photo rgb, nb::ndarray<const uint8_t, nb::ndim<2>, nb::c_contig> portrait,
                    nb::ndarray<const uint8_t, nb::ndim<2>, nb::c_contig> skin, const std::string& facesText) {
    const cv::Mat view(static_cast<int>(rgb.shape(0)), static_cast<int>(rgb.shape(1)), CV_8UC3,
                       const_cast<uint8_t*>(rgb.data()));
    const cv::Mat p(static_cast<int>(portrait.shape(0)), static_cast<int>(portrait.shape(1)), CV_8U,
                    const_cast<uint8_t*>(portrait.data()));
    const cv::Mat k(static_cast<int>(skin.shape(0)), static_cast<int>(skin.shape(1)), CV_8U,
                    const_cast<uint8_t*>(skin.data()));
    const enhance::FaceList faces = enhance::ParseFacesText(facesText, "faces");
    nb::gil_scoped_release unlocked;
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    enhance::WriteImageAtomic(base + ".mask.png", p);
    enhance::WriteImageAtomic(base + ".skin.png", k);
    enhance::WriteFileAtomic(base + ".faces.json", enhance::FacesFileText(faces));
    enhance::WriteImageAtomic(base + ".overlay.png", enhance::MaskOverlay(bgr, p, k, faces), enhance::kPngFast);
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
    m.def("read_capture", &ReadCapture, nb::arg("photo"), nb::arg("source"), nb::arg("data_dir"),
          "(rgb, portrait mask, skin mask, faces text, masks from, exposure) of a photo: its masks and faces from "
          "the files beside it (source \"files\"), found in it (\"found\"), or either (\"beside\": the files "
          "where they lie beside it).");
    m.def("read_capture_files", &ReadCaptureFiles, nb::arg("photo"),
          "(rgb, portrait mask, skin mask, faces text) of a photo and the masks and faces beside it.");
    m.def("save_found_masks", &SaveFoundMasks, nb::arg("base"), nb::arg("rgb").noconvert(),
          nb::arg("portrait").noconvert(), nb::arg("skin").noconvert(), nb::arg("faces_text"),
          "BASE.mask.png, .skin.png, .faces.json and .overlay.png as vimora-enhance --save-masks writes them.");
    m.def("write_photo_atomic", &WritePhotoAtomic, nb::arg("path"), nb::arg("rgb").noconvert(),
          "Encodes an RGB photo by the path's extension and writes it whole.");
    m.def("write_contact_sheet", &WriteSheet, nb::arg("entries"), nb::arg("title"), nb::arg("out_dir"),
          "Thumbnails, index.html and summary.json of a batch from its reports and logs.");
}

// The batch's file side for the Python package (vimora.batch): the photos of
// a directory, a capture's photo, masks and faces read as vimora-enhance
// reads them, the enhanced photo encoded and written whole as the tool
// writes it, and the tool's contact sheet. The captures themselves go
// through vimora.Enhancer.
#include "batch_files.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "batch/batch_photos.h"
#include "batch/batch_record.h"
#include "batch/contact_sheet.h"
#include "capture/atomic_file.h"
#include "capture/capture_files.h"
#include "capture/faces_file.h"
#include "capture/photo_file.h"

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

nb::bytes Bytes(const std::string& s) { return nb::bytes(s.data(), s.size()); }

nb::tuple MetadataTuple(const enhance::PhotoMetadata& m) {
    return nb::make_tuple(Bytes(m.exif), Bytes(m.xmp), Bytes(m.icc));
}

enhance::PhotoMetadata MetadataOf(const nb::tuple& t) {
    if (t.size() != 3) throw enhance::InputError("metadata must be (exif, xmp, icc) bytes");
    enhance::PhotoMetadata m;
    std::string* parts[3] = {&m.exif, &m.xmp, &m.icc};
    for (size_t k = 0; k < 3; ++k) {
        const nb::bytes b = nb::cast<nb::bytes>(t[k]);
        parts[k]->assign(b.c_str(), b.size());
    }
    return m;
}

struct CaptureRead {
    cv::Mat rgb, portrait, skin;
    std::string facesText;
    enhance::PhotoMetadata metadata;
    std::vector<std::string> warnings;
    int orientation = 1;
};

// A photo with its masks and faces beside it (NAME.mask.png, NAME.skin.png,
// NAME.faces.json), read as vimora-enhance reads them: regular files only,
// the photo upright. Throws InputError naming the file and the fault.
CaptureRead ReadCapture(const std::string& photoPath) {
    CaptureRead c;
    nb::gil_scoped_release unlocked;
    try {
        enhance::DecodedPhoto photo = enhance::ReadPhotoFile(photoPath);
        c.metadata = std::move(photo.metadata);
        c.warnings = std::move(photo.warnings);
        c.orientation = photo.orientation;
        const cv::Mat& bgr = photo.image;
        const enhance::SidecarPaths side = enhance::SidecarsOf(photoPath);
        c.portrait = enhance::ReadMask(side.mask, bgr.size(), "portrait mask", &c.warnings);
        c.skin = enhance::ReadMask(side.skin, bgr.size(), "skin mask", &c.warnings);
        if (c.skin.size() != c.portrait.size())
            throw enhance::InputError(side.skin + ": skin mask of " + std::to_string(c.skin.cols) + " x " +
                                      std::to_string(c.skin.rows) + " differs in size from the portrait mask " +
                                      side.mask + " (" + std::to_string(c.portrait.cols) + " x " +
                                      std::to_string(c.portrait.rows) + ")");
        c.facesText = enhance::FacesFileText(enhance::ReadFacesFile(side.faces));
        cv::cvtColor(bgr, c.rgb, cv::COLOR_BGR2RGB);
    } catch (const enhance::FacesFileError& e) {
        throw enhance::InputError(e.what());
    }
    return c;
}

// (rgb, portrait mask, skin mask, faces text).
nb::tuple ReadCaptureFiles(const std::string& photoPath) {
    CaptureRead c = ReadCapture(photoPath);
    return nb::make_tuple(OwnedArray(c.rgb), OwnedArray(c.portrait), OwnedArray(c.skin), c.facesText);
}

// The same with the photo's metadata and its decoder's messages, as a dict.
nb::dict ReadCaptureRecord(const std::string& photoPath) {
    CaptureRead c = ReadCapture(photoPath);
    nb::dict d;
    d["rgb"] = OwnedArray(c.rgb);
    d["portrait"] = OwnedArray(c.portrait);
    d["skin"] = OwnedArray(c.skin);
    d["faces_text"] = c.facesText;
    d["metadata"] = MetadataTuple(c.metadata);
    d["warnings"] = c.warnings;
    d["orientation"] = c.orientation;
    return d;
}

// A photo alone: (rgb upright, metadata, warnings, orientation applied).
nb::tuple ReadPhoto(const std::string& path) {
    enhance::DecodedPhoto p;
    cv::Mat rgb;
    {
        nb::gil_scoped_release unlocked;
        p = enhance::ReadPhotoFile(path);
        cv::cvtColor(p.image, rgb, cv::COLOR_BGR2RGB);
    }
    return nb::make_tuple(OwnedArray(rgb), MetadataTuple(p.metadata), p.warnings, p.orientation);
}

// Writes an RGB photo whole, with metadata (exif, xmp, icc) when given;
// returns the warnings about parts that could not be written.
std::vector<std::string> WritePhotoAtomic(const std::string& path, Photo rgb, std::optional<nb::tuple> metadata) {
    const cv::Mat view(static_cast<int>(rgb.shape(0)), static_cast<int>(rgb.shape(1)), CV_8UC3,
                       const_cast<uint8_t*>(rgb.data()));
    std::optional<enhance::PhotoMetadata> meta;
    if (metadata) meta = MetadataOf(*metadata);
    std::vector<std::string> warnings;
    nb::gil_scoped_release unlocked;
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    enhance::WriteImageAtomic(path, bgr, meta ? &*meta : nullptr, &warnings);
    return warnings;
}

// (exif, xmp, icc) of an encoded image file as stored.
nb::tuple StoredMetadata(const std::string& path) {
    const std::string bytes = enhance::ReadRegularFile(path, enhance::kMaxImageFileBytes, "photo");
    return MetadataTuple(enhance::ReadStoredMetadata(bytes));
}

std::vector<std::tuple<std::string, std::string>> ListPhotos(const std::string& dir) {
    std::vector<std::tuple<std::string, std::string>> out;
    for (const enhance::BatchPhoto& p : enhance::ListBatchPhotos(dir, false)) out.emplace_back(p.path, p.name);
    return out;
}

// ((path, name) of each photo, (entry, reason) of each skipped entry).
nb::tuple ListFolder(const std::string& dir) {
    const enhance::BatchListing l = enhance::ListBatchFolder(dir, false);
    std::vector<std::tuple<std::string, std::string>> photos, skipped;
    for (const enhance::BatchPhoto& p : l.photos) photos.emplace_back(p.path, p.name);
    for (const enhance::SkippedEntry& s : l.skipped) skipped.emplace_back(s.entry, s.reason);
    return nb::make_tuple(photos, skipped);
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
    m.def("list_batch_folder", &ListFolder, nb::arg("directory"),
          "((path, name) of each photo, (entry, reason) of each entry skipped) of a directory.");
    m.def("read_capture_files", &ReadCaptureFiles, nb::arg("photo"),
          "(rgb, portrait mask, skin mask, faces text) of a photo and the masks and faces beside it.");
    m.def("read_capture", &ReadCaptureRecord, nb::arg("photo"),
          "read_capture_files as a dict, with the photo's metadata, warnings and orientation.");
    m.def("read_photo", &ReadPhoto, nb::arg("path"),
          "(rgb upright, (exif, xmp, icc), warnings, EXIF orientation applied) of a photo file.");
    m.def("write_photo_atomic", &WritePhotoAtomic, nb::arg("path"), nb::arg("rgb").noconvert(),
          nb::arg("metadata") = nb::none(),
          "Encodes an RGB photo by the path's extension, with (exif, xmp, icc) when given, and writes it whole; "
          "returns the warnings about metadata left out.");
    m.def("stored_metadata", &StoredMetadata, nb::arg("path"), "(exif, xmp, icc) of an image file as stored.");
    m.def("write_contact_sheet", &WriteSheet, nb::arg("entries"), nb::arg("title"), nb::arg("out_dir"),
          "Thumbnails and index.html of a batch from its reports and logs.");
    nb::class_<enhance::BatchRecord>(m, "BatchRecord")
        .def(
            "__init__",
            [](enhance::BatchRecord* self, const std::string& outDir, const std::string& tool,
               const std::vector<std::tuple<std::string, std::string>>& photos,
               const std::vector<std::tuple<std::string, std::string>>& skipped) {
                enhance::BatchListing l;
                for (const auto& [path, name] : photos) l.photos.push_back({path, name});
                for (const auto& [entry, reason] : skipped) l.skipped.push_back({entry, reason});
                new (self) enhance::BatchRecord(outDir, tool, l);
            },
            nb::arg("out_dir"), nb::arg("tool"), nb::arg("photos"), nb::arg("skipped"))
        .def("finished", &enhance::BatchRecord::Finished, nb::arg("name"), nb::arg("exit_code"), nb::arg("wall_ms"),
             nb::arg("reason") = "")
        .def("close", &enhance::BatchRecord::Close, nb::arg("sheet_error") = "")
        .def("summary_line", &enhance::BatchRecord::SummaryLine)
        .def("summary_text", [](const enhance::BatchRecord& r) { return r.Summary().dump(); })
        .def_prop_ro("error", &enhance::BatchRecord::error)
        .def_prop_ro("failed", &enhance::BatchRecord::failed);
}

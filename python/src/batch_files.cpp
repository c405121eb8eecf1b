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
#include "capture/capture_controls.h"
#include "capture/faces_file.h"
#include "capture/photo_file.h"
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

nb::bytes Bytes(const std::string& s) { return nb::bytes(s.data(), s.size()); }

nb::tuple MetadataTuple(const enhance::PhotoMetadata& m) {
    return nb::make_tuple(Bytes(m.exif), Bytes(m.xmp), Bytes(m.icc));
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
    enhance::WriteImageAtomic(base + ".overlay.png", enhance::MaskOverlay(bgr, p, k, faces), nullptr, nullptr,
                              enhance::kPngFast);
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
    cv::Mat rgb;
    enhance::CaptureFiles files;
    std::string from;
    std::optional<enhance::Exposure> exposure;
};

// A photo with its masks and faces, read as vimora-enhance reads them:
// regular files only, the photo upright, its metadata kept. source: "files"
// (beside the photo), "found" (in it) or "beside" (the files where they lie
// beside it, else found). Throws InputError naming the file and the fault.
CaptureRead ReadCapture(const std::string& photoPath, const std::string& source, const std::string& dataDir) {
    const enhance::MaskSource src = source == "files"   ? enhance::MaskSource::kFiles
                                    : source == "found" ? enhance::MaskSource::kFound
                                                        : enhance::MaskSource::kBeside;
    if (source != "files" && source != "found" && source != "beside")
        throw enhance::InputError("source must be \"files\", \"found\" or \"beside\", not \"" + source + "\"");
    CaptureRead c;
    nb::gil_scoped_release unlocked;
    c.files = enhance::ReadCaptureWithMasks(photoPath, {}, src, dataDir, &c.from);
    cv::cvtColor(c.files.bgr, c.rgb, cv::COLOR_BGR2RGB);
    c.exposure = enhance::ExposureFromExif(c.files.metadata.exif);
    return c;
}

// (rgb, portrait mask, skin mask, faces text) of a photo with its masks
// and faces beside it.
nb::tuple ReadCaptureFiles(const std::string& photoPath) {
    CaptureRead c = ReadCapture(photoPath, "files", "");
    return nb::make_tuple(OwnedArray(c.rgb), OwnedArray(c.files.portrait), OwnedArray(c.files.skin),
                          enhance::FacesFileText(c.files.faces));
}

// The same as a dict, with where the masks came from, the EXIF exposure,
// the photo's metadata and its decoder's messages.
nb::dict ReadCaptureRecord(const std::string& photoPath, const std::string& source, const std::string& dataDir) {
    CaptureRead c = ReadCapture(photoPath, source, dataDir);
    nb::dict d;
    d["rgb"] = OwnedArray(c.rgb);
    d["portrait"] = OwnedArray(c.files.portrait);
    d["skin"] = OwnedArray(c.files.skin);
    d["faces_text"] = enhance::FacesFileText(c.files.faces);
    d["masks_from"] = c.from;
    d["exposure"] =
        c.exposure ? nb::object(nb::make_tuple(c.exposure->seconds, c.exposure->fNumber, c.exposure->iso)) : nb::none();
    d["metadata"] = MetadataTuple(c.files.metadata);
    d["warnings"] = c.files.warnings;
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
    m.def("read_capture", &ReadCaptureRecord, nb::arg("photo"), nb::arg("source") = "files", nb::arg("data_dir") = "",
          "A photo read upright with its masks and faces, as a dict: rgb, portrait, skin, faces_text, masks_from "
          "(\"files\" or \"auto:...\"), exposure ((seconds, f-number, ISO) or None), metadata ((exif, xmp, "
          "icc)), warnings. source: the files beside it (\"files\"), found in it (\"found\"), or either "
          "(\"beside\": the files where they lie beside it).");
    m.def("read_photo", &ReadPhoto, nb::arg("path"),
          "(rgb upright, (exif, xmp, icc), warnings, EXIF orientation applied) of a photo file.");
    m.def("save_found_masks", &SaveFoundMasks, nb::arg("base"), nb::arg("rgb").noconvert(),
          nb::arg("portrait").noconvert(), nb::arg("skin").noconvert(), nb::arg("faces_text"),
          "BASE.mask.png, .skin.png, .faces.json and .overlay.png as vimora-enhance --save-masks writes them.");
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

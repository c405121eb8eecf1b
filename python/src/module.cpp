// The extension of the Python package: a thin layer over the enhancer's own
// capture, report, table and mask code. Arguments arrive checked by the
// Python side (vimora/_enhancer.py); the arrays are read and written in
// place, and the interpreter lock is released while the library runs.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "batch_files.h"
#include "capture/atomic_file.h"
#include "capture/capture_files.h"
#include "capture/capture_gate.h"
#include "capture/faces_file.h"
#include "capture/run_capture.h"
#include "capture/tuning_values.h"
#include "config/tag_search.h"
#include "config/tuning_keys.h"
#include "masks/found_masks.h"
#include "report/lut_tables.h"
#include "report/report.h"

namespace nb = nanobind;

namespace {

using Photo = nb::ndarray<const uint8_t, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
using Mask = nb::ndarray<const uint8_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using OutPhoto = nb::ndarray<uint8_t, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
using Floats = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Wraps the array's memory without copying, so the view must not outlive the array. Mask is
// C-contiguous, which is why no row step is given. The const_cast is there because cv::Mat takes
// only a mutable pointer; callers treat the view as input.
cv::Mat MaskView(const Mask& m) {
    return cv::Mat(static_cast<int>(m.shape(0)), static_cast<int>(m.shape(1)), CV_8U, const_cast<uint8_t*>(m.data()));
}

// A float array handed to Python that owns its vector.
nb::ndarray<nb::numpy, float> FloatArray(std::vector<float> values, std::vector<size_t> shape) {
    // The vector moves to the heap and the capsule deletes it once the last array using it is
    // gone, so the values reach Python without a copy. The product of shape must equal the number
    // of values.
    auto* owned = new std::vector<float>(std::move(values));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<float>*>(p); });
    return nb::ndarray<nb::numpy, float>(owned->data(), shape.size(), shape.data(), owner);
}

// A uint8 H x W array handed to Python that owns (a continuous copy of) mask.
nb::ndarray<nb::numpy, uint8_t> MaskArray(const cv::Mat& mask) {
    // The array is created without strides, so rows must lie next to each other. A continuous mask
    // is shared through cv::Mat's reference count; one with gaps between rows, such as a region of
    // a wider image, is cloned first.
    auto* owned = new cv::Mat(mask.isContinuous() ? mask : mask.clone());
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<cv::Mat*>(p); });
    const size_t shape[2] = {static_cast<size_t>(owned->rows), static_cast<size_t>(owned->cols)};
    return nb::ndarray<nb::numpy, uint8_t>(owned->data, 2, shape, owner);
}

// A JSON value as the Python object json.loads would make of its text.
nb::object PyValue(const nlohmann::json& v) {
    // Recurses through objects and arrays, building Python objects at each level, so the
    // interpreter lock must be held throughout.
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            nb::dict d;
            // The key's length is passed along, so a key containing a zero byte is not cut short
            // there.
            for (const auto& [key, item] : v.items()) d[nb::str(key.c_str(), key.size())] = PyValue(item);
            return d;
        }
        case nlohmann::json::value_t::array: {
            nb::list l;
            for (const auto& item : v) l.append(PyValue(item));
            return l;
        }
        case nlohmann::json::value_t::string: {
            const std::string& s = v.get_ref<const std::string&>();
            return nb::str(s.c_str(), s.size());
        }
        case nlohmann::json::value_t::boolean:
            return nb::bool_(v.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return nb::int_(v.get<int64_t>());
        // Kept apart from the signed case so that values above the int64_t maximum, such as
        // 18446744073709551615, keep their value instead of turning negative.
        case nlohmann::json::value_t::number_unsigned:
            return nb::int_(v.get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return nb::float_(v.get<double>());
        // JSON null ends here, as does any type without a case above.
        default:
            return nb::none();
    }
}

// One capture: the enhanced photo goes into out; the rest comes back as a
// dict the Python side turns into its result or exception.
nb::dict Capture(const std::string& dataDir, const std::string& vendor, Photo rgb, Mask portrait, Mask skin,
                 const std::string& facesText, int lux, const std::string& scene, double strength, int dr, int angle,
                 bool nv21, bool tables, const std::string& name, const std::string& masksFrom,
                 std::optional<std::tuple<double, double, double>> exposure, OutPhoto out) {
    enhance::CaptureImage image;
    // The image borrows the caller's pixels, and MaskView does the same for the masks. The arrays
    // are this call's arguments, which keeps them alive until the capture is done.
    image.rgb = rgb.data();
    // Array shapes are (height, width, channels): a photo of shape (3000, 4000, 3) has width 4000
    // and height 3000.
    image.width = static_cast<int>(rgb.shape(1));
    image.height = static_cast<int>(rgb.shape(0));
    image.portrait = MaskView(portrait);
    image.skin = MaskView(skin);
    // Faces text that does not parse throws here, before the library has run and before out is
    // written.
    image.faces = enhance::ParseFacesText(facesText, "faces");
    // Without an exposure, image.exposure keeps its default. The tuple's order is seconds,
    // f-number, ISO, the same order read_capture returns.
    if (exposure) {
        enhance::Exposure e;
        std::tie(e.seconds, e.fNumber, e.iso) = *exposure;
        image.exposure = e;
    }

    enhance::RunSettings settings;
    settings.dataDir = dataDir;
    settings.vendor = vendor;
    settings.nv21 = nv21;
    settings.angle = angle;
    settings.lux = lux;
    settings.scene = scene;
    settings.strength = strength;
    settings.dr = dr;
    // The tables are requested from the library only when the caller wants them; haveTables below
    // checks that they really came back.
    settings.inspect = tables;

    // Declared outside the unlocked block because the report and the dict are built from them
    // after the lock is held again.
    enhance::RunResult r;
    std::vector<enhance::TuningValueWarning> tuning;
    {
        // Until this block ends no Python object may be created or touched; the calls work on C++
        // values and raw array pointers. The lock is taken again on leaving the block, also when
        // an exception leaves it, so the translator can set a Python error.
        nb::gil_scoped_release unlocked;
        tuning = enhance::NonNumericTuningValues(dataDir);
        r = enhance::RunCaptureRgb(image, settings, out.data());
    }
    // Tables need a successful capture, a request for them and a result that holds them. The
    // blurred masks depend on this flag as well.
    const bool haveTables = r.outcome == enhance::Outcome::Enhanced && tables && r.haveTables;

    enhance::ReportContext ctx;
    ctx.tool = "vimora";
    ctx.photo = name;
    ctx.width = image.width;
    ctx.height = image.height;
    ctx.faces = static_cast<int>(image.faces.size());
    ctx.settings = settings;
    ctx.vendor = vendor;
    ctx.exitCode = enhance::ExitCodeOf(r.outcome);
    ctx.masksFrom = masksFrom;
    ctx.tuningWarnings = tuning;

    nb::dict d;
    d["outcome"] = r.outcome == enhance::Outcome::Enhanced  ? "enhanced"
                   : r.outcome == enhance::Outcome::Refused ? "refused"
                                                            : "failed";
    d["reason"] = r.reason;
    // Must come before the tables loop, which moves each lut out of r and would leave the report
    // an emptied result to read.
    d["report"] = PyValue(enhance::BuildReport(r, ctx));
    d["errors"] = r.errors;
    d["face_check"] = r.infos.faceCheckRet;
    d["mask_check"] = r.infos.maskCheckRet;
    d["init_ret"] = r.initRet;
    d["process_ret"] = r.processRet;
    if (haveTables) {
        nb::list luts;
        for (enhance::RegionTable& t : r.tables) {
            // Each lut holds 3 * n * n * n values, and the value for channel c at blue b, green g
            // and red r lies at ((c * n + b) * n + g) * n + r. The positions are n per channel.
            const size_t n = static_cast<size_t>(enhance::kLutDim);
            // Channel-major with red fastest: [channel][blue][green][red].
            luts.append(nb::make_tuple(FloatArray(std::move(t.lut), {3, n, n, n}),
                                       FloatArray(std::vector<float>(t.positions.begin(), t.positions.end()), {3, n})));
        }
        d["tables"] = luts;
    } else {
        d["tables"] = nb::none();
    }
    // The library's blurred portrait and skin masks (the photo's size).
    if (haveTables && !r.maskBlur.empty() && !r.skinMaskBlur.empty())
        d["blurred_masks"] = nb::make_tuple(MaskArray(r.maskBlur), MaskArray(r.skinMaskBlur));
    else
        d["blurred_masks"] = nb::none();
    return d;
}

// The .cube text of one region's table sampled on a uniform size^3 grid.
std::string CubeText(Floats lut, Floats positions, int size, const std::string& title) {
    enhance::RegionTable t;
    // Copied into a table of its own, so sampling and formatting run without the interpreter lock
    // and without touching the arrays.
    t.lut.assign(lut.data(), lut.data() + lut.size());
    std::memcpy(t.positions.data(), positions.data(), sizeof(float) * t.positions.size());
    nb::gil_scoped_release unlocked;
    return enhance::CubeText(enhance::SampleUniform(t, size), size, title);
}

// Finds masks and faces from the pixels alone. The search runs unlocked on a view of the array;
// the result arrays are made afterwards, since creating them needs the lock.
nb::tuple AutoMasks(Photo rgb, const std::string& dataDir) {
    enhance::FoundMasks m;
    {
        nb::gil_scoped_release unlocked;
        const cv::Mat view(static_cast<int>(rgb.shape(0)), static_cast<int>(rgb.shape(1)), CV_8UC3,
                           const_cast<uint8_t*>(rgb.data()));
        // The view is in RGB order, unlike the BGR that OpenCV reads from files, so the order is
        // stated instead of converting the photo.
        m = enhance::FindMasks(view, enhance::ChannelOrder::kRgb, dataDir);
    }
    return nb::make_tuple(MaskArray(m.portrait), MaskArray(m.skin), enhance::FacesFileText(m.faces), m.from);
}

}  // namespace

NB_MODULE(_vimora, m) {
    m.doc() = "libVimora in process: captures from arrays, merged tables, automatic masks.";
    // Turns the enhancer's exceptions into Python ones: faults in the input become ValueError,
    // failed output OSError. The first matching handler wins, so a more specific type has to stand
    // before its base. Other exceptions pass through the rethrow to nanobind's remaining
    // translators.
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const enhance::FacesFileError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const enhance::OutputError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const enhance::InputError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    m.def("prepare_process", &enhance::PrepareProcess, nb::arg("vendor"), nb::arg("trace") = false,
          "Process-wide settings the library reads: plain tuning file, timing lines, the default vendor.");
    // noconvert makes an array of the wrong type or layout an error instead of a silent copy. For
    // out this is essential: the photo would be written into a temporary and the caller's array
    // would stay unchanged.
    m.def("capture", &Capture, nb::arg("data_dir"), nb::arg("vendor"), nb::arg("rgb").noconvert(),
          nb::arg("portrait").noconvert(), nb::arg("skin").noconvert(), nb::arg("faces_text"), nb::arg("lux"),
          nb::arg("scene"), nb::arg("strength"), nb::arg("dr"), nb::arg("angle"), nb::arg("nv21"), nb::arg("tables"),
          nb::arg("name"), nb::arg("masks_from"), nb::arg("exposure").none(), nb::arg("out").noconvert(),
          "One capture through the library; see vimora.Enhancer.enhance.");
    m.def(
        "capture_defaults",
        [] {
            const enhance::RunSettings d;
            nb::dict out;
            // The marker for a lux value taken from the scene appears in Python as None; its
            // number is published separately as lux_from_scene.
            out["lux"] = d.lux == enhance::kLuxFromScene ? nb::none() : nb::cast(d.lux);
            out["scene"] = d.scene;
            out["strength"] = d.strength;
            out["dr"] = d.dr;
            out["angle"] = d.angle;
            out["nv21"] = d.nv21;
            return out;
        },
        "The capture settings' defaults, the one record the tool, both batches and the package share.");
    m.attr("lux_from_scene") = enhance::kLuxFromScene;
    m.attr("min_strength") = enhance::kMinStrength;
    m.attr("max_strength") = enhance::kMaxStrength;
    m.def("cube_text", &CubeText, nb::arg("lut").noconvert(), nb::arg("positions").noconvert(), nb::arg("size"),
          nb::arg("title"));
    m.def("write_file_atomic", &enhance::WriteFileAtomic, nb::arg("path"), nb::arg("text"));
    m.def("auto_masks", &AutoMasks, nb::arg("rgb").noconvert(), nb::arg("data_dir"));
    // Parsing and writing back gives the text one form, and text that fails the check raises
    // instead of returning.
    m.def(
        "parse_faces",
        [](const std::string& text) { return enhance::FacesFileText(enhance::ParseFacesText(text, "faces")); },
        nb::arg("text"), "The faces-file text, checked and written again as the enhancer writes it.");
    m.def(
        "image_size_problem", [](int w, int h) { return enhance::ImageSizeProblem(cv::Size(w, h)); }, nb::arg("width"),
        nb::arg("height"), "Why the enhancer refuses a photo of this size; empty when it does not.");
    // Sizes go in as width, then height, with the mask before the photo. Array shapes have height
    // first, so a caller starting from a shape must swap the two.
    m.def(
        "mask_fits_photo",
        [](int mw, int mh, int pw, int ph) { return enhance::MaskFitsPhoto(cv::Size(mw, mh), cv::Size(pw, ph)); },
        nb::arg("mask_width"), nb::arg("mask_height"), nb::arg("photo_width"), nb::arg("photo_height"));
    m.def(
        "tuning_keys",
        [] {
            std::vector<std::string> keys;
            for (const vimora::TuningKey& k : vimora::kTuningKeys) keys.emplace_back(k.day);
            return keys;
        },
        "The day names of the tuning keys in the order the library reads them (night: the name and \"Night\").");
    m.attr("lux_threshold_key") = vimora::kLuxThresholdKey;
    // Takes bytes rather than str so that the span counts bytes: text[begin:end] on the same bytes
    // object is the value. With str, one accented letter before the tag would shift the offsets,
    // as it takes two bytes in UTF-8.
    m.def(
        "find_tag_value",
        [](nb::bytes text, const std::string& tag) -> std::optional<std::pair<size_t, size_t>> {
            size_t begin = 0, end = 0;
            // No length is passed, so the search relies on the zero byte that ends the text. The
            // span is used only when the tag was found; otherwise Python receives None.
            if (!vimora::FindTagValue(text.c_str(), tag.c_str(), &begin, &end)) return std::nullopt;
            return std::make_pair(begin, end);
        },
        nb::arg("text"), nb::arg("tag"),
        "Where the library's tuning reader takes tag's value from: the byte span (begin, end) of text, or None.");
    // The batch functions join this same module, so the InputError they throw reaches Python as
    // ValueError through the translator above.
    BindBatchFiles(m);
    // The limits are published from the enhancer's own constants, so Python code can read them
    // instead of keeping copies that could drift.
    m.attr("max_side") = enhance::kMaxSide;
    m.attr("max_pixels") = enhance::kMaxPixels;
    m.attr("max_faces") = enhance::kMaxFaces;
}

#include "options.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <variant>

namespace enhance {
namespace {

using TextField = std::string& (*)(Options&);
using IntField = int& (*)(Options&);
using FlagField = bool& (*)(Options&);

struct Entry {
    const char* names;  // CLI11's form: "-o,--output", or "photo" for the positional
    const char* help;
    InBatch inBatch;
    std::variant<TextField, IntField, FlagField> field;
    std::optional<CLI::Validator> check;
};

const std::vector<Entry>& Entries() {
    static const std::vector<Entry> kEntries = {
        {"photo",
         "Photo to enhance (JPEG or PNG)",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.photo; }),
         {}},
        {"-o,--output",
         "Enhanced photo (.jpg, .jpeg or .png)",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.output; }),
         {}},
        {"--mask",
         "Portrait mask (default: NAME.mask.png beside the photo)",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.mask; }),
         {}},
        {"--skin",
         "Skin mask (default: NAME.skin.png)",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.skin; }),
         {}},
        {"--faces",
         "Faces file (default: NAME.faces.json; format in samples/README.md)",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.faces; }),
         {}},
        {"--auto",
         "Find faces and masks in the photo instead of reading them",
         InBatch::Passed,
         FlagField([](Options& o) -> bool& { return o.autoDetect; }),
         {}},
        {"--save-masks",
         "With --auto: write NAME.mask.png, .skin.png, .faces.json, .overlay.png here",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.saveMasks; }),
         {}},
        {"--compare",
         "Before/after image with the blurred masks as insets",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.compare; }),
         {}},
        {"--report",
         "Report JSON (TestInfos, reason, timings, weights, intervals, scene)",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.report; }),
         {}},
        {"--export-cube",
         "Write foreground.cube, background.cube, skin.cube (33^3) here",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.cubeDir; }),
         {}},
        {"--trace",
         "Chrome trace of the library's timed sections",
         InBatch::OnePhoto,
         TextField([](Options& o) -> std::string& { return o.trace; }),
         {}},
        {"--strip-metadata",
         "Write the enhanced photo without the input's EXIF, XMP and ICC profile (kept by default)",
         InBatch::Passed,
         FlagField([](Options& o) -> bool& { return o.stripMetadata; }),
         {}},
        {"--nv21",
         "Hand the photo over as NV21 (default NV12)",
         InBatch::Passed,
         FlagField([](Options& o) -> bool& { return o.capture.nv21; }),
         {}},
        {"--angle", "Phone angle in degrees", InBatch::Passed,
         IntField([](Options& o) -> int& { return o.capture.angle; }), CLI::IsMember({0, 90, 180, 270})},
        {"--lux",
         "Scene lux index (night at or above the tuning's threshold, 380 by default)",
         InBatch::Passed,
         IntField([](Options& o) -> int& { return o.capture.lux; }),
         {}},
        {"--dr",
         "Scene dynamic-range value",
         InBatch::Passed,
         IntField([](Options& o) -> int& { return o.capture.dr; }),
         {}},
        {"--vendor", "Emulated GPU vendor", InBatch::Passed,
         TextField([](Options& o) -> std::string& { return o.vendor; }), CLI::IsMember({"ARM", "QUALCOMM"})},
        {"--data",
         "Data bundle directory (default: the installed or built bundle)",
         InBatch::Passed,
         TextField([](Options& o) -> std::string& { return o.capture.dataDir; }),
         {}},
        {"--batch",
         "Enhance every photo of this directory",
         InBatch::BatchOnly,
         TextField([](Options& o) -> std::string& { return o.batchIn; }),
         {}},
        {"--out",
         "With --batch: output directory (index.html and per-photo files)",
         InBatch::BatchOnly,
         TextField([](Options& o) -> std::string& { return o.batchOut; }),
         {}},
        {"--jobs", "With --batch: captures at once", InBatch::BatchOnly,
         IntField([](Options& o) -> int& { return o.jobs; }), CLI::Range(1, 64)},
        {"-v,--verbose",
         "Print the library's error lines",
         InBatch::Passed,
         FlagField([](Options& o) -> bool& { return o.verbose; }),
         {}},
        {"-q,--quiet",
         "No line on success",
         InBatch::BatchOnly,
         FlagField([](Options& o) -> bool& { return o.quiet; }),
         {}},
    };
    return kEntries;
}

// "--output" of "-o,--output": the name batch runs are given.
std::string LongName(const char* names) {
    const std::string n(names);
    const size_t comma = n.rfind(',');
    return comma == std::string::npos ? n : n.substr(comma + 1);
}

const char* kExample = R"(
Examples:
  vimora-enhance samples/portrait.jpg -o out.jpg --compare before_after.jpg --report report.json
      reads samples/portrait.mask.png, portrait.skin.png and portrait.faces.json beside the photo
  vimora-enhance photo.jpg --auto --save-masks masks/ -o out.jpg
      finds faces and masks itself (dlib, GrabCut, skin-colour model) and keeps them for editing
  vimora-enhance --batch photos/ --out results/ --jobs 4
      every photo of photos/, results/index.html with a contact sheet and summary.json
      (written as each photo finishes); photos whose names differ only by extension
      keep it in their outputs' names (same.jpg.enhanced.jpg, same.png.enhanced.jpg);
      entries that cannot be photos (FIFOs, devices, folders, broken links) are skipped

Exit codes: 0 enhanced, 2 the library refused the capture (reason on stderr and in
the report), 1 an error (unreadable input, bad option, output not writable).
Photos are limited to 16384 pixels a side and 64 megapixels; they are read upright
by their EXIF orientation, and the enhanced photo keeps their EXIF, XMP and ICC profile.
)";

}  // namespace

const std::vector<OptionInfo>& OptionTable() {
    static const std::vector<OptionInfo> kTable = [] {
        std::vector<OptionInfo> t;
        for (const Entry& e : Entries()) t.push_back({LongName(e.names), e.inBatch});
        return t;
    }();
    return kTable;
}

std::unique_ptr<CLI::App> MakeCommandLine(Options& opt) {
    auto app = std::make_unique<CLI::App>("vimora-enhance: enhance portrait photos with libVimora", "vimora-enhance");
    app->footer(kExample);
    for (const Entry& e : Entries()) {
        CLI::Option* o = nullptr;
        if (const auto* f = std::get_if<FlagField>(&e.field)) {
            o = app->add_flag(e.names, (*f)(opt), e.help);
        } else if (const auto* t = std::get_if<TextField>(&e.field)) {
            o = app->add_option(e.names, (*t)(opt), e.help);
            if (!(*t)(opt).empty()) o->capture_default_str();
        } else {
            o = app->add_option(e.names, (*std::get_if<IntField>(&e.field))(opt), e.help)->capture_default_str();
        }
        if (e.check) o->check(*e.check);
    }
    return app;
}

std::string OneOfOnePhotoOptions(const CLI::App& parsed) {
    for (const OptionInfo& o : OptionTable())
        if (o.inBatch == InBatch::OnePhoto && parsed.count(o.name) > 0) return o.name;
    return "";
}

std::vector<std::string> BatchChildArgs(const Options& batch, const std::string& photo, const std::string& enhanced,
                                        const std::string& report) {
    std::vector<std::string> a = {photo, "-q", "-o", enhanced, "--report", report};
    Options values = batch;  // the fields are reached through non-const accessors
    for (const Entry& e : Entries()) {
        if (e.inBatch != InBatch::Passed) continue;
        const std::string name = LongName(e.names);
        if (const auto* f = std::get_if<FlagField>(&e.field)) {
            if ((*f)(values)) a.push_back(name);
        } else if (const auto* t = std::get_if<TextField>(&e.field)) {
            if (!(*t)(values).empty()) a.insert(a.end(), {name, (*t)(values)});
        } else {
            a.insert(a.end(), {name, std::to_string((*std::get_if<IntField>(&e.field))(values))});
        }
    }
    return a;
}

}  // namespace enhance

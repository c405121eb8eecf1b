/*
 * One table of rows drives the parser, the option list and the arguments of batch runs. A row
 * holds no value, just a function that returns a reference to its member in whatever Options it is
 * handed. Parsing writes through those references into the caller's Options, and BatchChildArgs
 * later reads the same members from a copy to spell them as arguments again. A row's batch rule
 * decides whether an option is passed on to each photo's run or reported as unfit for batch mode.
 * That report needs a command line that has already been parsed.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

namespace enhance {
namespace {

using TextField = std::string& (*)(Options&);
using IntField = int& (*)(Options&);
using FlagField = bool& (*)(Options&);
using RealField = double& (*)(Options&);

// The type held in field decides how an option is parsed and how it is written back: a FlagField
// takes no value, the other three take one. MakeCommandLine and BatchChildArgs both test for flag,
// text and real and treat what is left as IntField, so a fifth alternative needs its own branch in
// both, or get_if would hand them a null pointer to dereference.
struct Entry {
    const char* names;  // CLI11's form: "-o,--output", or "photo" for the positional
    const char* help;
    InBatch inBatch;
    std::variant<TextField, IntField, FlagField, RealField> field;
    // Empty for an option that accepts whatever converts to the type of its field.
    std::optional<CLI::Validator> check;
};

// 0 to 2, and a number (CLI11's range lets NaN through).
CLI::Validator StrengthCheck() {
    // A text of 2.5 fails the range and gets its message. The text nan passes it, since NaN is
    // neither below 0 nor above 2, and is turned down by the isfinite test instead. The lambda
    // holds range by value because the validator lives on in the table after this function
    // returns.
    CLI::Validator range = CLI::Range(kMinStrength, kMaxStrength);
    return CLI::Validator(
        [range](std::string& text) {
            // CLI11 takes an empty string as acceptance and any other as the error text. Returning
            // early here means strtod sees only text that has already converted to a number.
            const std::string problem = range(text);
            if (!problem.empty()) return problem;
            return std::isfinite(std::strtod(text.c_str(), nullptr)) ? std::string()
                                                                     : "Value " + text + " not a number";
        },
        range.get_description());
}

// Built on the first call and kept until the program ends, so references into it stay valid. The
// order of the rows is also the order in which OneOfOnePhotoOptions searches and BatchChildArgs
// writes.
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
         "Find faces and masks in the photo even where mask files lie beside it",
         InBatch::Passed,
         FlagField([](Options& o) -> bool& { return o.autoDetect; }),
         {}},
        {"--no-auto",
         "Masks and faces from files only: a photo without them fails (default: found where no files are)",
         InBatch::Passed,
         FlagField([](Options& o) -> bool& { return o.noAuto; }),
         {}},
        {"--save-masks",
         "Write the found NAME.mask.png, .skin.png, .faces.json, .overlay.png here (with --batch: for each photo)",
         InBatch::Passed,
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
        {"--scene", "day, night (the under-exposure fix) or auto (from the EXIF exposure, else the photo's brightness)",
         InBatch::Passed, TextField([](Options& o) -> std::string& { return o.capture.scene; }),
         CLI::IsMember({"day", "night", "auto"})},
        {"--strength", "The enhancement's strength: 1 the tuning's, 0 none, 2 twice (the six region strengths scaled)",
         InBatch::Passed, RealField([](Options& o) -> double& { return o.capture.strength; }), StrengthCheck()},
        {"--lux",
         "Scene lux index handed to the library as it is, instead of --scene's (night at or above the "
         "tuning's threshold, 380 by default; -1: from --scene)",
         InBatch::Passed, IntField([](Options& o) -> int& { return o.capture.lux; }),
         CLI::Range(kLuxFromScene, 1000000)},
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
        {"--jobs", "With --batch: captures at once (0: one per two cores, the cores' threads split among them)",
         InBatch::BatchOnly, IntField([](Options& o) -> int& { return o.jobs; }), CLI::Range(0, 64)},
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
    // Takes what follows the last comma, so a row must put its long form last: in "-o,--output"
    // the comma is at index 2 and the name starts at 3. Names without a comma, such as "--mask" or
    // "photo", come back whole.
    const std::string n(names);
    const size_t comma = n.rfind(',');
    return comma == std::string::npos ? n : n.substr(comma + 1);
}

const char* kExample = R"(
Examples:
  vimora-enhance samples/portrait.jpg -o out.jpg --compare before_after.jpg --report report.json
      reads samples/portrait.mask.png, portrait.skin.png and portrait.faces.json beside the photo
  vimora-enhance photo.jpg --save-masks masks/ -o out.jpg --strength 1.5
      no masks beside photo.jpg: finds faces and masks itself and keeps them for editing
  vimora-enhance dark.jpg -o out.jpg --scene night
      the night look, which brightens an under-exposed photo
  vimora-enhance --batch photos/ --out results/
      every photo of photos/ on all cores, results/index.html with a contact sheet and
      summary.json (written as each photo finishes); photos whose names differ only by
      extension keep it in their outputs' names (same.jpg.enhanced.jpg, same.png.enhanced.jpg);
      entries that cannot be photos (FIFOs, devices, folders, broken links) are skipped

Exit codes: 0 enhanced, 2 the library refused the capture (reason on stderr and in
the report), 1 an error (unreadable input, bad option, output not writable).
Photos are limited to 16384 pixels a side and 64 megapixels; they are read upright
by their EXIF orientation, and the enhanced photo keeps their EXIF, XMP and ICC profile.
)";

}  // namespace

// Copies the name and the batch rule out of each row once, so that other code can walk the options
// without the accessors or any CLI11 type.
const std::vector<OptionInfo>& OptionTable() {
    static const std::vector<OptionInfo> kTable = [] {
        std::vector<OptionInfo> t;
        for (const Entry& e : Entries()) t.push_back({LongName(e.names), e.inBatch});
        return t;
    }();
    return kTable;
}

// The parser keeps references into opt, so opt must outlive the returned app and stay where it is
// until parsing is done. The defaults that --help shows are the values opt holds at this call,
// which is why it should come in freshly initialised.
std::unique_ptr<CLI::App> MakeCommandLine(Options& opt) {
    auto app = std::make_unique<CLI::App>("vimora-enhance: enhance portrait photos with libVimora", "vimora-enhance");
    app->footer(kExample);
    for (const Entry& e : Entries()) {
        CLI::Option* o = nullptr;
        if (const auto* f = std::get_if<FlagField>(&e.field)) {
            o = app->add_flag(e.names, (*f)(opt), e.help);
        } else if (const auto* t = std::get_if<TextField>(&e.field)) {
            o = app->add_option(e.names, (*t)(opt), e.help);
            // An empty text means "not set", so no default is captured for it; the vendor, which
            // starts as ARM, does show one.
            if (!(*t)(opt).empty()) o->capture_default_str();
        } else if (const auto* r = std::get_if<RealField>(&e.field)) {
            o = app->add_option(e.names, (*r)(opt), e.help)->capture_default_str();
        } else {
            o = app->add_option(e.names, (*std::get_if<IntField>(&e.field))(opt), e.help)->capture_default_str();
        }
        // The check runs on the typed text during parsing, and a failure there makes CLI11 throw a
        // validation error.
        if (e.check) o->check(*e.check);
    }
    return app;
}

// Counts what was typed instead of comparing values with defaults. The answer follows table order
// and uses long names: "--report r.json -o x.jpg" yields "--output". The positional photo is in
// the table as well, so naming one is reported too. Looking up a name the app lacks would throw,
// so parsed has to come from MakeCommandLine.
std::string OneOfOnePhotoOptions(const CLI::App& parsed) {
    for (const OptionInfo& o : OptionTable())
        if (o.inBatch == InBatch::OnePhoto && parsed.count(o.name) > 0) return o.name;
    return "";
}

std::vector<std::string> BatchChildArgs(const Options& batch, const std::string& photo, const std::string& enhanced,
                                        const std::string& report) {
    // These options are written here because the loop below skips them: -q is BatchOnly, while the
    // photo, -o and --report are OnePhoto. None of them can therefore appear twice. Each name and
    // each value is an element of its own, so a path with spaces needs no quoting.
    std::vector<std::string> a = {photo, "-q", "-o", enhanced, "--report", report};
    Options values = batch;  // the fields are reached through non-const accessors
    for (const Entry& e : Entries()) {
        if (e.inBatch != InBatch::Passed) continue;
        const std::string name = LongName(e.names);
        if (const auto* f = std::get_if<FlagField>(&e.field)) {
            // A flag counts as set by being present, so a false one has to be left out.
            if ((*f)(values)) a.push_back(name);
        } else if (const auto* t = std::get_if<TextField>(&e.field)) {
            // Left out when empty, so the photo's run falls back on its own default.
            if (!(*t)(values).empty()) a.insert(a.end(), {name, (*t)(values)});
        } else if (const auto* r = std::get_if<RealField>(&e.field)) {
            char text[32];
            // Seventeen significant digits are enough for any double: 0.1 is written as
            // 0.10000000000000001. The longest result has 24 characters, so it fits the buffer
            // with its terminator.
            std::snprintf(text, sizeof text, "%.17g", (*r)(values));  // read back as the same double
            a.insert(a.end(), {name, text});
        } else {
            // Numbers are passed even when they equal the default, so each run gets exactly the
            // batch's values.
            a.insert(a.end(), {name, std::to_string((*std::get_if<IntField>(&e.field))(values))});
        }
    }
    return a;
}

}  // namespace enhance

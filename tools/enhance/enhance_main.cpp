// vimora-enhance: runs libVimora on photos on a desk, the way the camera
// pipeline runs it on a phone, and writes what it did.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch.h"
#include "options.h"
#include "run_capture.h"
#include "tool_paths.h"

namespace {

// This fixed text repeats values kept elsewhere: the limits must stay in step with kMaxSide and
// kMaxPixels in capture_files.h, and the exit codes with what main and EnhanceOne return.
const char* kExample = R"(
Examples:
  vimora-enhance samples/portrait.jpg -o out.jpg --compare before_after.jpg --report report.json
      reads samples/portrait.mask.png, portrait.skin.png and portrait.faces.json beside the photo
  vimora-enhance photo.jpg --auto --save-masks masks/ -o out.jpg
      finds faces and masks itself (dlib, GrabCut, skin-colour model) and keeps them for editing
  vimora-enhance --batch photos/ --out results/ --jobs 4
      every photo of photos/, results/index.html with a contact sheet

Exit codes: 0 enhanced, 2 the library refused the capture (reason on stderr and in
the report), 1 an error (unreadable input, bad option, output not writable).
Photos are limited to 16384 pixels a side and 64 megapixels; width and height must be even.
)";

}  // namespace

// Parses the options, refuses combinations that make no sense, fills in the defaults that depend
// on the installation, and then hands over to a batch or to a single capture, whose result becomes
// the exit code.
int main(int argc, char** argv) {
    enhance::Options opt;
    CLI::App app{"vimora-enhance: enhance portrait photos with libVimora", "vimora-enhance"};
    app.footer(kExample);
    app.add_option("photo", opt.photo, "Photo to enhance (JPEG or PNG)");
    app.add_option("-o,--output", opt.output, "Enhanced photo (.jpg, .jpeg or .png)");
    app.add_option("--mask", opt.mask, "Portrait mask (default: NAME.mask.png beside the photo)");
    app.add_option("--skin", opt.skin, "Skin mask (default: NAME.skin.png)");
    app.add_option("--faces", opt.faces, "Faces file (default: NAME.faces.json; format in samples/README.md)");
    app.add_flag("--auto", opt.autoDetect, "Find faces and masks in the photo instead of reading them");
    app.add_option("--save-masks", opt.saveMasks, "With --auto: write NAME.mask.png, .skin.png, .faces.json, .overlay.png here");
    app.add_option("--compare", opt.compare, "Before/after image with the blurred masks as insets");
    app.add_option("--report", opt.report, "Report JSON (TestInfos, reason, timings, weights, intervals, scene)");
    app.add_option("--export-cube", opt.cubeDir, "Write foreground.cube, background.cube, skin.cube (33^3) here");
    app.add_option("--trace", opt.trace, "Chrome trace of the library's timed sections");
    app.add_flag("--nv21", opt.nv21, "Hand the photo over as NV21 (default NV12)");
    // Other values are refused while parsing, so an angle of 45 ends the program with 1 before any
    // file is opened.
    app.add_option("--angle", opt.angle, "Phone angle in degrees")->check(CLI::IsMember({0, 90, 180, 270}))->default_val(0);
    app.add_option("--lux", opt.lux, "Scene lux index (night at or above the tuning's threshold, 380 by default)")->default_val(200);
    app.add_option("--dr", opt.dr, "Scene dynamic-range value")->default_val(0);
    // The match is exact: "arm" in lower case is refused.
    app.add_option("--vendor", opt.vendor, "Emulated GPU vendor")->check(CLI::IsMember({"ARM", "QUALCOMM"}))->default_val("ARM");
    app.add_option("--data", opt.dataDir, "Data bundle directory (default: the installed or built bundle)");
    app.add_option("--batch", opt.batchIn, "Enhance every photo of this directory");
    app.add_option("--out", opt.batchOut, "With --batch: output directory (index.html and per-photo files)");
    app.add_option("--jobs", opt.jobs, "With --batch: captures at once")->check(CLI::Range(1, 64))->default_val(1);
    app.add_flag("-v,--verbose", opt.verbose, "Print the library's error lines");
    app.add_flag("-q,--quiet", opt.quiet, "No line on success");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError; app.exit prints the text and returns 0.
        // The parser's other codes are folded into 1, so that 2 keeps its meaning of a refusal by
        // the library.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 1;
    }
    // The two tests are equal when both the photo and the batch directory are given or both are
    // missing. Exactly one of them must be set.
    if (opt.batchIn.empty() == opt.photo.empty()) {
        std::fprintf(stderr, "vimora-enhance: give one photo, or --batch IN_DIR --out OUT_DIR (see --help)\n");
        return 1;
    }
    // LoadCapture writes masks on its automatic path only, so without --auto the option would be
    // ignored silently.
    if (!opt.saveMasks.empty() && !opt.autoDetect) {
        std::fprintf(stderr, "vimora-enhance: --save-masks needs --auto\n");
        return 1;
    }
    if (opt.dataDir.empty()) opt.dataDir = enhance::DefaultDataDir();
    // The OpenCL loader reads this variable when it starts up, so it must be set before either
    // path runs the library. A value already in the environment wins, even an empty one, because
    // getenv then returns a non-null pointer.
    if (!std::getenv("OPENCL_LAYERS")) setenv("OPENCL_LAYERS", enhance::DefaultClLayer().c_str(), 1);
    if (!opt.batchIn.empty()) {
        if (opt.batchOut.empty()) {
            std::fprintf(stderr, "vimora-enhance: --batch needs --out OUT_DIR\n");
            return 1;
        }
        return enhance::RunBatch(opt, argv[0]);
    }
    // Must come before EnhanceOne, which copies the vendor into the report but not into the
    // settings of the run. A batch has already returned above, so main does not make this call for
    // it.
    enhance::PrepareProcess(opt.vendor, !opt.trace.empty());
    return enhance::EnhanceOne(opt);
}

/*
 * Takes one photo through the library and writes whichever outputs were asked for. EnhanceOne
 * first checks every output path against the directories and against the inputs, then loads the
 * photo with its masks and faces, runs the capture, and writes the results. A failure before the
 * run ends with 1; after it, the status starts as the code of the library's outcome and turns into
 * 1 when an output cannot be written. Messages go to standard error, and only the success line
 * goes to standard output.
 */
#include <opencv2/imgcodecs.hpp>

#include <hostlog.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "enhance_one.h"

#include "auto/auto_masks.h"
#include "capture/atomic_file.h"
#include "capture/capture_files.h"
#include "capture/faces_file.h"
#include "capture/photo_file.h"
#include "capture/run_capture.h"
#include "capture/tuning_values.h"
#include "compare_image.h"
#include "masks/found_masks.h"
#include "output_paths.h"
#include "report/lut_tables.h"
#include "report/report.h"
#include "trace_file.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;

// Refuses an output whose directory is missing or not writable before any
// work is done, so a long run does not end in a failed write.
void CheckWritableParent(const std::string& path, const char* what) {
    // An empty path means the output was not asked for.
    if (path.empty()) return;
    std::error_code isDir;
    if (fs::is_directory(path, isDir)) throw OutputError(path + ": is a directory, not a file for the " + what);
    fs::path dir = fs::path(path).parent_path();
    // A bare name such as "out.jpg" has no parent path and lands in the current directory.
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw OutputError(path + ": the directory for the " + what + " does not exist");
    if (::access(dir.c_str(), W_OK) != 0)
        throw OutputError(path + ": the directory for the " + what + " is not writable");
}

void CheckWritableDir(const std::string& dir, const char* what) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) throw OutputError(dir + ": the " + what + " directory is not a directory");
        if (::access(dir.c_str(), W_OK) != 0) throw OutputError(dir + ": the " + what + " directory is not writable");
        return;
    }
    // A directory to be made ("masks/" as well as "masks"): its parent must be there.
    fs::path made(dir);
    // "masks/" has an empty file name, so its parent path is "masks" itself; without this step the
    // directory still to be made would be checked as its own parent.
    if (!made.has_filename()) made = made.parent_path();
    CheckWritableParent(made.string(), what);
}

std::string StemOf(const std::string& path) { return fs::path(path).stem().string(); }

// LoadCapture picks these by index and OutputsOf lists them all, so the order must stay portrait,
// skin, faces, overlay.
const char* const kSavedMasks[] = {".mask.png", ".skin.png", ".faces.json", ".overlay.png"};

// autoDetect is looked at first, but main refuses it together with noAuto, so the order decides
// nothing there.
MaskSource SourceOf(const Options& opt) {
    return opt.autoDetect ? MaskSource::kFound : opt.noAuto ? MaskSource::kFiles : MaskSource::kBeside;
}

MaskFiles GivenOf(const Options& opt) { return {opt.mask, opt.skin, opt.faces}; }

// The files the run reads and the files it writes, each with what it is.
std::vector<NamedPath> InputsOf(const Options& opt) {
    std::vector<NamedPath> in = {{opt.photo, "photo"}};
    // With found masks the photo is the only input, so files lying beside it need no protection
    // from the outputs.
    if (MasksAreFound(opt.photo, GivenOf(opt), SourceOf(opt))) return in;
    const SidecarPaths side = SidecarsOf(opt.photo);
    // A path given on the command line replaces the one beside the photo, each of the three on its
    // own.
    in.push_back({opt.mask.empty() ? side.mask : opt.mask, "portrait mask"});
    in.push_back({opt.skin.empty() ? side.skin : opt.skin, "skin mask"});
    in.push_back({opt.faces.empty() ? side.faces : opt.faces, "faces file"});
    return in;
}

// Has to name exactly the paths that LoadCapture and EnhanceOne write; one left out here would
// escape the check against overwriting an input or another output.
std::vector<NamedPath> OutputsOf(const Options& opt) {
    std::vector<NamedPath> out;
    for (const auto& [path, flag] : {std::pair(opt.output, "-o"), std::pair(opt.compare, "--compare"),
                                     std::pair(opt.report, "--report"), std::pair(opt.trace, "--trace")})
        if (!path.empty()) out.push_back({path, flag});
    if (!opt.cubeDir.empty())
        for (const char* region : kRegionNames)
            out.push_back({(fs::path(opt.cubeDir) / (std::string(region) + ".cube")).string(), "--export-cube"});
    if (!opt.saveMasks.empty())
        for (const char* ext : kSavedMasks)
            out.push_back({(fs::path(opt.saveMasks) / (StemOf(opt.photo) + ext)).string(), "--save-masks"});
    return out;
}

CaptureFiles LoadCapture(const Options& opt, std::string* masksFrom) {
    CaptureFiles files = ReadCaptureWithMasks(opt.photo, GivenOf(opt), SourceOf(opt), opt.capture.dataDir, masksFrom);
    // Found masks are kept where asked; masks read from files are there already.
    if (!opt.saveMasks.empty() && *masksFrom != "files") {
        EnsureDirectory(opt.saveMasks);
        // For a photo "in/IMG_1.jpg" and the directory "masks" the base is "masks/IMG_1", and the
        // first file becomes "masks/IMG_1.mask.png".
        const std::string base = (fs::path(opt.saveMasks) / StemOf(opt.photo)).string();
        WriteImageAtomic(base + kSavedMasks[0], files.portrait);
        WriteImageAtomic(base + kSavedMasks[1], files.skin);
        WriteFileAtomic(base + kSavedMasks[2], FacesFileText(files.faces));
        WriteImageAtomic(base + kSavedMasks[3], MaskOverlay(files.bgr, files.portrait, files.skin, files.faces),
                         nullptr, nullptr, kPngFast);
    }
    return files;
}

}  // namespace

int EnhanceOne(const Options& opt) {
    std::string masksFrom;
    CaptureFiles files;
    try {
        // The extension and path checks come before the load, so a wrong option is reported before
        // any photo is decoded.
        if (!opt.output.empty()) CheckImageExtension(opt.output);
        if (!opt.compare.empty()) CheckImageExtension(opt.compare);
        CheckWritableParent(opt.output, "enhanced photo");
        CheckWritableParent(opt.compare, "comparison image");
        CheckWritableParent(opt.report, "report");
        CheckWritableParent(opt.trace, "trace");
        CheckWritableDir(opt.cubeDir, "cube");
        CheckWritableDir(opt.saveMasks, "mask");
        CheckOutputsApart(InputsOf(opt), OutputsOf(opt));
        // Saved masks are written during this call, so they exist even when the library later
        // refuses the photo.
        files = LoadCapture(opt, &masksFrom);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }

    // Decoder and metadata messages that cost no pixels: the photo's log.
    for (const std::string& w : files.warnings) std::fprintf(stderr, "vimora-enhance: warning: %s\n", w.c_str());

    // Values the library would silently read as something else.
    const std::vector<TuningValueWarning> tuning = NonNumericTuningValues(opt.capture.dataDir);
    for (const TuningValueWarning& w : tuning)
        std::fprintf(stderr, "vimora-enhance: warning: %s: %s\n",
                     (fs::path(opt.capture.dataDir) / "VimoraCfg.xml").c_str(), WarningText(w).c_str());

    RunSettings settings = opt.capture;
    // The blurred masks for the comparison and the tables for the cube files are what the run is
    // inspected for; without either option it is left off.
    settings.inspect = !opt.cubeDir.empty() || !opt.compare.empty();
    const RunResult r = RunCapture(files, settings);
    const int code = ExitCodeOf(r.outcome);

    if (opt.verbose)
        for (const std::string& e : r.errors) std::fprintf(stderr, "library: %s\n", e.c_str());

    // Kept apart from code, which the report stores as the library's outcome even if a later write
    // fails.
    int status = code;
    try {
        // The photo, comparison and cubes exist only for an enhanced result, whereas the report
        // and trace below are also written for a refused or failed one.
        if (r.outcome == Outcome::Enhanced) {
            if (!opt.output.empty()) {
                std::vector<std::string> kept;
                // A null metadata pointer writes the image without the photo's metadata; kept
                // collects the warnings printed next.
                WriteImageAtomic(opt.output, r.enhancedBgr, opt.stripMetadata ? nullptr : &files.metadata, &kept);
                for (const std::string& w : kept) std::fprintf(stderr, "vimora-enhance: warning: %s\n", w.c_str());
            }
            if (!opt.compare.empty())
                WriteImageAtomic(opt.compare, CompareImage(files.bgr, r.enhancedBgr, r.maskBlur, r.skinMaskBlur),
                                 nullptr, nullptr, kPngFast);
            if (!opt.cubeDir.empty()) {
                // Throwing here skips the report and the trace as well, since all outputs share
                // one try block.
                if (!r.haveTables) throw OutputError(opt.cubeDir + ": the library handed over no tables to export");
                EnsureDirectory(opt.cubeDir);
                // The same index picks the table and the region name, so both must keep the same
                // order.
                for (int k = 0; k < 3; ++k) {
                    const std::string title = StemOf(opt.photo) + " " + kRegionNames[k];
                    WriteFileAtomic((fs::path(opt.cubeDir) / (std::string(kRegionNames[k]) + ".cube")).string(),
                                    CubeText(SampleUniform(r.tables[static_cast<size_t>(k)], kLutDim), kLutDim, title));
                }
            }
        }
        if (!opt.report.empty()) {
            ReportContext ctx;
            ctx.photo = opt.photo;
            ctx.width = files.bgr.cols;
            ctx.height = files.bgr.rows;
            ctx.faces = static_cast<int>(files.faces.size());
            ctx.settings = settings;
            ctx.vendor = opt.vendor;
            ctx.exitCode = code;
            ctx.masksFrom = masksFrom;
            ctx.inputWarnings = files.warnings;
            ctx.tuningWarnings = tuning;
            WriteFileAtomic(opt.report, BuildReport(r, ctx).dump(2) + "\n");
        }
        if (!opt.trace.empty()) WriteFileAtomic(opt.trace, ChromeTraceText());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        // Overrides the outcome's code, so a refused photo whose report cannot be written ends
        // with 1, not 2.
        status = 1;
    }

    // Picks the closing message by the library's outcome, while the value returned is status,
    // which also reflects failed writes.
    switch (r.outcome) {
        case Outcome::Enhanced:
            // Only once every output is in place.
            if (!opt.quiet && status == 0)
                std::printf("%s: enhanced%s%s%s\n", opt.photo.c_str(), opt.output.empty() ? "" : " -> ",
                            opt.output.c_str(), masksFrom == "files" ? "" : " (masks and faces found in the photo)");
            break;
        case Outcome::Refused:
            std::fprintf(stderr, "vimora-enhance: %s: refused by the library: %s\n", opt.photo.c_str(),
                         r.reason.c_str());
            break;
        case Outcome::Failed:
            std::fprintf(stderr, "vimora-enhance: %s: %s\n", opt.photo.c_str(), r.reason.c_str());
            break;
    }
    return status;
}

}  // namespace enhance

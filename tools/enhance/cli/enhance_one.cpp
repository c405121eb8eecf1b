#include <opencv2/imgcodecs.hpp>

#include <hostlog.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "enhance_one.h"

#include "auto/auto_faces.h"
#include "auto/auto_masks.h"
#include "capture/atomic_file.h"
#include "capture/capture_files.h"
#include "capture/faces_file.h"
#include "capture/run_capture.h"
#include "compare_image.h"
#include "lut_tables.h"
#include "report.h"
#include "trace_file.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;

// Refuses an output whose directory is missing or not writable before any
// work is done, so a long run does not end in a failed write.
void CheckWritableParent(const std::string& path, const char* what) {
    if (path.empty()) return;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw OutputError(path + ": the directory for the " + what + " does not exist");
    if (::access(dir.c_str(), W_OK) != 0) throw OutputError(path + ": the directory for the " + what + " is not writable");
}

void CheckWritableDir(const std::string& dir, const char* what) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) throw OutputError(dir + ": the " + what + " directory is not a directory");
        if (::access(dir.c_str(), W_OK) != 0) throw OutputError(dir + ": the " + what + " directory is not writable");
        return;
    }
    CheckWritableParent(dir, what);
}

std::string StemOf(const std::string& path) { return fs::path(path).stem().string(); }

CaptureFiles LoadCapture(const Options& opt, std::string* masksFrom) {
    CaptureFiles files;
    files.photoPath = opt.photo;
    files.bgr = ReadPhoto(opt.photo);
    if (opt.autoDetect) {
        std::vector<CheekRegions> cheeks;
        files.faces = DetectFaces(files.bgr, &cheeks);
        const std::string model = opt.capture.dataDir + "/enhance/selfie_segmentation.onnx";
        if (fs::exists(model)) {
            files.portrait = PersonMaskSelfie(files.bgr, files.faces, model);
            *masksFrom = "auto:selfie-segmentation";
        } else {
            files.portrait = PersonMaskGrabCut(files.bgr, files.faces);
            *masksFrom = "auto:grabcut";
        }
        files.skin = SkinMask(files.bgr, files.portrait, cheeks);
        if (!opt.saveMasks.empty()) {
            EnsureDirectory(opt.saveMasks);
            const std::string base = (fs::path(opt.saveMasks) / StemOf(opt.photo)).string();
            WriteImageAtomic(base + ".mask.png", files.portrait);
            WriteImageAtomic(base + ".skin.png", files.skin);
            WriteFileAtomic(base + ".faces.json", FacesFileText(files.faces));
            WriteImageAtomic(base + ".overlay.png", MaskOverlay(files.bgr, files.portrait, files.skin, files.faces));
        }
        return files;
    }
    const SidecarPaths side = SidecarsOf(opt.photo);
    const std::string maskPath = opt.mask.empty() ? side.mask : opt.mask;
    const std::string skinPath = opt.skin.empty() ? side.skin : opt.skin;
    const std::string facesPath = opt.faces.empty() ? side.faces : opt.faces;
    files.portrait = ReadMask(maskPath, files.bgr.size(), "portrait mask");
    files.skin = ReadMask(skinPath, files.bgr.size(), "skin mask");
    if (files.skin.size() != files.portrait.size())
        throw InputError(skinPath + ": skin mask of " + std::to_string(files.skin.cols) + " x " + std::to_string(files.skin.rows) +
                         " differs in size from the portrait mask " + maskPath + " (" + std::to_string(files.portrait.cols) +
                         " x " + std::to_string(files.portrait.rows) + ")");
    try {
        files.faces = ReadFacesFile(facesPath);
    } catch (const FacesFileError& e) {
        throw InputError(e.what());
    }
    *masksFrom = "files";
    return files;
}

}  // namespace

int EnhanceOne(const Options& opt) {
    std::string masksFrom;
    CaptureFiles files;
    try {
        if (!opt.output.empty()) CheckImageExtension(opt.output);
        if (!opt.compare.empty()) CheckImageExtension(opt.compare);
        CheckWritableParent(opt.output, "enhanced photo");
        CheckWritableParent(opt.compare, "comparison image");
        CheckWritableParent(opt.report, "report");
        CheckWritableParent(opt.trace, "trace");
        CheckWritableDir(opt.cubeDir, "cube");
        CheckWritableDir(opt.saveMasks, "mask");
        files = LoadCapture(opt, &masksFrom);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }

    RunSettings settings = opt.capture;
    settings.readDumps = !opt.report.empty() || !opt.cubeDir.empty() || !opt.compare.empty();
    const RunResult r = RunCapture(files, settings);
    const int code = ExitCodeOf(r.outcome);

    if (opt.verbose)
        for (const std::string& e : r.errors) std::fprintf(stderr, "library: %s\n", e.c_str());

    int status = code;
    try {
        if (r.outcome == Outcome::Enhanced) {
            if (!opt.output.empty()) WriteImageAtomic(opt.output, r.enhancedBgr);
            if (!opt.compare.empty())
                WriteImageAtomic(opt.compare, CompareImage(files.bgr, r.enhancedBgr, r.maskBlur, r.skinMaskBlur));
            if (!opt.cubeDir.empty()) {
                if (!r.net.haveWeights || !r.net.haveIntervals)
                    throw OutputError(opt.cubeDir + ": the library's dumps of the network outputs could not be read, no tables to export");
                EnsureDirectory(opt.cubeDir);
                const bool night = r.night.value_or(false);
                const auto tables = MergedTables(opt.capture.dataDir, night, r.net);
                for (int k = 0; k < 3; ++k) {
                    const std::string title = StemOf(opt.photo) + " " + kRegionNames[k];
                    WriteFileAtomic((fs::path(opt.cubeDir) / (std::string(kRegionNames[k]) + ".cube")).string(),
                                    CubeText(SampleUniform(tables[static_cast<size_t>(k)], kLutDim), kLutDim, title));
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
            WriteFileAtomic(opt.report, BuildReport(r, ctx).dump(2) + "\n");
        }
        if (!opt.trace.empty()) WriteFileAtomic(opt.trace, ChromeTraceText());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        status = 1;
    }

    switch (r.outcome) {
        case Outcome::Enhanced:
            if (!opt.quiet) std::printf("%s: enhanced%s%s\n", opt.photo.c_str(), opt.output.empty() ? "" : " -> ", opt.output.c_str());
            break;
        case Outcome::Refused:
            std::fprintf(stderr, "vimora-enhance: %s: refused by the library: %s\n", opt.photo.c_str(), r.reason.c_str());
            break;
        case Outcome::Failed:
            std::fprintf(stderr, "vimora-enhance: %s: %s\n", opt.photo.c_str(), r.reason.c_str());
            break;
    }
    return status;
}

}  // namespace enhance

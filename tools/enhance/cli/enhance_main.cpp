// vimora-enhance: runs libVimora on photos on a desk, the way the camera
// pipeline runs it on a phone, and writes what it did.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/batch.h"
#include "capture/run_capture.h"
#include "enhance_one.h"
#include "options.h"
#include "tool_paths.h"

int main(int argc, char** argv) {
    enhance::Options opt;
    const std::unique_ptr<CLI::App> app = enhance::MakeCommandLine(opt);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or the error here. Its own error codes are folded into 1, since
        // this tool uses 2 for a refused photo.
        const int rc = app->exit(e);
        return rc == 0 ? 0 : 1;
    }
    // The two are equal when both are given or when neither is, and both cases are wrong.
    if (opt.batchIn.empty() == opt.photo.empty()) {
        std::fprintf(stderr, "vimora-enhance: give one photo, or --batch IN_DIR --out OUT_DIR (see --help)\n");
        return 1;
    }
    if (opt.autoDetect && opt.noAuto) {
        std::fprintf(stderr, "vimora-enhance: --auto and --no-auto exclude each other\n");
        return 1;
    }
    if (!opt.saveMasks.empty() && opt.noAuto) {
        std::fprintf(stderr, "vimora-enhance: --save-masks keeps found masks; --no-auto finds none\n");
        return 1;
    }
    if (opt.capture.dataDir.empty()) opt.capture.dataDir = enhance::DefaultDataDir();
    // A value set by the caller wins. Set before the batch starts, it also reaches every run,
    // because those copy this environment.
    if (!std::getenv("OPENCL_LAYERS")) setenv("OPENCL_LAYERS", enhance::DefaultClLayer().c_str(), 1);
    if (!opt.batchIn.empty()) {
        if (opt.batchOut.empty()) {
            std::fprintf(stderr, "vimora-enhance: --batch needs --out OUT_DIR\n");
            return 1;
        }
        const std::string single = enhance::OneOfOnePhotoOptions(*app);
        if (!single.empty()) {
            std::fprintf(stderr, "vimora-enhance: %s names files of one photo; --batch does not take it\n",
                         single.c_str());
            return 1;
        }
        return enhance::RunBatch(opt, argv[0]);
    }
    // Reached only for a single photo; the batch process returns above without preparing itself
    // for the library.
    enhance::PrepareProcess(opt.vendor, !opt.trace.empty());
    return enhance::EnhanceOne(opt);
}

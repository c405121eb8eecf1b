// Settings of vimora-enhance. Each setting has one default (the member
// initialisers below and in RunSettings) and one declaration of its name,
// help and checks (the table in options.cpp); the command line, --help and
// the arguments of every batch run are made from that table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/run_capture.h"

namespace CLI {
class App;
}

namespace enhance {

struct Options {
    std::string photo;
    std::string output;             // -o
    std::string mask, skin, faces;  // default: beside the photo
    bool autoDetect = false;        // --auto: find masks even where files lie beside the photo
    bool noAuto = false;            // --no-auto: masks and faces from files only
    std::string saveMasks;          // --save-masks DIR
    std::string compare;            // --compare FILE
    std::string report;             // --report FILE
    std::string cubeDir;            // --export-cube DIR
    std::string trace;              // --trace FILE
    bool stripMetadata = false;     // --strip-metadata
    RunSettings capture;            // --nv21, --angle, --lux, --scene, --strength, --dr, --data
    std::string vendor = "ARM";
    bool verbose = false;
    bool quiet = false;
    // batch
    std::string batchIn, batchOut;
    int jobs = 0;  // 0: the machine's cores (see BatchShares)
};

// What batch mode does with an option.
enum class InBatch {
    Passed,     // handed to the run of every photo as given
    BatchOnly,  // read by the batch itself (--batch, --out, --jobs, --threads, -q)
    OnePhoto,   // names files of one photo (the batch names each photo's own
                // output and report): refused with --batch
};

struct OptionInfo {
    std::string name;  // the long form ("--lux"), or "photo" for the positional
    InBatch inBatch;
};

// Every option in the order --help lists them.
const std::vector<OptionInfo>& OptionTable();

// The command line of vimora-enhance (options, help text, checks), bound to opt.
std::unique_ptr<CLI::App> MakeCommandLine(Options& opt);

// The first option of the parsed command line that batch mode cannot take,
// empty when there is none.
std::string OneOfOnePhotoOptions(const CLI::App& parsed);

// The arguments (without the program name) of the run of one photo of a
// batch: the photo, its outputs, -q, and every option that batch mode passes.
std::vector<std::string> BatchChildArgs(const Options& batch, const std::string& photo, const std::string& enhanced,
                                        const std::string& report);

}  // namespace enhance

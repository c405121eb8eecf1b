// Command-line settings of vimora-enhance.
#pragma once

#include <string>

namespace enhance {

struct Options {
    std::string photo;
    std::string output;      // -o
    std::string mask, skin, faces;  // default: beside the photo
    bool autoDetect = false; // --auto
    std::string saveMasks;   // --save-masks DIR
    std::string compare;     // --compare FILE
    std::string report;      // --report FILE
    std::string cubeDir;     // --export-cube DIR
    std::string trace;       // --trace FILE
    bool nv21 = false;
    int angle = 0;
    int lux = 200;
    int dr = 0;
    std::string vendor = "ARM";
    std::string dataDir;
    bool verbose = false;
    bool quiet = false;
    // batch
    std::string batchIn, batchOut;
    int jobs = 1;
};

// Runs one capture with every output the options ask for; returns the exit
// code (0 enhanced, 2 refused, 1 error) after printing what happened.
int EnhanceOne(const Options& opt);

}  // namespace enhance

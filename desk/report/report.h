// The --report JSON of one capture (schema: report.schema.json beside this file).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/run_capture.h"
#include "capture/tuning_values.h"

namespace enhance {

struct ReportContext {
    std::string tool = "vimora-enhance";  // or "vimora", the Python package
    std::string photo;
    int width = 0, height = 0, faces = 0;
    RunSettings settings;
    std::string vendor;
    int exitCode = 0;
    std::string masksFrom;  // "files", "arrays" (the Python package) or "auto:..."
    std::vector<TuningValueWarning> tuningWarnings;
    std::vector<std::string> inputWarnings;  // decoder and metadata messages about the input files
};

nlohmann::json BuildReport(const RunResult& r, const ReportContext& ctx);

// Exit code of an outcome: 0 enhanced, 2 refused, 1 failed.
int ExitCodeOf(Outcome o);

}  // namespace enhance

// The batch contact sheet (index.html) and its summary.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace enhance {

struct PageRow {
    std::string name;
    int exitCode = -1;
    double wallMs = 0;
    nlohmann::json report;                // null when the capture left none
    double libraryMs = -1;                // the library's time, when known without the report
    std::string log;                      // what the capture's run printed
    std::string beforeThumb, afterThumb;  // relative paths, empty when missing
    std::string beforeFull, afterFull;    // the full-size photo and its enhanced form, as links from the page
};

// Summary over the rows: counts by outcome and refusal reason, mean and worst
// times (wall clock of each run; and the library's own, VimoraInit plus
// VimoraProcess sections, where it reported them).
nlohmann::json BatchSummaryJson(const std::vector<PageRow>& rows);

// The library's time in a capture's report (VimoraInit and VimoraProcess), -1
// when the report holds neither.
double ReportLibraryMs(const nlohmann::json& report);

// The page. Its rows are drawn by a small script from the embedded data, so
// a browser that shows them has really run the page.
std::string BatchPageHtml(const std::vector<PageRow>& rows, const std::string& title);

}  // namespace enhance

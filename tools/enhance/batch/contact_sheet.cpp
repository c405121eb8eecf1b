/*
 * Turns runs that have already finished into a contact sheet. Each entry supplies a name, exit
 * code and time; the report, log and enhanced picture are looked up by that name in the output
 * directory. The rows keep the order of the entries, feed both the page and the summary, and are
 * returned to the caller.
 */
#include "contact_sheet.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture/atomic_file.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reduces the longer side to the limit without ever enlarging: 1200 x 800 with side 240 becomes
// 240 x 160.
cv::Mat Thumb(const cv::Mat& img, int side) {
    const double s = std::min(1.0, static_cast<double>(side) / std::max(img.cols, img.rows));
    cv::Mat t;
    cv::resize(img, t, cv::Size(), s, s, cv::INTER_AREA);
    return t;
}

// Null stands for both an absent and an unparsable report, so neither stops the sheet.
json ReadReport(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return nullptr;
    try {
        return json::parse(in);
    } catch (const json::exception&) {
        return nullptr;
    }
}

std::string ReadLog(const fs::path& p) {
    std::ifstream in(p);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

std::vector<PageRow> WriteContactSheet(const std::vector<SheetEntry>& entries, const std::string& title,
                                       const std::string& outDir) {
    const fs::path out(outDir);
    std::vector<PageRow> rows;
    for (const SheetEntry& j : entries) {
        PageRow row;
        row.name = j.name;
        row.exitCode = j.exitCode;
        row.wallMs = j.wallMs;
        row.report = ReadReport(out / (j.name + ".report.json"));
        row.log = ReadLog(out / "logs" / (j.name + ".log"));
        // A picture error is noted in this row's log only. Errors from writing the page or the
        // summary are not caught here and reach the caller.
        try {
            const cv::Mat before = cv::imread(j.photo);
            if (!before.empty()) {
                WriteImageAtomic((out / "thumbs" / (j.name + ".before.jpg")).string(), Thumb(before, 240));
                row.beforeThumb = "thumbs/" + j.name + ".before.jpg";
            }
            const fs::path enhancedPath = out / (j.name + ".enhanced.jpg");
            const cv::Mat after = fs::exists(enhancedPath) ? cv::imread(enhancedPath.string()) : cv::Mat();
            // An enhanced file can exist although this run did not succeed, so the exit code
            // decides as well.
            if (!after.empty() && j.exitCode == 0) {
                WriteImageAtomic((out / "thumbs" / (j.name + ".after.jpg")).string(), Thumb(after, 240));
                row.afterThumb = "thumbs/" + j.name + ".after.jpg";
            }
        } catch (const std::exception& e) {
            row.log += std::string("\n") + e.what();
        }
        rows.push_back(std::move(row));
    }
    WriteFileAtomic((out / "index.html").string(), BatchPageHtml(rows, title));
    WriteFileAtomic((out / "summary.json").string(), BatchSummaryJson(rows).dump(2) + "\n");
    return rows;
}

}  // namespace enhance

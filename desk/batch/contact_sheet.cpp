#include "contact_sheet.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture/atomic_file.h"
#include "capture/capture_files.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Thumbnails' longer side: twice what the page shows, for sharp ones on
// high-density screens.
constexpr int kThumbSide = 320;

cv::Mat Thumb(const cv::Mat& img, int side) {
    const double s = std::min(1.0, static_cast<double>(side) / std::max(img.cols, img.rows));
    cv::Mat t;
    cv::resize(img, t, cv::Size(), s, s, cv::INTER_AREA);
    return t;
}

// A relative path as a link: each byte outside the unreserved set (and '/')
// percent-encoded.
std::string LinkOf(const fs::path& relative) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : relative.generic_string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The photo as the page in outDir links to it.
std::string PhotoLink(const std::string& photo, const fs::path& outDir) {
    std::error_code ec;
    const fs::path rel = fs::relative(fs::absolute(photo, ec), fs::absolute(outDir, ec), ec);
    return ec || rel.empty() ? std::string() : LinkOf(rel);
}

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
    // Each row reads and writes files of its own only: the rows' decoding,
    // resizing and encoding run side by side on OpenCV's pool.
    std::vector<PageRow> rows(entries.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(entries.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const SheetEntry& j = entries[static_cast<size_t>(k)];
            PageRow& row = rows[static_cast<size_t>(k)];
            row.name = j.name;
            row.exitCode = j.exitCode;
            row.wallMs = j.wallMs;
            try {
                row.report = ReadReport(out / (j.name + ".report.json"));
                row.log = ReadLog(out / "logs" / (j.name + ".log"));
                // Read as the capture read it: upright, its decoder's messages kept out of the output.
                cv::Mat before;
                try {
                    before = ReadPhoto(j.photo);
                } catch (const InputError&) {
                }
                if (!before.empty()) {
                    WriteImageAtomic((out / "thumbs" / (j.name + ".before.jpg")).string(), Thumb(before, kThumbSide));
                    row.beforeThumb = LinkOf(fs::path("thumbs") / (j.name + ".before.jpg"));
                    row.beforeFull = PhotoLink(j.photo, out);
                }
                const fs::path enhancedPath = out / (j.name + ".enhanced.jpg");
                const cv::Mat after = fs::exists(enhancedPath) ? cv::imread(enhancedPath.string()) : cv::Mat();
                if (!after.empty() && j.exitCode == 0) {
                    WriteImageAtomic((out / "thumbs" / (j.name + ".after.jpg")).string(), Thumb(after, kThumbSide));
                    row.afterThumb = LinkOf(fs::path("thumbs") / (j.name + ".after.jpg"));
                    row.afterFull = LinkOf(j.name + ".enhanced.jpg");
                }
            } catch (const std::exception& e) {
                row.log += std::string("\n") + e.what();
            }
        }
    });
    WriteFileAtomic((out / "index.html").string(), BatchPageHtml(rows, title));
    return rows;
}

}  // namespace enhance

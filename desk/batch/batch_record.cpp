/*
 * Keeps the account of a batch in one JSON object, mSummary, and writes it to summary.json
 * whenever it changes. The constructor checks the output folder, enters every photo as pending and
 * sets disk space aside; Finished then fills in one photo's row at a time, and Close comes last.
 * All three end in Write, which works out the totals again from the rows. The constructor reports
 * failure by throwing, the other two by returning false with the message in error(). No method
 * takes a lock, so calls from several threads must be kept apart by the caller.
 */
#include "batch_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unistd.h>

#include "batch_page.h"
#include "capture/atomic_file.h"
#include "capture/photo_file.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Written into each summary and looked for by the next batch in the same folder. If it changes,
// folders filled under the old text are refused as not written by a batch.
constexpr const char* kGenerator = "vimora batch record";

// What a summary needs per photo beyond its fixed fields.
constexpr size_t kReservePerPhoto = 2048;

const char* OutcomeName(int code) { return code == 0 ? "enhanced" : code == 2 ? "refused" : "failed"; }

// Any standard exception from reading or parsing ends as a JSON null, so callers test the type of
// the result instead of catching.
json ReadJsonFile(const fs::path& p) {
    try {
        const std::string text = ReadRegularFile(p.string(), 16u << 20, "report");
        return json::parse(text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string ReadText(const fs::path& p) {
    try {
        std::string s = ReadRegularFile(p.string(), 1u << 20, "log");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    } catch (const std::exception&) {
        return "";
    }
}

// The reason a log gives: its last line that names a fault (the runs
// print warnings before it), else its last line.
std::string ReasonFromLog(const std::string& log) {
    std::vector<std::string> lines;
    size_t at = 0;
    // The last line may lack a newline: find then gives npos, which min turns into the log's size,
    // and the step past it ends the loop. Blank lines are not kept.
    while (at <= log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size());
        if (end > at) lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->find("warning:") == std::string::npos) return *it;
    return lines.empty() ? "" : lines.back();
}

// The kind of a reason: its words before the first colon, less the
// program's and the photo's names ("vimora-enhance: in/a.jpg: ...").
std::string KindOf(const std::string& reason) {
    // "vimora-enhance: in/a.jpg: faces too small: 40 px" loses the program's name, then the path,
    // and is cut at the next colon to "faces too small". Write counts reasons by this form, so the
    // same fault in different photos adds up.
    std::string r = reason;
    for (const char* prefix : {"vimora-enhance: ", "vimora.batch: "})
        if (r.rfind(prefix, 0) == 0) r = r.substr(std::strlen(prefix));
    // Searched for anywhere, not just at the start: whatever stands before these words goes with
    // them.
    const size_t refused = r.find("refused by the library: ");
    if (refused != std::string::npos) r = r.substr(refused + std::strlen("refused by the library: "));
    // A leading path (ends in a photo's, a mask's or a faces file's name).
    const size_t colon = r.find(": ");
    if (colon != std::string::npos) {
        // The head is dropped only when it looks like a path. Otherwise "faces too small: 40 px"
        // would lose the very words that name its kind.
        const std::string head = r.substr(0, colon);
        if (head.find('/') != std::string::npos || head.find(".jpg") != std::string::npos ||
            head.find(".png") != std::string::npos || head.find(".json") != std::string::npos ||
            head.find(".jpeg") != std::string::npos)
            r = r.substr(colon + 2);
    }
    const size_t next = r.find(": ");
    return next == std::string::npos ? r : r.substr(0, next);
}

}  // namespace

// These paths must stay the ones WriteContactSheet and Finished use. The constructor checks just
// this list for files in the way, so an output missing here could replace a user's file unnoticed.
std::vector<std::string> PhotoOutputs(const std::string& name) {
    return {name + ".enhanced.jpg", name + ".report.json", "logs/" + name + ".log", "thumbs/" + name + ".before.jpg",
            "thumbs/" + name + ".after.jpg"};
}

std::string HintFor(const std::string& reason) {
    struct Hint {
        const char* words;
        const char* hint;
    };
    static const Hint kHints[] = {
        {"no masks beside the photo", "leave out --no-auto to find the masks and faces in the photo"},
        {"faces too small", "a tuning with a smaller minFaceSize (--data DIR), or a closer crop"},
        {"too many faces", "a tuning with a larger maxFaceNum (--data DIR)"},
        {"no face found", "--auto, or the faces in NAME.faces.json"},
        {"landmark check", "faces whose landmarks lie inside their box (NAME.faces.json), or --auto"},
        {"too few fully set pixels", "larger masks (pixels at 255), or --auto"},
        {"aspect ratio", "masks of the photo's shape"},
        {"No space left", "free space in the output folder"},
        {"not a regular file", "a regular file in its place"},
        {"pixels lost", "the photo exported again from its source"},
        {"above the limit", "a smaller copy of the photo (at most 16384 a side, 64 megapixels)"},
        {"CMYK", "the photo converted to RGB"},
        {"strengths negligible", "a lower --dr value or a tuning with larger strengths"},
    };
    // The first entry whose words occur in the reason wins, and case counts. A reason holding the
    // words of two entries gets the earlier one's hint, so the table's order matters.
    for (const Hint& h : kHints)
        if (reason.find(h.words) != std::string::npos) return h.hint;
    return "";
}

// The checks on existing files come before anything is created, so a refusal leaves the folder as
// it was.
BatchRecord::BatchRecord(const std::string& outDir, const std::string& tool, const BatchListing& listing)
    : mOut(outDir) {
    const fs::path out(outDir);
    std::vector<std::string> files = {"index.html", "summary.json"};
    for (const BatchPhoto& p : listing.photos) {
        const std::vector<std::string> own = PhotoOutputs(p.name);
        files.insert(files.end(), own.begin(), own.end());
    }
    // Files an earlier batch wrote here are its own to replace.
    std::set<std::string> earlier;
    std::error_code ec;
    const fs::path previous = out / "summary.json";
    // The status is that of the entry itself, not of a link's target, so a dangling link also
    // counts as something in the way.
    const bool havePrevious = fs::exists(fs::symlink_status(previous, ec));
    if (havePrevious) {
        const json prior = ReadJsonFile(previous);
        if (prior.is_object() && prior.value("generator", "") == kGenerator && prior["files"].is_array())
            for (const json& f : prior["files"])
                if (f.is_string()) earlier.insert(f.get<std::string>());
    }
    for (const std::string& f : files) {
        const fs::path p = out / f;
        if (!fs::exists(fs::symlink_status(p, ec))) continue;
        // A file may be replaced only if the earlier summary lists both it and summary.json, and
        // it is still a regular file. A link put in an output's place since then is refused.
        if (earlier.count(f) && earlier.count("summary.json") && fs::is_regular_file(fs::symlink_status(p, ec)))
            continue;
        throw OutputError(p.string() +
                          ": exists and was not written by a batch; the batch does not replace it (move it away, "
                          "or give another output folder)");
    }

    // The files are listed before they are written. If the batch is cut short, the next one can
    // still recognise whatever outputs it left.
    mSummary = {{"generator", kGenerator}, {"tool", tool}, {"complete", false}, {"files", files}};
    json results = json::array();
    // Write passes over rows marked pending, so these nulls are not read as numbers before
    // Finished has replaced them.
    for (const BatchPhoto& p : listing.photos)
        results.push_back({{"name", p.name},
                           {"photo", p.path},
                           {"outcome", "pending"},
                           {"exitCode", nullptr},
                           {"reason", nullptr},
                           {"wallMs", nullptr}});
    json skipped = json::array();
    for (const SkippedEntry& s : listing.skipped) skipped.push_back({{"entry", s.entry}, {"reason", s.reason}});
    mSummary["results"] = results;
    mSummary["skipped"] = skipped;

    // The reserve: space the summary can still be written in once the
    // photos' outputs have filled the disk.
    mReserve = (out / (".summary-reserve-" + std::to_string(::getpid()))).string();
    // O_EXCL keeps this from opening a file that is already there. If the reserve cannot be
    // created, the batch goes on without one, and the cleared path keeps the destructor from
    // deleting a file it did not make.
    const int fd = ::open(mReserve.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Three photos and nothing skipped give 65536 + 2048 * 11 = 88064 bytes, or 86 KB.
        const off_t size = static_cast<off_t>(64 * 1024 + kReservePerPhoto * (listing.photos.size() + 8) +
                                              512 * listing.skipped.size());
        // posix_fallocate makes sure the space is really allocated. Merely setting the file's
        // length could leave a sparse file that frees nothing when removed.
        if (::posix_fallocate(fd, 0, size) != 0) {
            ::close(fd);
            ::unlink(mReserve.c_str());
            throw OutputError(outDir + ": no room for the batch's record (" + std::to_string(size / 1024) +
                              " KB set aside for summary.json)");
        }
        ::close(fd);
    } else {
        mReserve.clear();
    }
    // The destructor does not run when a constructor throws, but no reserve is left behind: Write
    // returns false only after it has removed it.
    if (!Write()) throw OutputError(mError);
}

BatchRecord::~BatchRecord() {
    // Covers a batch abandoned before Close. After Close, or once the reserve has been spent, the
    // path is empty.
    if (!mReserve.empty()) ::unlink(mReserve.c_str());
}

// Refused photos and those still pending are not counted.
int BatchRecord::failed() const {
    int n = 0;
    for (const json& r : mSummary["results"])
        if (r["outcome"] == "failed") ++n;
    return n;
}

bool BatchRecord::Finished(const std::string& name, int exitCode, double wallMs, const std::string& reason) {
    const fs::path out(mOut);
    std::string why = reason;
    const json report = ReadJsonFile(out / (name + ".report.json"));
    const double libraryMs = ReportLibraryMs(report);
    // The reason is sought in order: the caller's own, the report's, the log's, then a fixed text.
    // A photo that did not succeed thus always has a non-empty reason, while a success without one
    // is stored as null.
    if (why.empty() && exitCode != 0) {
        if (report.is_object() && report["reason"].is_string()) why = report["reason"].get<std::string>();
        if (why.empty()) why = ReasonFromLog(ReadText(out / "logs" / (name + ".log")));
        if (why.empty()) why = "no report and an empty log";
    }
    // A name that matches no row changes nothing, yet the summary is still written and the result
    // can be true.
    for (json& r : mSummary["results"])
        if (r["name"] == name) {
            r["outcome"] = OutcomeName(exitCode);
            r["exitCode"] = exitCode;
            r["reason"] = why.empty() ? json(nullptr) : json(why);
            r["wallMs"] = wallMs;
            // This key is absent from a pending row and null when the time is unknown, so Write
            // checks for both its presence and its type.
            r["libraryMs"] = libraryMs >= 0 ? json(libraryMs) : json(nullptr);
        }
    return Write();
}

bool BatchRecord::Close(const std::string& sheetError) {
    // Says that Close was reached, not that every photo was finished; the pending count tells the
    // latter.
    mSummary["complete"] = true;
    mSummary["contactSheet"] = sheetError.empty() ? json("index.html") : json(nullptr);
    if (!sheetError.empty()) mSummary["contactSheetError"] = sheetError;
    // Written before the reserve is removed, since this write may be the one that needs its space.
    const bool ok = Write();
    if (!mReserve.empty()) ::unlink(mReserve.c_str());
    mReserve.clear();
    return ok;
}

std::string BatchRecord::SummaryLine() const {
    const json& s = mSummary;
    // The counts are those of the last Write. The constructor has already made one, so the line
    // can be asked for before any photo finishes.
    std::string line = std::to_string(s["photos"].get<int>()) + " photos: " + std::to_string(s["enhanced"].get<int>()) +
                       " enhanced, " + std::to_string(s["refused"].get<int>()) + " refused, " +
                       std::to_string(s["failed"].get<int>()) + " failed";
    if (!s["skipped"].empty()) line += "; " + std::to_string(s["skipped"].size()) + " entries skipped";
    if (s["mostCommonReason"].is_object()) {
        const json& m = s["mostCommonReason"];
        // The share is of the photos that were refused or failed, not of the whole batch.
        line += "; most often (" + std::to_string(m["count"].get<int>()) + " of " +
                std::to_string(s["refused"].get<int>() + s["failed"].get<int>()) +
                "): " + m["reason"].get<std::string>();
        if (m["hint"].is_string()) line += " - " + m["hint"].get<std::string>();
    }
    return line;
}

// Rebuilds the totals from the rows on each call instead of adding to the old ones, so recording a
// photo twice does not count it twice.
bool BatchRecord::Write() {
    // Counts and times over the photos finished so far, as the page counts them.
    std::vector<PageRow> rows;
    std::map<std::string, int> kinds;
    std::map<std::string, std::string> example;
    int pending = 0;
    for (const json& r : mSummary["results"]) {
        if (r["outcome"] == "pending") {
            ++pending;
            continue;
        }
        PageRow row;
        row.name = r["name"].get<std::string>();
        row.exitCode = r["exitCode"].get<int>();
        row.wallMs = r["wallMs"].get<double>();
        if (r.contains("libraryMs") && r["libraryMs"].is_number()) row.libraryMs = r["libraryMs"].get<double>();
        if (row.exitCode != 0) {
            const std::string reason = r["reason"].is_string() ? r["reason"].get<std::string>() : "";
            // A small report holding just the reason, so that BatchSummaryJson can count by reason
            // without the photo's real report being read again.
            row.report = {{"reason", reason}};
            const std::string kind = KindOf(reason);
            // Keeps the first full reason of each kind, because the words HintFor looks for may
            // lie after the colon where KindOf cuts.
            if (!example.count(kind)) example[kind] = reason;
            ++kinds[kind];
        }
        rows.push_back(row);
    }
    json counts = BatchSummaryJson(rows);
    // Each key is merged into the top level and replaces one of the same name, so BatchSummaryJson
    // must not return keys such as "results" or "files".
    for (auto it = counts.begin(); it != counts.end(); ++it) mSummary[it.key()] = it.value();
    // Set after the merge so that this value stands: every row, the pending ones included.
    mSummary["photos"] = mSummary["results"].size();
    mSummary["pending"] = pending;
    std::string top;
    int most = 0;
    // The map runs in sorted order and only a larger count takes over, so a tie goes to the kind
    // that sorts first: "aspect ratio" before "faces too small" at two each.
    for (const auto& [kind, n] : kinds)
        if (n > most) most = n, top = kind;
    if (most > 0) {
        const std::string hint = HintFor(example[top]);
        mSummary["mostCommonReason"] = {
            {"reason", top}, {"count", most}, {"hint", hint.empty() ? json(nullptr) : json(hint)}};
    } else {
        mSummary["mostCommonReason"] = nullptr;
    }
    // Reasons can come from logs with arbitrary bytes. With the replace handler, invalid UTF-8
    // becomes a replacement character; the default would throw, and this line is outside the try.
    const std::string text = mSummary.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    const std::string path = (fs::path(mOut) / "summary.json").string();
    try {
        WriteFileAtomic(path, text);
        return true;
    } catch (const std::exception& first) {
        // A full disk: the reserve gives its space to the summary.
        if (!mReserve.empty()) {
            ::unlink(mReserve.c_str());
            // The reserve can be spent once. Later writes that fail go straight to the error
            // below.
            mReserve.clear();
            try {
                WriteFileAtomic(path, text);
                return true;
            } catch (const std::exception& e) {
                mError = e.what();
                return false;
            }
        }
        // A later success does not clear this text, so error() is to be read only after a call has
        // returned false.
        mError = first.what();
        return false;
    }
}

}  // namespace enhance

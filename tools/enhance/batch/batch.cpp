/*
 * Enhances a directory of photos by starting this same executable once per photo, with at most
 * opt.jobs children at a time. The parent receives no data from a child except its exit status;
 * the picture, the report and the log come back as files named after the photo. Once the children
 * have been reaped, the parent walks the jobs in name order, makes thumbnails and writes an HTML
 * page and a JSON summary. Exit status 0 counts as enhanced, 2 as refused and anything else as
 * failed.
 */
#include "batch.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture/atomic_file.h"
#include "batch_page.h"
#include "cli/output_paths.h"

extern char** environ;

namespace enhance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The extension is compared without regard to case, the side-file endings exactly. Something must
// precede the ending, so a stem that is only ".mask" does not count as a side file.
bool IsPhoto(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") return false;
    const std::string stem = p.stem().string();  // NAME.mask for NAME.mask.png
    for (const char* side : {".mask", ".skin", ".overlay"})
        if (stem.size() > std::strlen(side) &&
            stem.compare(stem.size() - std::strlen(side), std::string::npos, side) == 0)
            return false;
    return true;
}

struct Job {
    fs::path photo;
    std::string name;  // file stem, the key of every output
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
    double wallMs = 0;
    // Stays -1 until the child is reaped or fails to start, and -1 counts as a failure in the
    // final tally.
    int exitCode = -1;
};

// Returns the child's pid, or -1 when it could not be started. The directory of the log must exist
// beforehand.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The file actions run in the order they were added, so stdout is already the log when stderr
    // is made a duplicate of it. Sharing one open file keeps the two streams from overwriting each
    // other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The argument array needs writable char pointers, so they point into this copy, which lives
    // until the spawn call has returned.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The Linux link to the running binary starts the same program even if it was found through
    // PATH or the working directory differs. args[0] is only the name the child sees. The call
    // returns an error number rather than setting errno.
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

cv::Mat Thumb(const cv::Mat& img, int side) {
    // Scales the longer side to the limit and never enlarges: 4000 x 3000 with side 240 gives a
    // factor of 0.06 and 240 x 180.
    const double s = std::min(1.0, static_cast<double>(side) / std::max(img.cols, img.rows));
    cv::Mat t;
    cv::resize(img, t, cv::Size(), s, s, cv::INTER_AREA);
    return t;
}

// A missing and a malformed report both become JSON null, so a child that died early still gets
// its row.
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

int RunBatch(const Options& opt, const char* self) {
    const fs::path in(opt.batchIn), out(opt.batchOut);
    std::error_code ec;
    if (!fs::is_directory(in, ec)) {
        std::fprintf(stderr, "vimora-enhance: %s: not a directory\n", opt.batchIn.c_str());
        return 1;
    }
    std::vector<Job> jobs;
    // A directory that cannot be opened yields no entries and ends in the message about missing
    // photos. Subdirectories are not entered.
    for (const auto& e : fs::directory_iterator(in, ec))
        if (e.is_regular_file() && IsPhoto(e.path())) {
            Job j;
            j.photo = e.path();
            j.name = e.path().stem().string();
            jobs.push_back(j);
        }
    // Directory order is unspecified; sorting makes the start order and the page repeatable.
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.name < b.name; });
    // Writing into the photos' own directory leaves NAME.enhanced.jpg beside
    // NAME.jpg: a later run takes those for the outputs they are, not photos.
    if (SameFile(opt.batchIn, opt.batchOut)) {
        // The names are gathered before anything is erased, so the test does not depend on removal
        // order. With a.jpg present, a.enhanced.jpg is dropped; without a source of that name it
        // is treated as a photo of its own.
        std::set<std::string> names;
        for (const Job& j : jobs) names.insert(j.name);
        const std::string own = ".enhanced";
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [&](const Job& j) {
                                      return j.photo.extension() == ".jpg" && j.name.size() > own.size() &&
                                             j.name.compare(j.name.size() - own.size(), own.size(), own) == 0 &&
                                             names.count(j.name.substr(0, j.name.size() - own.size())) > 0;
                                  }),
                   jobs.end());
    }
    if (jobs.empty()) {
        std::fprintf(stderr, "vimora-enhance: %s: no .jpg, .jpeg or .png photos\n", opt.batchIn.c_str());
        return 1;
    }
    try {
        fs::create_directories(out / "thumbs", ec);
        fs::create_directories(out / "logs", ec);
        // Creating a directory that already exists succeeds even when it is read-only, hence the
        // separate access check before any child is started.
        if (ec || ::access(out.c_str(), W_OK) != 0)
            throw OutputError(opt.batchOut + ": cannot create or write the output directory");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }

    // Progress rewrites one line with a carriage return, which would only clutter a redirected
    // stderr.
    const bool tty = ::isatty(2) != 0;
    size_t next = 0, done = 0, running = 0;
    std::map<pid_t, size_t> byPid;
    auto progress = [&]() {
        if (tty) std::fprintf(stderr, "\r[%zu/%zu] %zu running  ", done, jobs.size(), running);
    };
    // Fills the free slots, then blocks until one child ends. Every job adds to done exactly once,
    // either when its start fails or when it is reaped. The loop relies on opt.jobs being at least
    // 1.
    while (done < jobs.size()) {
        while (running < static_cast<size_t>(opt.jobs) && next < jobs.size()) {
            Job& j = jobs[next];
            j.start = std::chrono::steady_clock::now();
            std::vector<std::string> args = {self};
            const std::vector<std::string> own =
                BatchChildArgs(opt, j.photo.string(), (out / (j.name + ".enhanced.jpg")).string(),
                               (out / (j.name + ".report.json")).string());
            args.insert(args.end(), own.begin(), own.end());
            j.pid = Spawn(args, out / "logs" / (j.name + ".log"));
            if (j.pid < 0) {
                j.exitCode = 1;
                ++done;
            } else {
                byPid[j.pid] = next;
                ++running;
            }
            ++next;
            progress();
        }
        // Reached when every start in this round failed; waiting would find no child.
        if (running == 0) continue;
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        // Jobs not yet reaped keep exit code -1 and appear as failed.
        if (pid < 0) break;
        const auto it = byPid.find(pid);
        if (it == byPid.end()) continue;
        Job& j = jobs[it->second];
        // A child killed by a signal gets 128 plus the signal number, as shells report it: signal
        // 9 becomes 137, which counts as failed.
        j.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        j.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - j.start).count();
        --running;
        ++done;
        progress();
    }
    if (tty) std::fprintf(stderr, "\n");

    // Thumbnails and the page.
    std::vector<PageRow> rows;
    for (const Job& j : jobs) {
        PageRow row;
        row.name = j.name;
        row.exitCode = j.exitCode;
        row.wallMs = j.wallMs;
        row.report = ReadReport(out / (j.name + ".report.json"));
        row.log = ReadLog(out / "logs" / (j.name + ".log"));
        // Trouble with one photo's thumbnails is added to that row's log, and the remaining rows
        // are still made.
        try {
            const cv::Mat before = cv::imread(j.photo.string());
            if (!before.empty()) {
                WriteImageAtomic((out / "thumbs" / (j.name + ".before.jpg")).string(), Thumb(before, 240));
                // Relative to the page, so the output directory can be moved as a whole.
                row.beforeThumb = "thumbs/" + j.name + ".before.jpg";
            }
            const fs::path enhancedPath = out / (j.name + ".enhanced.jpg");
            const cv::Mat after = fs::exists(enhancedPath) ? cv::imread(enhancedPath.string()) : cv::Mat();
            // The exit code is checked as well, because an enhanced picture may be left from an
            // earlier run.
            if (!after.empty() && j.exitCode == 0) {
                WriteImageAtomic((out / "thumbs" / (j.name + ".after.jpg")).string(), Thumb(after, 240));
                row.afterThumb = "thumbs/" + j.name + ".after.jpg";
            }
        } catch (const std::exception& e) {
            row.log += std::string("\n") + e.what();
        }
        rows.push_back(std::move(row));
    }
    int failed = 0, enhanced = 0, refused = 0;
    // The nested conditional selects one of the three counters, and the increment applies to that
    // one.
    for (const PageRow& r : rows) (r.exitCode == 0 ? enhanced : r.exitCode == 2 ? refused : failed)++;
    try {
        WriteFileAtomic((out / "index.html").string(), BatchPageHtml(rows, opt.batchIn));
        WriteFileAtomic((out / "summary.json").string(), BatchSummaryJson(rows).dump(2) + "\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }
    if (!opt.quiet)
        std::printf("%zu photos: %d enhanced, %d refused, %d failed; contact sheet %s\n", rows.size(), enhanced,
                    refused, failed, (out / "index.html").c_str());
    // Refused photos do not make the batch fail.
    return failed ? 1 : 0;
}

}  // namespace enhance

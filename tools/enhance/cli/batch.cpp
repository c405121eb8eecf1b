#include "batch.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch/batch_photos.h"
#include "capture/atomic_file.h"
#include "cli/output_paths.h"
#include "batch/contact_sheet.h"

extern char** environ;

namespace enhance {
namespace {

namespace fs = std::filesystem;

struct Job {
    fs::path photo;
    std::string name;  // file stem, the key of every output
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
    double wallMs = 0;
    int exitCode = -1;
};

pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

}  // namespace

int RunBatch(const Options& opt, const char* self) {
    const fs::path in(opt.batchIn), out(opt.batchOut);
    std::error_code ec;
    if (!fs::is_directory(in, ec)) {
        std::fprintf(stderr, "vimora-enhance: %s: not a directory\n", opt.batchIn.c_str());
        return 1;
    }
    // Writing into the photos' own directory leaves NAME.enhanced.jpg beside
    // NAME.jpg: a later run takes those for the outputs they are, not photos.
    std::vector<Job> jobs;
    for (const BatchPhoto& p : ListBatchPhotos(opt.batchIn, SameFile(opt.batchIn, opt.batchOut))) {
        Job j;
        j.photo = p.path;
        j.name = p.name;
        jobs.push_back(j);
    }
    if (jobs.empty()) {
        std::fprintf(stderr, "vimora-enhance: %s: no .jpg, .jpeg or .png photos\n", opt.batchIn.c_str());
        return 1;
    }
    try {
        fs::create_directories(out / "thumbs", ec);
        fs::create_directories(out / "logs", ec);
        if (ec || ::access(out.c_str(), W_OK) != 0)
            throw OutputError(opt.batchOut + ": cannot create or write the output directory");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }

    const bool tty = ::isatty(2) != 0;
    size_t next = 0, done = 0, running = 0;
    std::map<pid_t, size_t> byPid;
    auto progress = [&]() {
        if (tty) std::fprintf(stderr, "\r[%zu/%zu] %zu running  ", done, jobs.size(), running);
    };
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
        if (running == 0) continue;
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        const auto it = byPid.find(pid);
        if (it == byPid.end()) continue;
        Job& j = jobs[it->second];
        j.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        j.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - j.start).count();
        --running;
        ++done;
        progress();
    }
    if (tty) std::fprintf(stderr, "\n");

    // Thumbnails and the page.
    std::vector<SheetEntry> entries;
    for (const Job& j : jobs) entries.push_back({j.photo.string(), j.name, j.exitCode, j.wallMs});
    std::vector<PageRow> rows;
    try {
        rows = WriteContactSheet(entries, opt.batchIn, opt.batchOut);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }
    int failed = 0, enhanced = 0, refused = 0;
    for (const PageRow& r : rows) (r.exitCode == 0 ? enhanced : r.exitCode == 2 ? refused : failed)++;
    if (!opt.quiet)
        std::printf("%zu photos: %d enhanced, %d refused, %d failed; contact sheet %s\n", rows.size(), enhanced,
                    refused, failed, (out / "index.html").c_str());
    return failed ? 1 : 0;
}

}  // namespace enhance

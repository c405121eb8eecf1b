#include "batch.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sched.h>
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

// The machine's cores this process may run on.
int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 || n > INT_MAX ? 1 : static_cast<int>(n);
}

// The environment of each photo's run: this one, with the OpenCL (PoCL) and
// OpenCV threads of one run set to its share of the cores unless the caller
// set them already.
std::vector<std::string> ChildEnvironment(int threads) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const char* name : {"POCL_MAX_PTHREAD_COUNT", "OPENCV_FOR_THREADS_NUM"})
        if (!std::getenv(name)) env.push_back(std::string(name) + "=" + std::to_string(threads));
    return env;
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& log, std::vector<std::string> env) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

const char* OutcomeWord(int exitCode) { return exitCode == 0 ? "enhanced" : exitCode == 2 ? "refused" : "failed"; }

}  // namespace

BatchShares SharesOf(int jobs, int cores) {
    BatchShares s;
    s.jobs = jobs > 0 ? jobs : std::max(1, cores / 2);
    s.threads = std::max(1, cores / s.jobs);
    return s;
}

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

    const BatchShares shares = SharesOf(opt.jobs, Cores());
    const std::vector<std::string> env = ChildEnvironment(shares.threads);
    // Progress as it goes: a bar on a terminal, a line per photo elsewhere.
    const bool tty = ::isatty(2) != 0;
    size_t next = 0, done = 0, running = 0;
    int counts[3] = {0, 0, 0};  // enhanced, refused, failed
    std::map<pid_t, size_t> byPid;
    if (!opt.quiet)
        std::fprintf(stderr, "vimora-enhance: %zu photos, %d at once, %d threads each\n", jobs.size(), shares.jobs,
                     shares.threads);
    auto finished = [&](const Job& j) {
        ++counts[j.exitCode == 0 ? 0 : j.exitCode == 2 ? 1 : 2];
        if (opt.quiet) return;
        if (tty) {
            constexpr size_t kWidth = 30;
            const size_t filled = kWidth * done / jobs.size();
            std::fprintf(stderr, "\r[%s%s] %zu/%zu  %d enhanced, %d refused, %d failed  %-24.24s",
                         std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done, jobs.size(),
                         counts[0], counts[1], counts[2], j.name.c_str());
        } else {
            std::fprintf(stderr, "[%zu/%zu] %s: %s (%.1f s)%s\n", done, jobs.size(), j.name.c_str(),
                         OutcomeWord(j.exitCode), j.wallMs / 1000.0,
                         j.exitCode == 0 ? "" : ("; see " + (out / "logs" / (j.name + ".log")).string()).c_str());
        }
        std::fflush(stderr);
    };
    while (done < jobs.size()) {
        while (running < static_cast<size_t>(shares.jobs) && next < jobs.size()) {
            Job& j = jobs[next];
            j.start = std::chrono::steady_clock::now();
            std::vector<std::string> args = {self};
            const std::vector<std::string> own =
                BatchChildArgs(opt, j.photo.string(), (out / (j.name + ".enhanced.jpg")).string(),
                               (out / (j.name + ".report.json")).string());
            args.insert(args.end(), own.begin(), own.end());
            j.pid = Spawn(args, out / "logs" / (j.name + ".log"), env);
            if (j.pid < 0) {
                j.exitCode = 1;
                ++done;
                finished(j);
            } else {
                byPid[j.pid] = next;
                ++running;
            }
            ++next;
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
        finished(j);
    }
    if (tty && !opt.quiet) std::fprintf(stderr, "\n");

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

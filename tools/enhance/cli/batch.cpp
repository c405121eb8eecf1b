/*
 * Enhances a folder of photos by running this same executable once per photo, a bounded number at
 * a time, with each child's output arriving through a pipe. RunBatch lists the folder, prepares
 * the output directories and the record, then alternates between filling free slots through Spawn
 * and polling the pipes. Drain empties a pipe; its end leads to waitpid and to the finish step,
 * which writes the log, then the record entry, then the progress. All of this happens on one
 * thread, so the jobs and counters need no lock. The contact sheet follows the last photo, and the
 * record closes after it because it takes the sheet's error.
 */
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch/batch_photos.h"
#include "batch/batch_record.h"
#include "batch/contact_sheet.h"
#include "capture/atomic_file.h"
#include "cli/output_paths.h"

extern char** environ;

namespace enhance {
namespace {

namespace fs = std::filesystem;

// What one photo's run may print; more is cut (a run prints a few lines).
constexpr size_t kMaxLogBytes = 1u << 20;

struct Job {
    fs::path photo;
    std::string name;  // the key of every output
    pid_t pid = -1;
    int out = -1;  // read end of the run's standard output and error
    std::string log;
    // Set once output was dropped for want of room, so that finish can say so at the end of the
    // log.
    bool cut = false;
    std::chrono::steady_clock::time_point start;
    double wallMs = 0;
    // 0 counts as enhanced, 2 as refused and everything else as failed.
    int exitCode = -1;
    int signal = 0;
    // False makes finish treat the run as killed by a signal, so a run that never started sets it
    // to true.
    bool exited = false;
};

// The machine's cores this process may run on.
int Cores() {
    // The affinity mask honours limits such as taskset. A fixed cpu_set_t is too small for a
    // kernel with a larger CPU mask; the call then fails and the count of online cores is used.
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
    // A name the caller has set was copied above already, so adding it only when absent also
    // avoids a duplicate entry.
    for (const char* name : {"POCL_MAX_PTHREAD_COUNT", "OPENCV_FOR_THREADS_NUM"})
        if (!std::getenv(name)) env.push_back(std::string(name) + "=" + std::to_string(threads));
    return env;
}

// Starts a run with its standard output and error on a pipe of ours, so
// that the batch writes its log itself and knows when that fails.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment, int* readEnd) {
    int fds[2];
    // Close-on-exec keeps both ends out of runs started later. Should one of them inherit this
    // write end, the pipe would not report its end until that run was over too. The dup2 copies on
    // 1 and 2 do stay open in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn wants arrays of mutable char pointers ending in null; the copied strings own
    // that storage and must outlive the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& s : copy) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // /proc/self/exe starts the running binary whatever argv[0] says, so neither PATH nor the
    // working directory matters.
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    // The parent has to give up its own write end next, otherwise reading would never reach the
    // end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    *readEnd = fds[0];
    return pid;
}

// Reads what is there; false at the end of the run's output.
bool Drain(Job& j) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(j.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The pipe is non-blocking: EAGAIN means it is empty but still open, so the run goes on.
        // Zero bytes or another error ends it.
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        // Reading goes on after the log is full, since a child facing a full pipe would block.
        // With 1,048,000 bytes held, room is 576: a read of 8192 appends 576 bytes and sets cut.
        // The inner min keeps the subtraction from wrapping.
        const size_t room = kMaxLogBytes - std::min(kMaxLogBytes, j.log.size());
        j.log.append(buf, std::min(room, static_cast<size_t>(n)));
        j.cut = j.cut || static_cast<size_t>(n) > room;
        // A short read has most likely emptied the pipe; whatever comes later, the end included,
        // wakes the next poll.
        if (static_cast<size_t>(n) < sizeof buf) return true;
    }
}

std::string SignalName(int sig) {
    const char* d = ::strsignal(sig);
    return std::string("signal ") + std::to_string(sig) + (d ? std::string(" (") + d + ")" : "");
}

const char* OutcomeWord(int exitCode) { return exitCode == 0 ? "enhanced" : exitCode == 2 ? "refused" : "failed"; }

}  // namespace

// With jobs 0, 8 cores give 4 jobs of 2 threads. Asking for 3 jobs gives 2 threads each and leaves
// 2 cores over; asking for 16 gives 1 thread each. Neither value drops below 1, which also keeps
// the division valid.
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
    const BatchListing listing = ListBatchFolder(opt.batchIn, SameFile(opt.batchIn, opt.batchOut));
    for (const SkippedEntry& s : listing.skipped)
        std::fprintf(stderr, "vimora-enhance: %s: skipped: %s\n", s.entry.c_str(), s.reason.c_str());
    // Filled here and never resized afterwards, so the indices in byPid and the references into it
    // stay valid.
    std::vector<Job> jobs;
    for (const BatchPhoto& p : listing.photos) {
        Job j;
        j.photo = p.path;
        j.name = p.name;
        jobs.push_back(j);
    }
    // Stopping here leaves no output directory behind for an empty folder, and keeps the progress
    // bar from dividing by zero.
    if (jobs.empty()) {
        std::fprintf(stderr, "vimora-enhance: %s: no .jpg, .jpeg or .png photos\n", opt.batchIn.c_str());
        return 1;
    }
    std::unique_ptr<BatchRecord> record;
    try {
        // Nothing is created before the folder is known to take the batch.
        for (const fs::path& sub : {out / "thumbs", out / "logs"}) {
            // symlink_status does not follow links, so even a link to a directory is refused; a
            // missing entry passes and is created below.
            const fs::file_status st = fs::symlink_status(sub, ec);
            if (fs::exists(st) && !fs::is_directory(st))
                throw OutputError(sub.string() +
                                  ": not a directory of the output folder (a link or a file); remove it");
        }
        fs::create_directories(out, ec);
        if (ec || ::access(out.c_str(), W_OK) != 0)
            throw OutputError(opt.batchOut + ": cannot create or write the output directory");
        record = std::make_unique<BatchRecord>(opt.batchOut, "vimora-enhance", listing);
        // create_directories also returns false for a directory that is already there, so only the
        // error code tells a failure.
        for (const fs::path& sub : {out / "thumbs", out / "logs"})
            if (!fs::create_directories(sub, ec) && ec)
                throw OutputError(sub.string() + ": cannot create the directory (" + ec.message() + ")");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
        return 1;
    }

    const BatchShares shares = SharesOf(opt.jobs, Cores());
    const std::vector<std::string> env = ChildEnvironment(shares.threads);
    // Progress as it goes: a bar on a terminal, a line per photo elsewhere.
    const bool tty = ::isatty(2) != 0;
    // next is the first photo not yet started, done counts finished ones, and running matches the
    // size of byPid.
    size_t next = 0, done = 0, running = 0;
    bool recordLost = false;
    int counts[3] = {0, 0, 0};  // enhanced, refused, failed
    if (!opt.quiet)
        std::fprintf(stderr, "vimora-enhance: %zu photos, %d at once, %d threads each\n", jobs.size(), shares.jobs,
                     shares.threads);
    auto progress = [&](const Job& j) {
        ++counts[j.exitCode == 0 ? 0 : j.exitCode == 2 ? 1 : 2];
        if (opt.quiet) return;
        if (tty) {
            constexpr size_t kWidth = 30;
            // Integer division: 7 of 20 photos give 30 * 7 / 20 = 10 marks. done never exceeds the
            // number of jobs, so the dots cannot go negative.
            const size_t filled = kWidth * done / jobs.size();
            // The carriage return redraws the same line, and the name is padded and cut to 24
            // characters so that a short one wipes out a longer one before it.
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
    auto finish = [&](Job& j) {
        // The run's log, written whole; a log that cannot be written fails
        // its photo (and says so in the record), not the batch.
        std::string reason;
        if (!j.exited) {
            // Replaces the 128 + signal value, such as 137 for signal 9, so the record and the log
            // carry a plain failure.
            j.exitCode = 1;
            reason = "vimora-enhance: " + j.photo.string() + ": the capture was killed by " + SignalName(j.signal);
            j.log += (j.log.empty() || j.log.back() == '\n' ? "" : "\n") + reason + "\n";
        }
        if (j.cut) j.log += "vimora-enhance: (the log was cut at " + std::to_string(kMaxLogBytes) + " bytes)\n";
        // The log comes before the record entry because a failed write changes the exit code and
        // reason that the entry stores.
        try {
            WriteFileAtomic((out / "logs" / (j.name + ".log")).string(), j.log);
        } catch (const std::exception& e) {
            const std::string lostLog = std::string("the log could not be written: ") + e.what();
            reason = reason.empty() ? lostLog : reason + "; " + lostLog;
            j.exitCode = 1;
        }
        // Each photo is still offered to the record after a failure, but the error is printed
        // once.
        if (!record->Finished(j.name, j.exitCode, j.wallMs, reason) && !recordLost) {
            recordLost = true;
            std::fprintf(stderr, "%svimora-enhance: %s\n", tty ? "\n" : "", record->error().c_str());
        }
        // Has to precede progress, which prints done as the number of finished photos.
        ++done;
        progress(j);
    };
    std::map<pid_t, size_t> byPid;
    while (done < jobs.size()) {
        // A photo whose run cannot start is finished on the spot and takes no slot, so the loop
        // moves straight on to the next one.
        while (running < static_cast<size_t>(shares.jobs) && next < jobs.size()) {
            Job& j = jobs[next];
            j.start = std::chrono::steady_clock::now();
            std::vector<std::string> args = {self};
            const std::vector<std::string> own =
                BatchChildArgs(opt, j.photo.string(), (out / (j.name + ".enhanced.jpg")).string(),
                               (out / (j.name + ".report.json")).string());
            args.insert(args.end(), own.begin(), own.end());
            j.pid = Spawn(args, env, &j.out);
            if (j.pid < 0) {
                j.exited = true;
                j.exitCode = 1;
                j.log =
                    "vimora-enhance: " + j.photo.string() + ": cannot start its run (" + std::strerror(errno) + ")\n";
                finish(j);
            } else {
                ::fcntl(j.out, F_SETFL, ::fcntl(j.out, F_GETFL) | O_NONBLOCK);
                byPid[j.pid] = next;
                ++running;
            }
            ++next;
        }
        // Nothing running here means every photo has been started and finished, so the outer loop
        // ends. Polling an empty set without a timeout would wait forever.
        if (running == 0) continue;
        // Output of the running ones until one of them closes its pipe.
        std::vector<pollfd> fds;
        // Maps each pollfd to its job, so erasing from byPid during the pass below does not upset
        // the pairing.
        std::vector<size_t> which;
        for (const auto& [pid, k] : byPid) {
            fds.push_back({jobs[k].out, POLLIN, 0});
            which.push_back(k);
        }
        // After an interrupted poll every revents is still 0, so the pass below does nothing and
        // the loop polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (size_t f = 0; f < fds.size(); ++f) {
            // A child that exits with its pipe already empty may show up as POLLHUP alone, without
            // POLLIN.
            if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Job& j = jobs[which[f]];
            if (Drain(j)) continue;
            ::close(j.out);
            j.out = -1;
            int status = 0;
            // Reaps the child, so no zombie stays behind, and fetches the status that decides the
            // outcome.
            while (::waitpid(j.pid, &status, 0) < 0 && errno == EINTR) {
            }
            j.exited = WIFEXITED(status);
            j.exitCode = j.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            j.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            j.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - j.start).count();
            byPid.erase(j.pid);
            --running;
            finish(j);
        }
    }
    if (tty && !opt.quiet) std::fprintf(stderr, "\n");

    // Thumbnails and the page; the record is complete either way.
    std::vector<SheetEntry> entries;
    // Entries keep the order of the listing, not the order in which the runs finished.
    for (const Job& j : jobs) entries.push_back({j.photo.string(), j.name, j.exitCode, j.wallMs});
    std::string sheetError;
    try {
        WriteContactSheet(entries, opt.batchIn, opt.batchOut);
    } catch (const std::exception& e) {
        sheetError = e.what();
        std::fprintf(stderr, "vimora-enhance: %s\n", e.what());
    }
    if (!record->Close(sheetError)) std::fprintf(stderr, "vimora-enhance: %s\n", record->error().c_str());
    if (!opt.quiet)
        std::printf("%s; contact sheet %s\n", record->SummaryLine().c_str(),
                    sheetError.empty() ? (out / "index.html").c_str() : "not written");
    return record->failed() || !sheetError.empty() || recordLost ? 1 : 0;
}

}  // namespace enhance

/*
 * Keeps begin and end events in one in-memory list, stamped with thread id and wall-clock time,
 * and writes the list out as JSON. Setup publishes the tag mask and the readiness flag, and Reset
 * undoes it. The body calls append whether or not setup has run, so testing the flag and mask is
 * left to the caller. One mutex guards the list and the setup state.
 */
#include "hosttrace.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
__attribute__((visibility("default"))) bool atrace_is_ready = false;
__attribute__((visibility("default"))) uint64_t atrace_enabled_tags = 0;
}

namespace {

std::mutex gMutex;
std::vector<hosttrace::Event> gEvents;
uint64_t gTagsAfterSetup = 1;
int gSetupCount = 0;

uint64_t NowUs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The cast comes before the multiplication to keep it in 64 bits; 2 s and 5 us give 2000005.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t ThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void Record(char phase, const char* name) {
    std::lock_guard<std::mutex> lock(gMutex);
    gEvents.push_back({phase, name ? name : "", ThreadId(), NowUs()});
}

std::string JsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Must stay below gMutex and gEvents: statics of one source file are destroyed in reverse order,
// so this destructor runs while both still exist.
struct FlushAtExit {
    ~FlushAtExit() { hosttrace::Flush(); }
} gFlushAtExit;

}  // namespace

extern "C" __attribute__((visibility("default"))) void atrace_setup(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    ++gSetupCount;
    atrace_enabled_tags = gTagsAfterSetup;
    atrace_is_ready = true;
}

extern "C" __attribute__((visibility("default"))) void atrace_begin_body(const char* name) { Record('B', name); }

extern "C" __attribute__((visibility("default"))) void atrace_end_body(void) { Record('E', nullptr); }

namespace hosttrace {

void Reset(uint64_t tagsAfterSetup) {
    std::lock_guard<std::mutex> lock(gMutex);
    gEvents.clear();
    gTagsAfterSetup = tagsAfterSetup;
    gSetupCount = 0;
    atrace_is_ready = false;
    atrace_enabled_tags = 0;
}

std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Returns a copy, so the caller can walk it without the lock while other threads keep
    // recording.
    return gEvents;
}

int SetupCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gSetupCount;
}

bool Flush() {
    const char* path = getenv("VIMORA_TRACE_FILE");
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    // Mode "w" replaces earlier output. The list is not cleared by a flush, so each one writes
    // everything recorded since the last Reset.
    FILE* f = fopen(path, "w");
    if (f == nullptr) {
        return false;
    }
    const long pid = static_cast<long>(getpid());
    fprintf(f, "{\"traceEvents\":[\n");
    for (size_t i = 0; i < gEvents.size(); ++i) {
        const Event& e = gEvents[i];
        // The separator goes before every event but the first, which avoids a trailing comma that
        // JSON forbids.
        fprintf(f, "%s{\"ph\":\"%c\",\"pid\":%ld,\"tid\":%llu,\"ts\":%llu", i ? ",\n" : "", e.phase, pid,
                static_cast<unsigned long long>(e.tid), static_cast<unsigned long long>(e.timeUs));
        if (e.phase == 'B') {
            fprintf(f, ",\"name\":\"%s\",\"cat\":\"vimora\"", JsonEscape(e.name).c_str());
        }
        fprintf(f, "}");
    }
    fprintf(f, "\n],\"displayTimeUnit\":\"ms\"}\n");
    return fclose(f) == 0;
}

}  // namespace hosttrace

/*
 * Formats each log message once and passes the text to the calling thread's sink, to the
 * process-wide list while capturing, and to standard error unless one of the captures is quiet.
 * The thread's sink is a thread_local shared pointer that ThreadCapture and SinkScope replace on
 * construction and put back on destruction, so such objects must end in reverse order on the
 * thread that made them. Each sink's lines have their own mutex; gMutex guards the process-wide
 * state.
 */
#include "hostlog.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace hostlog {

struct CaptureSink {
    std::mutex mutex;
    std::vector<Line> lines;
    bool quiet = true;
};

}  // namespace hostlog

namespace {

std::mutex gMutex;
bool gCapturing = false;
bool gQuiet = false;
std::vector<hostlog::Line> gLines;
thread_local hostlog::SinkRef tSink;

const char* PriorityName(int prio) {
    switch (prio) {
        case 2:
            return "V";
        case 3:
            return "D";
        case 4:
            return "I";
        case 5:
            return "W";
        case 6:
            return "E";
        case 7:
            return "F";
        default:
            return "?";
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_vprint(int prio, const char* tag, const char* fmt,
                                                                           va_list ap) {
    char stackBuf[1024];
    // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves ap
    // fresh for a second one.
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(stackBuf, sizeof(stackBuf), fmt ? fmt : "", copy);
    va_end(copy);
    if (n < 0) {
        return n;
    }
    std::string text;
    if (static_cast<size_t>(n) < sizeof(stackBuf)) {
        text.assign(stackBuf, static_cast<size_t>(n));
    } else {
        // The extra byte holds the terminating zero and is cut off afterwards. A message of 1024
        // characters already comes here, because stackBuf has room for 1023 and the zero. A null
        // fmt gives n = 0 and never does.
        text.resize(static_cast<size_t>(n) + 1);
        va_copy(copy, ap);
        vsnprintf(&text[0], text.size(), fmt, copy);
        va_end(copy);
        text.resize(static_cast<size_t>(n));
    }
    bool threadQuiet = false;
    if (tSink) {
        std::lock_guard<std::mutex> sinkLock(tSink->mutex);
        tSink->lines.push_back({prio, tag ? tag : "", text});
        threadQuiet = tSink->quiet;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCapturing) {
        gLines.push_back({prio, tag ? tag : "", text});
    }
    if (!(gCapturing && gQuiet) && !threadQuiet) {
        std::string shown = text;
        while (!shown.empty() && shown.back() == '\n') {
            shown.pop_back();
        }
        fprintf(stderr, "%s %s: %s\n", PriorityName(prio), tag ? tag : "", shown.c_str());
    }
    return n;
}

namespace hostlog {

void StartCapture(bool quiet) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
    gCapturing = true;
    gQuiet = quiet;
}

std::vector<Line> StopCapture() {
    std::lock_guard<std::mutex> lock(gMutex);
    gCapturing = false;
    std::vector<Line> out;
    // Swapping hands the lines over without copying and leaves gLines empty.
    out.swap(gLines);
    return out;
}

ThreadCapture::ThreadCapture(bool quiet) : mSink(std::make_shared<CaptureSink>()), mOuter(tSink) {
    mSink->quiet = quiet;
    tSink = mSink;
}

ThreadCapture::~ThreadCapture() { tSink = mOuter; }

std::vector<Line> ThreadCapture::Take() {
    std::lock_guard<std::mutex> lock(mSink->mutex);
    std::vector<Line> out;
    out.swap(mSink->lines);
    return out;
}

SinkRef CurrentSink() { return tSink; }

SinkScope::SinkScope(SinkRef sink) : mOuter(tSink) { tSink = std::move(sink); }

SinkScope::~SinkScope() { tSink = mOuter; }

std::vector<Line> Snapshot() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}

}  // namespace hostlog

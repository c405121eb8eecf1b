// Serialises the start of dump sessions between the processes of one build.
//
// The library names a session directory after the millisecond it starts in
// and shares a directory that already exists, so two processes starting
// sessions in the same millisecond (parallel test suites, several enhancer
// runs) would write into, and remove, each other's files. A process holds
// this lock, an exclusive flock on the dump root itself, across the start of
// its session; the lock is kept at least 2 ms, so the next holder's session
// gets a later name. On a phone one camera process dumps, and this is a host
// concern only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "vimora_build_paths.h"

namespace vimora_host {

class DumpSessionLock {
public:
    // Opens (creating one level if missing) and locks the dump root. When the
    // root cannot be opened the lock is not held and sessions may collide
    // again; the dumps themselves then fail and say so.
    explicit DumpSessionLock(const char* dumpRoot = VIMORA_DUMP_DIR) {
        mFd = ::open(dumpRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mFd < 0 && errno == ENOENT && (::mkdir(dumpRoot, 0755) == 0 || errno == EEXIST)) {
            mFd = ::open(dumpRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (mFd >= 0) {
            int rc;
            do {
                rc = ::flock(mFd, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                ::close(mFd);
                mFd = -1;
            }
        }
    }
    ~DumpSessionLock() {
        if (mFd >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            (void)::flock(mFd, LOCK_UN);
            ::close(mFd);
        }
    }
    DumpSessionLock(const DumpSessionLock&) = delete;
    DumpSessionLock& operator=(const DumpSessionLock&) = delete;

    bool Held() const { return mFd >= 0; }

private:
    int mFd = -1;
};

}  // namespace vimora_host

// Starts a session of the process-wide dump facility for a test that reads
// the session's files. The caller switches dumping on first (the facility
// samples the switch at its first use). The session starts under the build's
// dump-session lock, so suites running in parallel never share a directory.
#pragma once

#include <string>

#include "diag/dump.h"
#include "log/switches.h"
#include "support/dump_session_lock.h"

namespace vimora_test {

// The new session's directory, or "" when dumping is off in this process.
inline std::string StartDumpSession() {
    vimora::InitCommonInternalSwitch();
    vimora::CDump& dump = vimora::CDump::GetSingleton();
    {
        const vimora_host::DumpSessionLock lock;
        dump.ResetDumpSession();
    }
    return dump.DumpEnabled() ? dump.SessionDir() : std::string();
}

}  // namespace vimora_test

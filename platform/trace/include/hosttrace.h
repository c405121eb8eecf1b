// Host stand-in of the platform tracer. The library uses the readiness flag,
// the enabled-tag mask, setup and the begin/end bodies. When the environment
// variable VIMORA_TRACE_FILE names a file, the sections are written there as
// Chrome trace-event JSON (Perfetto and chrome://tracing open it) at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cutils_trace.h"

namespace hosttrace {

struct Event {
    char phase;        // 'B' begin, 'E' end
    std::string name;  // section name for 'B', empty for 'E'
    uint64_t tid;
    uint64_t timeUs;
};

// Clears recorded events and puts the tracer back to "not ready"; the tags
// that setup will enable are given here (bit 0 is the always-on tag).
void Reset(uint64_t tagsAfterSetup = 1);
std::vector<Event> Events();
int SetupCount();
// Writes the JSON file now (also done at process exit).
bool Flush();

}  // namespace hosttrace

/*
 * Turns the recorded events into one JSON document, keeping their order and giving them all this
 * process's id.
 */
#include "trace_file.h"

#include <hosttrace.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace enhance {

std::string ChromeTraceText() {
    nlohmann::json events = nlohmann::json::array();
    const int pid = static_cast<int>(::getpid());
    for (const hosttrace::Event& e : hosttrace::Events()) {
        nlohmann::json ev = {{"ph", std::string(1, e.phase)}, {"pid", pid}, {"tid", e.tid}, {"ts", e.timeUs}};
        // An end event closes the latest open section of its thread, so only begin events need a
        // name.
        if (e.phase == 'B') ev["name"] = e.name;
        events.push_back(ev);
    }
    return nlohmann::json{{"traceEvents", events}, {"displayTimeUnit", "ms"}}.dump() + "\n";
}

}  // namespace enhance

// The --trace file: the library's timed sections, as the trace stand-in
// recorded them, in Chrome's trace-event JSON (opens in Perfetto).
#pragma once

#include <string>

namespace enhance {

std::string ChromeTraceText();

}  // namespace enhance

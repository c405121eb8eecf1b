// Logging through the platform log with the library's tag and message prefix.
//
// Every message starts with "[%-25s - %-4d] ": the name of the function that
// logs and the source line. VLOGE(fmt, ...) and friends supply both.
#pragma once

#include "vimora/vimora.h"

extern "C" VIMORA_API int Quvio_Print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

namespace vimora {

constexpr const char* kLogTag = "Vimora_001";

enum LogPriority : int {
    kLogDebug = 3,
    kLogInfo = 4,
    kLogWarn = 5,
    kLogError = 6,
};

}  // namespace vimora

#define VIMORA_LOG_PREFIX "[%-25s - %-4d] "

#define VLOG(prio, fmt, ...) \
    Quvio_Print((prio), ::vimora::kLogTag, VIMORA_LOG_PREFIX fmt, __func__, __LINE__, ##__VA_ARGS__)
#define VLOGD(fmt, ...) VLOG(::vimora::kLogDebug, fmt, ##__VA_ARGS__)
#define VLOGI(fmt, ...) VLOG(::vimora::kLogInfo, fmt, ##__VA_ARGS__)
#define VLOGW(fmt, ...) VLOG(::vimora::kLogWarn, fmt, ##__VA_ARGS__)
#define VLOGE(fmt, ...) VLOG(::vimora::kLogError, fmt, ##__VA_ARGS__)
// For messages whose function name is fixed by the text rather than by the
// function the statement sits in.
#define VLOG_AS(prio, func, fmt, ...) \
    Quvio_Print((prio), ::vimora::kLogTag, VIMORA_LOG_PREFIX fmt, (func), __LINE__, ##__VA_ARGS__)
